# Invalid data and options stop with the tool's message, as classed
# conditions.

# The example screening with one change.
edited <- function(row, column, value) {
  d <- read.csv(example_file)
  d[row, column] <- value
  d
}

test_that("invalid screenings raise the tool's message", {
  cases <- list(
    list(edited(5, "indtest1", NA),
         'row 5.*"I5".*indtest1 is empty but pool "P2" tested positive for trait 1'),
    list(edited(1, "indtest2", 0),
         'indtest2 is 0 but pool "P1" tested negative for both traits'),
    list(edited(6, "indtest1", 2), "indtest1 must be 0, 1 or empty, not 2"),
    list(edited(2, "pooltest1", 3), "pooltest1 must be 0 or 1, not 3"),
    list(edited(7, "pooltest2", 1),
         "pooltest2 is 1 here but 0 .*every member of a pool carries the pool's outcomes"),
    list(edited(2, "id", "I1"), 'row 2: .*id "I1" already appears in row 1'),
    list(edited(3, "id", ""), "id is empty"),
    list(edited(3, "pool", NA), "pool is empty"),
    list(edited(6, "indtest1", 0.5), "indtest1 must be 0, 1 or empty, not 0.5"),
    list(edited(6, "indtest1", "yes"), 'indtest1 must be 0, 1 or empty, not "yes"'),
    list(read.csv(example_file)[-3], 'missing column "pooltest1"'))
  for (case in cases) {
    expect_error(pg_check(case[[1]]), case[[2]], class = "pairgibbs_input_error")
    expect_error(pg_estimate(case[[1]], sens, spec, method = "gibbs"), case[[2]],
                 class = "pairgibbs_input_error")
  }
})

test_that("max_pool_size reaches the check", {
  expect_error(pg_check(example_file, max_pool_size = 3),
               "4 members, more than the largest pool size allowed \\(3\\)",
               class = "pairgibbs_input_error")
  expect_error(pg_estimate(example_file, sens, spec, method = "gibbs", max_pool_size = 3),
               "more than the largest pool size", class = "pairgibbs_input_error")
  expect_identical(pg_check(example_file, max_pool_size = 4), example_file)
})

test_that("a bad file names its line, a missing one says so", {
  file <- tempfile(fileext = ".csv")
  lines <- readLines(example_file)
  lines[6] <- "I5,P2,1,0,,0"
  writeLines(lines, file)
  expect_error(pg_read(file), ':6: individual "I5"', class = "pairgibbs_input_error")
  writeLines(c(lines[1], "I1,P1,0,0,,"), file)
  expect_error(pg_read(paste0(file, ".absent")), "absent: cannot open",
               class = "pairgibbs_error")
  writeLines(sub("indtest2", "indtest", lines), file)
  expect_error(pg_read(file), 'unknown column "indtest"', class = "pairgibbs_error")
})

test_that("bad parameters and options are refused", {
  # A model parameter is an argument, a usage error as in the tool (exit
  # status 2), whichever function takes it; a wrong shape likewise.
  parameters <- list(
    list(function() pg_estimate(example_file, spec = spec), "sens is required"),
    list(function() pg_estimate(example_file, c(1.2, 0.9), spec, method = "gibbs"),
         "sens1 = 1.2 is not a probability in \\[0, 1\\]"),
    list(function() pg_estimate(example_file, sens, c(0.9, NA)), "spec2 = nan"),
    list(function() pg_posterior(example_file, sens, spec, cellp = c(0.5, 0.2, 0.2, 0.2)),
         "sum to 1.1, not 1"),
    list(function() pg_posterior(example_file, sens, spec, cellp = c(0.5, 0.5)),
         "cellp must be four numbers"),
    list(function() pg_simulate(20, 4, c(0.9, 0.05, 0.03, 0.02), c(0.9, 1.5), spec),
         "sens2 = 1.5"),
    list(function() pg_regress(~ 1, example_file, c(0.95, -0.1), spec), "sens2 = -0.1"))
  for (case in parameters)
    expect_error(case[[1]](), case[[2]], class = "pairgibbs_usage_error")
  expect_error(pg_estimate(example_file, sens, spec, sweep = 10),
               "unknown option sweep", class = "pairgibbs_usage_error")
  expect_error(pg_estimate(example_file, sens, spec, method = "gibbs", chains = 1.5),
               "chains must be", class = "pairgibbs_usage_error")
  expect_error(pg_estimate(example_file, sens, spec, method = "gibbs", seed = -1),
               "seed must be", class = "pairgibbs_usage_error")
  # A count in the argument's own name (estimate's sweeps are the C API's
  # em_sweeps, the Bayesian route's bayes_sweeps) and its real limit.
  prior <- pg_prior(sens = list(c(95, 5), NULL))
  counts <- list(
    list(function() pg_estimate(example_file, sens, spec, method = "gibbs", sweeps = 2.5),
         "^sweeps must be a whole number, not 2.5$"),
    list(function() pg_estimate(example_file, sens, spec, method = "bayes", prior = prior,
                                sweeps = 2.5),
         "^sweeps must be a whole number, not 2.5$"),
    list(function() pg_posterior(example_file, sens, spec, method = "gibbs", max_sweeps = 2.5),
         "^max_sweeps must be a whole number, not 2.5$"),
    list(function() pg_estimate(example_file, sens, spec, method = "gibbs", burn = NA),
         "^burn must be a whole number, not NA$"),
    list(function() pg_estimate(example_file, sens, spec, method = "gibbs", chains = 3e9),
         "^chains must be at most 2147483647, not 3000000000$"),
    list(function() pg_estimate(example_file, sens, spec, method = "gibbs", sweeps = 1e10),
         "^sweeps must be at most 2147483647, not 10000000000$"),
    list(function() pg_estimate(example_file, sens, spec, method = "gibbs", sweeps = 0),
         "^sweeps must be in 1..2147483647, not 0$"))
  for (case in counts)
    expect_error(case[[1]](), case[[2]], class = "pairgibbs_usage_error")
  expect_error(pg_estimate(example_file, sens, spec, method = "fast"), "should be one of")
  # list(...) keeps both, and the first was taken.
  expect_error(pg_estimate(example_file, sens, spec, method = "gibbs", sweeps = 10,
                           sweeps = 20),
               "sweeps is given twice; give each option once", class = "pairgibbs_usage_error")
})

test_that("known accuracies worse than chance are warned of, naming the trait", {
  worse <- paste("sens1 \\+ spec1 = 0.15, below 1: taken as known, the test of trait 1 is",
                 "worse than chance; read the other way round \\(1 - each\\) it would have",
                 "sens1 = 0.95 and spec1 = 0.9")
  mirrored_sens <- c(0.05, 0.92)
  mirrored_spec <- c(0.1, 0.97)
  d <- pg_simulate(400, 4, c(0.7, 0.1, 0.1, 0.1), sens, spec, seed = 3)
  d$x <- seq(-1, 1, length.out = nrow(d))
  calls <- list(
    function() pg_estimate(d, mirrored_sens, mirrored_spec),
    function() pg_posterior(d, mirrored_sens, mirrored_spec),
    function() pg_regress(~ x, d, mirrored_sens, mirrored_spec))
  for (call in calls) {
    seen <- character()
    withCallingHandlers(call(), warning = function(w) {
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    expect_length(grep(worse, seen), 1L)
  }
})

test_that("each class of the error table is its own condition class, with the tool's status", {
  missing_file <- file.path(tempdir(), "absent.csv")
  cases <- list(
    # class, status (the tool's exit status for the class), call
    list("pairgibbs_input_error", 1L, function() pg_check(edited(2, "pooltest1", 3))),
    list("pairgibbs_usage_error", 2L,
         function() pg_estimate(example_file, sens, spec, method = "gibbs", chains = 0)),
    list("pairgibbs_io_error", 3L, function() pg_read(missing_file)))
  for (case in cases) {
    e <- tryCatch(case[[3]](), error = identity)
    expect_s3_class(e, c(case[[1]], "pairgibbs_error", "error", "condition"), exact = TRUE)
    expect_identical(e$code, case[[2]], info = case[[1]])
  }
})

test_that("ids that are not valid UTF-8 are refused, text in a declared encoding is translated", {
  d <- read.csv(example_file)
  latin1 <- d
  latin1$id[3] <- iconv("I3\u00e9", "UTF-8", "latin1")  # declared latin1: valid text
  expect_identical(Encoding(latin1$id[3]), "latin1")
  expect_identical(gibbs_posterior(latin1)$id[3], "I3\u00e9")
  raw_bytes <- d
  raw_bytes$pool[4] <- rawToChar(as.raw(c(0x50, 0xff)))  # "P" then a byte no UTF-8 has
  expect_error(pg_check(raw_bytes), "row 4: pool is not valid UTF-8 text",
               class = "pairgibbs_input_error")
})
