library(testthat)
library(icsaddle)

test_check("icsaddle")
