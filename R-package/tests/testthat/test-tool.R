# The package runs the tool's code: the same data, options and seed give
# the same bits.

simulated <- function(seed) {
  pg_simulate(300, 5, c(0.85, 0.07, 0.05, 0.03), sens, spec, seed = seed)
}

test_that("the exact estimate is the tool's, bit for bit, from a file and a data frame", {
  skip_without_cli()
  tool <- json_estimate(run_cli(c("estimate", example_file, accuracy_args,
                                  "--method", "exact", "--json")))
  expect_identical(coef(pg_estimate(example_file, sens, spec)), tool)
  expect_identical(coef(pg_estimate(read.csv(example_file), sens, spec)), tool)
})

test_that("the Gibbs estimate with the same seed is the tool's, bit for bit", {
  skip_without_cli()
  file <- write_screening(simulated(11))
  tool <- json_estimate(run_cli(c("estimate", file, accuracy_args, "--method",
                                  "gibbs", "--chains", "2", "--seed", "5", "--json")))
  fit <- pg_estimate(file, sens, spec, method = "gibbs", chains = 2, seed = 5)
  expect_identical(coef(fit), tool)
  expect_identical(fit$seed, "5")
})

test_that("a simulated screening is the tool's, with the truth file's columns", {
  skip_without_cli()
  dir <- tempfile()
  dir.create(dir)
  data <- file.path(dir, "sim.csv")
  truth <- file.path(dir, "truth.csv")
  run_cli(c("simulate", "-n", "53", "--pool-size", "4", "--cellp",
            "0.85,0.07,0.05,0.03", accuracy_args, "--seed", "18446744073709551615",
            "-o", data, "--truth", truth))
  d <- pg_simulate(53, 4, c(0.85, 0.07, 0.05, 0.03), sens, spec,
                   seed = "18446744073709551615", truth = TRUE)
  from_tool <- read.csv(data, colClasses = c(id = "character", pool = "character"))
  expect_equal(d[names(from_tool)], from_tool)
  expect_equal(d[c("cell", "stat1", "stat2")],
               read.csv(truth, colClasses = c(cell = "character"))[c("cell", "stat1", "stat2")])
})
