# Screenings from files and from data frames of the kinds R users have.

test_that("pg_read gives character ids and integer outcomes with NA where not retested", {
  d <- pg_read(example_file)
  expect_identical(names(d), c("id", "pool", "pooltest1", "pooltest2",
                               "indtest1", "indtest2"))
  expect_type(d$id, "character")
  expect_type(d$indtest1, "integer")
  # Pool P1 tested negative, so its members were not retested.
  expect_true(all(is.na(d$indtest1[d$pool == "P1"])))
  expect_identical(d$indtest1[d$id == "I6"], 1L)
})

test_that("pg_read refuses other columns unless told to ignore them", {
  file <- write_screening(transform(read.csv(example_file), site = "north"))
  expect_error(pg_read(file), 'unknown column "site"', class = "pairgibbs_input_error")
  expect_identical(pg_read(file, extra_columns = "ignore"), pg_read(example_file))
})

test_that("every R column type of a screening gives the file's numbers", {
  from_file <- gibbs_posterior(example_file)
  d <- read.csv(example_file)
  variants <- list(
    read_csv = d,
    factors = transform(d, id = factor(id), pool = factor(pool)),
    logical = transform(d, pooltest1 = pooltest1 == 1, indtest2 = indtest2 == 1),
    numeric = transform(d, pooltest2 = as.numeric(pooltest2), indtest1 = as.numeric(indtest1)),
    character = read.csv(example_file, colClasses = "character"),
    extra_column = transform(d, site = "north"),
    reordered = d[rev(names(d))])
  for (name in names(variants))
    expect_identical(gibbs_posterior(variants[[name]]), from_file, info = name)
})

test_that("numeric ids are written without exponents", {
  d <- read.csv(example_file)
  d$id <- seq_len(nrow(d)) * 100000
  post <- gibbs_posterior(d)
  expect_identical(post$id[1:2], c("100000", "200000"))
})

test_that("pg_check returns the data invisibly", {
  d <- read.csv(example_file)
  expect_invisible(pg_check(d))
  expect_identical(pg_check(d), d)
})

test_that("the posterior keeps the data's order and ids, with MC SEs on the Gibbs route", {
  gibbs <- gibbs_posterior(example_file)
  expect_s3_class(gibbs, c("pg_posterior", "data.frame"))
  expect_identical(names(gibbs), c("id", "pool", "p00", "p10", "p01", "p11", "p1", "p2",
                                   "se00", "se10", "se01", "se11", "se1", "se2"))
  expect_identical(gibbs$id, paste0("I", 1:20))
  expect_equal(gibbs$p00 + gibbs$p10 + gibbs$p01 + gibbs$p11, rep(1, 20))
  expect_equal(gibbs$p1, gibbs$p10 + gibbs$p11)
  expect_identical(unname(attr(gibbs, "cellp")), c(0.85, 0.07, 0.05, 0.03))
  # I6 tested positive for trait 1 on its own in a pool positive for it.
  expect_gt(gibbs$p1[6], 0.5)
})

test_that("the exact posterior has no MC SEs and sums to one", {
  skip_without_exact()
  exact <- pg_posterior(example_file, sens, spec)
  expect_identical(names(exact), c("id", "pool", "p00", "p10", "p01", "p11", "p1", "p2"))
  expect_equal(exact$p00 + exact$p10 + exact$p01 + exact$p11, rep(1, 20))
})

test_that("set.seed makes the Gibbs route and the simulator reproducible", {
  run <- function() {
    set.seed(42)
    d <- pg_simulate(100, 5, c(0.85, 0.07, 0.05, 0.03), sens, spec)
    list(d, coef(pg_estimate(d, sens, spec, method = "gibbs", chains = 2)))
  }
  expect_identical(run(), run())
  set.seed(43)
  other <- pg_simulate(100, 5, c(0.85, 0.07, 0.05, 0.03), sens, spec)
  expect_false(identical(run()[[1]], other))
})

test_that("simulated truth agrees with itself", {
  d <- pg_simulate(40, 4, c(0.7, 0.1, 0.1, 0.1), sens, spec, seed = 2, truth = TRUE)
  expect_identical(d$cell, paste0(d$stat1, d$stat2))
  expect_identical(nrow(d), 40L)
})
