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

test_that("pg_design(fit, newdata) forms the tool's pools by risk, bit for bit", {
  skip_without_cli()
  # Covariates with exact binary fractions, so that R and the tool read the
  # same doubles and fit the same coefficients.
  dir <- tempfile()
  dir.create(dir)
  n <- 1500
  covariates <- file.path(dir, "x.csv")
  utils::write.csv(data.frame(x1 = ((1:n) %% 37) / 8 - 2, x2 = (1:n) %% 2),
                   covariates, row.names = FALSE, quote = FALSE)
  data <- file.path(dir, "c.csv")
  run_cli(c("simulate", "--covariates-file", covariates, "--beta10", "-2.5,0.6,0.2",
            "--beta01", "-3,0.1,0.8", "--beta11", "-3.5,0.4,0.5", "--seed", "3",
            "-o", data, accuracy_args))
  fit_json <- file.path(dir, "fit.json")
  run_cli(c("regress", data, "--covariates", "x1,x2", "--json", "-o", fit_json,
            accuracy_args))
  assignment <- file.path(dir, "a.csv")
  args <- c("design", "--from-regression", fit_json, "--individuals", data,
            "--max-size", "20", "--sens", "pool=0.9,0.85", "--assignment", assignment)
  tool <- run_cli(c(args, "--json"))
  d <- utils::read.csv(data)
  fit <- pg_regress(~ x1 + x2, d, sens, spec)
  planned <- pg_design(fit, d, max_size = 20, stage_sens = list(pool = c(0.9, 0.85)))
  expect_s3_class(planned, "pg_risk_pools")
  # The same JSON but the tool's leading keys (command, from_regression,
  # input): every figure, stratum and risk the same double.
  expect_identical(strsplit(attr(planned, "json"), "\n")[[1]], tool[-(2:4)])
  written <- utils::read.csv(assignment, stringsAsFactors = FALSE)
  got <- attr(planned, "assignment")
  expect_identical(got$id, written$id)
  expect_identical(got$pool, written$pool)
  expect_identical(got$pool_size, written$pool_size)
  expect_lt(max(abs(got$risk - written$risk)), 1e-8)
  expect_identical(planned["random", "pool_size"], attr(planned, "common_size"))
  expect_output(print(planned), "Pool sizes by risk stratum")
})

test_that("pg_design(fit, newdata) refuses what does not apply", {
  sim <- pg_simulate(400, 4, c(0.7, 0.12, 0.1, 0.08), sens, spec, seed = 4)
  d <- cbind(sim, x1 = rep(c(-1, 0, 1, 2), 100))
  fit <- pg_regress(~ x1, d, sens, spec)
  usage <- list(
    list(quote(pg_design(fit)), "a regression fit needs newdata"),
    list(quote(pg_design(fit, d, pool_size = 1:4)),
         "pool_size does not apply with a regression fit"),
    list(quote(pg_design(fit, d, max_size = 0)), "the largest pool must be from 1 to 1000"),
    list(quote(pg_design(c(0.85, 0.07, 0.05, 0.03), sens, spec, newdata = d)),
         "newdata goes with a regression fit"))
  for (u in usage)
    expect_error(eval(u[[1]]), u[[2]], class = "pairgibbs_usage_error")
  expect_error(pg_design(fit, d[, c("id", "pool")]),
               "newdata lacks the column x1; the fit's covariates are x1",
               class = "pairgibbs_input_error")
})
