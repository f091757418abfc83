# Arguments: the old names still work, with a warning of their own class;
# options after the data and model are named, never taken for another; and
# messages name R's arguments, not the tool's options.

regress_data <- local({
  set.seed(2)
  d <- data.frame(x = stats::rnorm(1500))
  pg_simulate_regression(~ x, d, rbind(c(-3, 0.5), c(-3, 0), c(-4, 0.3)), pool_size = 5,
                         sens = sens, spec = spec, seed = 5)
})

# Runs call(), returning its value and the messages of its warnings.
with_warnings <- function(call) {
  seen <- list()
  value <- withCallingHandlers(call(), warning = function(w) {
    seen[[length(seen) + 1L]] <<- w
    invokeRestart("muffleWarning")
  })
  list(value = value, warnings = seen)
}

test_that("the old names give the new names' results, with one pairgibbs_deprecated warning", {
  gibbs <- pg_estimate(pg_simulate(500, 5, c(0.85, 0.07, 0.05, 0.03), sens, spec, seed = 3),
                       sens, spec, method = "gibbs", chains = 2, seed = 3)
  reg <- pg_regress(~ x, regress_data, sens, spec, profile = TRUE)
  cases <- list(
    # old call, new call, words of the warning
    list(function() confint(gibbs, type = "wald"), function() confint(gibbs, method = "wald"),
         "type is deprecated: use method"),
    list(function() confint(reg, type = "profile"), function() confint(reg, method = "profile"),
         "type is deprecated: use method"),
    list(function() tidy(gibbs, conf.type = "wald", conf.level = 0.9),
         function() tidy(gibbs, conf.method = "wald", conf.level = 0.9),
         "conf.type is deprecated: use conf.method"),
    list(function() confint(gibbs, "p1"), function() confint(gibbs, "prev1"),
         'parm = "p1" is deprecated: use "prev1"'),
    list(function() confint(gibbs, c("p11", "p2"), level = 0.8),
         function() confint(gibbs, c("p11", "prev2"), level = 0.8),
         'parm = "p2" is deprecated: use "prev2"'))
  for (case in cases) {
    old <- with_warnings(case[[1]])
    expect_identical(old$value, case[[2]]())
    expect_length(old$warnings, 1L)
    expect_s3_class(old$warnings[[1]], c("pairgibbs_deprecated", "warning"))
    expect_match(conditionMessage(old$warnings[[1]]), case[[3]], fixed = TRUE)
  }
  expect_error(confint(gibbs, method = "wald", type = "wald"),
               "give method only: type is its old, deprecated name", class = "pairgibbs_usage_error")
})

test_that("a value after the data and model given by position is refused, saying what to write", {
  d <- read.csv(example_file)
  cases <- list(
    list(function() pg_posterior(d, sens, spec, "gibbs"),
         'pg_posterior() takes the arguments after its data and model by name: "gibbs" was given by position; write method = "gibbs"'),
    list(function() pg_posterior(d, sens, spec, c(0.85, 0.07, 0.05, 0.03)),
         "write cellp = c(0.85, 0.07, 0.05, 0.03)"),
    list(function() pg_estimate(d, sens, spec, "exact"), 'write method = "exact"'),
    list(function() pg_estimate(d, sens, spec, c(0.85, 0.07, 0.05, 0.03)),
         "write start = c(0.85, 0.07, 0.05, 0.03)"),
    list(function() pg_estimate(d, sens, spec, method = "bayes", pg_prior()),
         "a value of class pg_prior was given by position; write prior = pg_prior(...)"),
    list(function() pg_regress(~ 1, d, sens, spec, "zero"),
         '"zero" was given by position; give it as name = value'),
    list(function() pg_simulate(10, 2, c(0.85, 0.07, 0.05, 0.03), sens, spec, 3),
         "pg_simulate() takes the arguments after its data and model by name: 3 was given by position"),
    list(function() pg_design(c(0.85, 0.07, 0.05, 0.03), sens, spec, 1:5),
         "pg_design() takes the arguments after its data and model by name: 1:5"),
    list(function() pg_read(example_file, "ignore"), '"ignore" was given by position'),
    list(function() pg_check(d, 10), "10 was given by position"))
  for (case in cases)
    expect_error(case[[1]](), case[[2]], fixed = TRUE, class = "pairgibbs_usage_error")
  # Named after the model, as always.
  expect_identical(attr(gibbs_posterior(d), "method"), "gibbs")
})

test_that("messages name R's arguments where the toolkit names the tool's options", {
  file <- tempfile(fileext = ".csv")
  lines <- readLines(example_file)
  writeLines(c(paste0(lines[1], ",age"), paste0(lines[-1], ",30")), file)
  expect_error(pg_read(file), 'unknown column "age"; the columns are .* \\(other columns are read only with extra_columns = "ignore"\\)$',
               class = "pairgibbs_input_error")
  expect_identical(names(pg_read(file, extra_columns = "ignore")), names(pg_read(example_file)))
  expect_error(pg_estimate(file, sens, spec),
               'other columns are read only by pg_read(file, extra_columns = "ignore"), whose result this function takes',
               fixed = TRUE, class = "pairgibbs_input_error")
  words <- pairgibbs:::pg_r_words
  cases <- c(
    "raise --max-pool-size" = "raise max_pool_size",
    "the exact route (--method exact) has no such limit" = 'the exact route (method = "exact") has no such limit',
    "run more --sweeps" = "run more sweeps",
    "raise --max-iter or --max-sweeps" = "raise max_iter or max_sweeps",
    "--cellp-prior: the Dirichlet parameter" = "pg_prior(cellp = ): the Dirichlet parameter",
    "or --drop-missing to leave out" = "or drop_missing to leave out",
    "give --protocol any" = "give --protocol any")
  for (tool in names(cases)) expect_identical(words(tool), cases[[tool]])
})
