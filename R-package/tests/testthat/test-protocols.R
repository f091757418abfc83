# Hierarchical and array screenings, accuracies by stage and pool size, and
# the comparison of protocols: the tool's numbers, bit for bit.

cells <- c(0.88, 0.06, 0.04, 0.02)
by_stage <- list(pool = c(0.88, 0.85), pool2 = c(0.9, 0.88))
stage_args <- c("--sens", "pool=0.88,0.85", "--sens", "pool2=0.9,0.88", accuracy_args)
dilution <- data.frame(size = c(1, 8), sens1 = c(0.95, 0.85), sens2 = c(0.92, 0.8),
                       spec1 = c(0.98, 0.99), spec2 = c(0.97, 0.99))

# The tool's CSV as the package reads simulated rows.
tool_rows <- function(file) pairgibbs:::pg_csv_frame(readChar(file, file.size(file)))

test_that("a three-stage screening goes from simulate to estimate and posterior as in the tool", {
  skip_without_cli()
  d <- pg_simulate(1600, cellp = cells, sens = sens, spec = spec, seed = 7,
                   protocol = "hierarchical", pool_sizes = c(16, 4, 1),
                   stage_sens = by_stage, truth = TRUE)
  file <- tempfile(fileext = ".csv")
  run_cli(c("simulate", "--protocol", "hierarchical", "--pool-sizes", "16,4,1",
            "-n", "1600", "--seed", "7", "--cellp", paste(cells, collapse = ","),
            stage_args, "-o", file))
  expect_identical(d[, setdiff(names(d), c("cell", "stat1", "stat2"))],
                   tool_rows(file))
  expect_identical(attr(d, "seed"), "7")
  expect_identical(names(d)[1:3], c("id", "pool", "pool2"))
  expect_true(all(d$cell %in% c("s00", "s10", "s01", "s11")))

  fit <- pg_estimate(d[, 1:9], sens, spec, stage_sens = by_stage)
  tool <- run_cli(c("estimate", file, stage_args, "--json"))
  expect_identical(coef(fit), json_estimate(tool))
  expect_equal(fit$individuals, 1600)
  # Read again for an interval at another level.
  expect_identical(dim(confint(fit, level = 0.9)), c(4L, 2L))

  post <- pg_posterior(d[, 1:9], sens, spec, stage_sens = by_stage)
  out <- tempfile(fileext = ".csv")
  run_cli(c("posterior", file, stage_args, "-o", out))
  tool_post <- utils::read.csv(out, colClasses = c(id = "character", pool = "character"))
  expect_identical(post$id, tool_post$id)
  expect_identical(post$pool, tool_post$pool)
  expect_equal(post$p11, tool_post$p11, tolerance = 1e-8)
})

test_that("an array screening with a dilution table, as a data frame or its file", {
  skip_without_cli()
  table <- tempfile(fileext = ".csv")
  utils::write.csv(dilution, table, row.names = FALSE, quote = FALSE)
  d <- pg_simulate(480, cellp = cells, sens = sens, spec = spec, seed = 7,
                   protocol = "array", array = c(3, 4), dilution = dilution)
  file <- tempfile(fileext = ".csv")
  run_cli(c("simulate", "--protocol", "array", "--array", "3x4", "-n", "480",
            "--seed", "7", "--cellp", paste(cells, collapse = ","), accuracy_args,
            "--dilution", table, "-o", file))
  expect_identical(d, structure(tool_rows(file), seed = "7"))
  tool <- json_estimate(run_cli(c("estimate", file, accuracy_args, "--dilution",
                                  table, "--json")))
  expect_identical(coef(pg_estimate(d, sens, spec, dilution = dilution)), tool)
  expect_identical(coef(pg_estimate(d, sens, spec, dilution = table)), tool)
})

test_that("pg_design compares every configuration of every protocol as the tool", {
  skip_without_cli()
  d <- pg_design(cells, sens, spec, protocol = "all", max_size = 8,
                 stage_sens = by_stage)
  lines <- run_cli(c("design", "--protocol", "all", "--max-size", "8", "--cellp",
                     paste(cells, collapse = ","), stage_args, "--json"))
  n <- nrow(d)
  expect_identical(n, 8L + 21L + 28L + 1L)
  expect_identical(d$tests_per_individual,
                   json_design_values(lines, "tests_per_individual")[seq_len(n)])
  expect_identical(cbind(d$sensitivity1, d$sensitivity2),
                   json_design_values(lines, "sensitivity")[seq_len(n), ])
  expect_identical(unique(d$protocol), c("two-stage", "hierarchical", "array", "individual"))
  best <- attr(d, "best")
  expect_identical(d$tests_per_individual[best], min(d$tests_per_individual))
  by <- attr(d, "best_by_protocol")
  h <- which(d$protocol == "hierarchical")
  expect_identical(by[["hierarchical"]], h[which.min(d$cost_per_individual[h])])
  expect_identical(d$protocol[by[["array"]]], "array")
  expect_true(all(d$near_best[by]))
  expect_equal(d$pooled_tests + d$own_tests, d$tests_per_individual, tolerance = 1e-15)
  expect_output(print(d), "The best configuration of each protocol")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(d), d)
})

test_that("a dilution table moves the cheapest pool size that keeps a sensitivity down", {
  steep <- data.frame(size = c(1, 4, 16, 32), sens1 = c(0.97, 0.93, 0.7, 0.5),
                      sens2 = c(0.95, 0.9, 0.65, 0.45), spec1 = c(0.99, 0.99, 0.995, 0.998),
                      spec2 = c(0.99, 0.99, 0.995, 0.998))
  args <- list(c(0.96, 0.02, 0.015, 0.005), c(0.97, 0.95), c(0.99, 0.99),
               pool_size = 1:32, min_sensitivity = 0.87)
  plain <- attr(do.call(pg_design, args), "min_sensitivity")$best_pool_size
  diluted <- attr(do.call(pg_design, c(args, list(dilution = steep))),
                  "min_sensitivity")$best_pool_size
  expect_lt(diluted, plain)
})

test_that("routes that take one accuracy for every test refuse the others", {
  d <- pg_simulate(64, cellp = cells, sens = sens, spec = spec, seed = 1,
                   protocol = "array", array = c(4, 4))
  two <- pg_simulate(100, 5, cells, sens, spec, seed = 1)
  cases <- list(
    list(quote(pg_estimate(two, sens, spec, method = "gibbs", stage_sens = by_stage)),
         "the Gibbs route: the pooled tests' own accuracy"),
    list(quote(pg_estimate(d, sens, spec, method = "gibbs")),
         "this screening is array"),
    list(quote(pg_estimate(two, sens, spec, stage_sens = list(pol = c(0.9, 0.9)))),
         'unknown stage "pol"'),
    list(quote(pg_estimate(two, sens, spec, stage_sens = list(c(0.9, 0.9)))),
         "a list of pairs named by stage"),
    list(quote(pg_estimate(two, sens, spec, dilution = dilution[, 1:3])),
         'missing column "spec1"'),
    list(quote(pg_estimate(two, sens, spec, stage_sens = by_stage, dilution = dilution)),
         "not both"),
    list(quote(pg_simulate(10, 5, cells, sens, spec, protocol = "array")),
         "pool_size applies to the two-stage protocol"),
    list(quote(pg_design(cells, sens, spec, protocol = "all", pool_size = 1:4)),
         "pool_size and max_pool_size apply to the two-stage table"),
    list(quote(pg_design(cells, sens, spec, protocol = "any")),
         '"any" is no protocol to plan'))
  for (case in cases)
    expect_error(eval(case[[1]]), case[[2]], class = "pairgibbs_usage_error")
})
