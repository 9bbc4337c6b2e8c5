// The library's built-in check, run in R by run_testthat_tests.
#include <testthat.h>

#include "two_plus_two.h"

context("Sample unit tests") {
  test_that("two plus two equals four") {
    expect_true(twoPlusTwo() == 4);
  }
}
