// Defines run_testthat_tests, the .Call routine that runs every check
// registered with testthat's Catch framework in this library.
#define TESTTHAT_TEST_RUNNER
#include <testthat.h>
