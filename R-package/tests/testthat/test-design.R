# pg_design gives the numbers, choice and table of the tool's design
# command, bit for bit, and refuses what the tool refuses.

design_args <- c("--cellp", "0.85,0.07,0.05,0.03", accuracy_args)

expect_same_as_tool <- function(d, tool_args) {
  lines <- run_cli(c("design", tool_args, "--json"))
  for (key in c("pool_size", "tests_per_individual", "cost_per_individual",
                "retest_probability"))
    expect_identical(as.double(d[[key]]), json_design_values(lines, key), info = key)
  for (key in c("sensitivity", "specificity", "ppv", "npv", "false_positives",
                "false_negatives")) {
    json_key <- if (startsWith(key, "false")) paste0(key, "_per_10000") else key
    expect_identical(cbind(d[[paste0(key, 1L)]], d[[paste0(key, 2L)]]),
                     json_design_values(lines, json_key), info = key)
  }
  best <- json_design_values(lines, "best_pool_size")
  expect_identical(attr(d, "best_pool_size"), as.integer(best[1L]))
  table <- run_cli(c("design", tool_args))
  expect_identical(attr(d, "table"), paste0(paste(table[-1L], collapse = "\n"), "\n"))
}

test_that("pg_design gives the tool's numbers, choice and table, bit for bit", {
  skip_without_cli()
  d <- pg_design(c(0.85, 0.07, 0.05, 0.03), sens, spec)
  expect_s3_class(d, "data.frame")
  expect_identical(d$pool_size, 1:30)
  expect_same_as_tool(d, design_args)

  d <- pg_design(c(0.85, 0.07, 0.05, 0.03), sens, spec, pool_size = c(20, 2, 7, 1),
                 pool_cost = 3, min_sensitivity = 0.88)
  expect_same_as_tool(d, c(design_args, "--pool-size", "20,2,7,1", "--pool-cost", "3",
                           "--min-sensitivity", "0.88"))
  lines <- run_cli(c("design", design_args, "--pool-size", "20,2,7,1", "--pool-cost",
                     "3", "--min-sensitivity", "0.88", "--json"))
  level <- attr(d, "min_sensitivity")
  expect_identical(level$level, 0.88)
  tool_both <- json_design_values(lines, "smallest_pool_size_both")
  expect_identical(level$smallest_pool_size_both, as.integer(tool_both))
})

test_that("a fit, or the file of one, gives its estimate and accuracies", {
  skip_without_cli()
  # The exact estimate, and a Bayesian fit at its posterior means (sens1
  # drawn), as the tool's --from-fit plans at the JSON of each.
  routes <- list(
    list(r = list(), tool = character()),
    list(r = list(method = "bayes", estimate_accuracy = "sens1", sweeps = 200, burn = 50,
                  chains = 2, seed = 3),
         tool = c("--method", "bayes", "--estimate-accuracy", "sens1", "--sweeps", "200",
                  "--burn", "50", "--chains", "2", "--seed", "3")))
  for (route in routes) {
    fit <- suppressWarnings(do.call(pg_estimate, c(list(example_file, sens, spec), route$r)))
    json <- tempfile(fileext = ".json")
    run_cli(c("estimate", example_file, accuracy_args, route$tool, "--json", "-o", json))
    from_fit <- pg_design(fit, pool_size = 1:8)
    expect_same_as_tool(from_fit, c("--from-fit", json, "--pool-size", "1:8"))
    expect_identical(pg_design(json, pool_size = 1:8), from_fit)
    # sens given replaces the fit's, as --sens does.
    expect_same_as_tool(pg_design(fit, sens = c(0.8, 0.7), pool_size = 1:8),
                        c("--from-fit", json, "--sens", "0.8,0.7", "--pool-size", "1:8"))
  }
})

test_that("bad input stops with the toolkit's message and class", {
  cellp <- c(0.85, 0.07, 0.05, 0.03)
  usage <- list(
    list(list(pool_size = c(5, 5)), "pool size 5 is given twice"),
    list(list(pool_size = 0:3), "pool sizes must be at least 1"),
    list(list(pool_size = integer()), "no pool size given"),
    list(list(pool_size = 2.5), "pool_size must be whole numbers"),
    list(list(pool_size = 1:20, max_pool_size = 10),
         "pool size 11 is above the largest accepted, 10"),
    list(list(min_sensitivity = 1.5), "the minimum sensitivity must be a probability"),
    list(list(min_sensitivity = NA), "min_sensitivity must be a probability in \\[0, 1\\], not NA"),
    list(list(pool_cost = -1), "the cost of a pool test must be"),
    list(list(max_pool_size = 0), "max_pool_size must be a whole number"))
  for (case in usage)
    expect_error(do.call(pg_design, c(list(cellp, sens, spec), case[[1]])), case[[2]],
                 class = "pairgibbs_usage_error")
  expect_error(pg_design(c(0.5, 0.5, 0.5, 0.5), sens, spec), "sum to 2, not 1",
               class = "pairgibbs_usage_error")
  expect_error(pg_design(cellp, spec = spec), "sens is required",
               class = "pairgibbs_usage_error")
  expect_error(pg_design(tempfile()), "cannot open the file", class = "pairgibbs_io_error")
  expect_error(pg_design(tempdir()), "cannot read the file: Is a directory",
               class = "pairgibbs_io_error")
})

test_that("print and plot work with a trait nobody carries", {
  d <- pg_design(c(0.9, 0.1, 0, 0), sens, spec, pool_size = c(1, 4, 12),
                 min_sensitivity = 0.9)
  expect_true(all(is.na(d$sensitivity2)))
  expect_output(print(d), "Fewest expected tests per individual")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(d), d)
})
