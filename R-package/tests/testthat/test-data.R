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

test_that("numeric ids are written without exponents, with a warning", {
  d <- read.csv(example_file)
  d$id <- seq_len(nrow(d)) * 100000
  expect_warning(post <- gibbs_posterior(d), "the id column is numeric",
                 class = "pairgibbs_warning")
  expect_identical(post$id[1:2], c("100000", "200000"))
  expect_warning(pg_check(transform(d, id = as.character(id))), NA)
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

test_that("simulated truth agrees with itself, the cell as text", {
  d <- pg_simulate(40, 4, c(0.7, 0.1, 0.1, 0.1), sens, spec, seed = 2, truth = TRUE)
  expect_identical(d$cell, paste0("s", d$stat1, d$stat2))
  expect_identical(nrow(d), 40L)
  expect_identical(attr(d, "seed"), "2")
})

test_that("a seed drawn from R's generator is reported, so the run can be repeated", {
  set.seed(7)
  d <- pg_simulate(60, 4, c(0.7, 0.1, 0.1, 0.1), sens, spec)
  again <- pg_simulate(60, 4, c(0.7, 0.1, 0.1, 0.1), sens, spec, seed = attr(d, "seed"))
  expect_identical(again, d)
  # 40 counted sweeps are too few to judge convergence: the tool's warning.
  expect_warning(
    post <- pg_posterior(d, sens, spec, method = "gibbs", chains = 2, sweeps = 50, burn = 10),
    "too few draws to judge convergence, and the Monte-Carlo standard errors are unreliable")
  expect_match(attr(post, "seed"), "^[0-9]+$")
  expect_match(attr(post, "summary"), "convergence: too few draws to judge convergence")
  expect_identical(suppressWarnings(pg_posterior(d, sens, spec, method = "gibbs", chains = 2,
                                                 sweeps = 50, burn = 10,
                                                 seed = attr(post, "seed"))), post)
})

test_that("the Gibbs posterior without cellp runs at the exact MLE, and says so", {
  post <- suppressWarnings(pg_posterior(example_file, sens, spec, method = "gibbs",
                                        chains = 2, sweeps = 100, burn = 20, seed = 1))
  expect_identical(attr(post, "cellp"), coef(pg_estimate(example_file, sens, spec)))
  expect_match(attr(post, "summary"), "^posterior: at the exact maximum-likelihood cellp")
})

test_that("a posterior keeps each row's outcomes through any selection of its rows", {
  post <- pg_posterior(example_file, sens, spec)
  # Expected outcome labels from the file itself, by id.
  d <- read.csv(example_file, colClasses = c(id = "character"))
  own <- function(x) ifelse(is.na(x), "-", x)
  expected <- stats::setNames(paste0(d$pooltest1, d$pooltest2, "/", own(d$indtest1),
                                     own(d$indtest2)), d$id)
  selections <- list(
    rows = function(p) p[1:5, ],
    negative_rows = function(p) p[-(1:3), ],
    order = function(p) p[order(-p$p1), ],
    logical = function(p) p[p$p1 > 0.5, ],
    subset = function(p) subset(p, p2 > 0.001),
    subset_columns = function(p) subset(p, p1 > 0.001, select = c(id, p1, p2)),
    head = function(p) head(p, 7),
    tail = function(p) tail(p, 4),
    row_names = function(p) p[c("12", "3"), ])
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(grDevices::dev.off())
  for (name in names(selections)) {
    chosen <- selections[[name]](post)
    expect_s3_class(chosen, "pg_posterior")
    points <- pairgibbs:::pg_posterior_points(chosen)
    expect_identical(points$id, chosen$id, info = name)
    expect_identical(points$pattern, unname(expected[chosen$id]), info = name)
    expect_identical(points$p1, chosen$p1, info = name)
    expect_false(anyNA(points$own1), info = name)
    expect_invisible(plot(chosen))
  }
  # Without the columns its plot reads it is a plain data frame.
  expect_identical(class(post[, c("id", "p1")]), "data.frame")
  expect_null(attr(post[c("id", "pool")], "pattern"))
})
