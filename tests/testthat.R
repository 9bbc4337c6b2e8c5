library(testthat)
library(Tessel)

test_check("Tessel")
