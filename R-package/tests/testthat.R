library(testthat)
library(pairgibbs)

test_check("pairgibbs")
