# The package runs the tool's code: the same data, options and seed give
# the same bits.

simulated <- function(seed) {
  pg_simulate(300, 5, c(0.85, 0.07, 0.05, 0.03), sens, spec, seed = seed)
}

test_that("the exact estimate is the tool's, bit for bit, from a file and a data frame", {
  skip_without_cli()
  skip_without_exact()
  tool <- json_estimate(run_cli(c("estimate", example_file, accuracy_args,
                                  method_args("exact"), "--json")))
  expect_identical(coef(pg_estimate(example_file, sens, spec)), tool)
  expect_identical(coef(pg_estimate(read.csv(example_file), sens, spec)), tool)
})

test_that("the Gibbs estimate with the same seed and options is the tool's, bit for bit", {
  skip_without_cli()
  file <- write_screening(simulated(11))
  # Each option as R names it, and as the tool does.
  cases <- list(
    list(r = list(chains = 2, seed = 5), tool = c("--chains", "2", "--seed", "5")),
    list(r = list(chains = 3, seed = "18446744073709551615", sweeps = 100, burn = 20,
                  start = c(0.8, 0.1, 0.06, 0.04), max_iter = 40, tol = 0.5,
                  score_sweeps = 300, max_sweeps = 5000, threads = 2),
         tool = c("--chains", "3", "--seed", "18446744073709551615", "--sweeps", "100",
                  "--burn", "20", "--cellp", "0.8,0.1,0.06,0.04", "--max-iter", "40",
                  "--tol", "0.5", "--score-sweeps", "300", "--max-sweeps", "5000",
                  "--threads", "2")))
  for (case in cases) {
    tool <- json_estimate(run_cli(c("estimate", file, accuracy_args, method_args("gibbs"),
                                    case$tool, "--json")))
    fit <- do.call(pg_estimate, c(list(file, sens, spec, method = "gibbs"), case$r))
    expect_identical(coef(fit), tool, info = paste(case$tool, collapse = " "))
    expect_identical(fit$seed, as.character(case$r$seed))
  }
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

test_that("posteriors of both routes are the tool's, to the decimals it prints", {
  skip_without_cli()
  d <- simulated(12)
  input <- write_screening(d)
  routes <- list(
    exact = list(r = function(d) pg_posterior(d, sens, spec), tool = character()),
    gibbs = list(r = gibbs_posterior,
                 tool = c("--cellp", "0.85,0.07,0.05,0.03", "--chains", "2",
                          "--sweeps", "300", "--burn", "50", "--seed", "4")),
    # A target the first 300 sweeps miss: the chains run on.
    gibbs_mcse = list(r = function(d) gibbs_posterior(d, mcse = 0.02, max_sweeps = 1500),
                      tool = c("--cellp", "0.85,0.07,0.05,0.03", "--chains", "2",
                               "--sweeps", "300", "--burn", "50", "--seed", "4",
                               "--mcse", "0.02", "--max-sweeps", "1500")),
    # A target out of reach: the tool warns, and so does R.
    gibbs_warns = list(r = function(d) gibbs_posterior(d, mcse = 0.0001, max_sweeps = 400),
                       tool = c("--cellp", "0.85,0.07,0.05,0.03", "--chains", "2",
                                "--sweeps", "300", "--burn", "50", "--seed", "4",
                                "--mcse", "0.0001", "--max-sweeps", "400")))
  for (method in names(routes)) {
    file <- tempfile(fileext = ".csv")
    stderr <- run_cli(c("posterior", input, accuracy_args, method_args(sub("_.*", "", method)),
                        routes[[method]]$tool, "-o", file), quiet = FALSE)
    tool <- read.csv(file, colClasses = c(id = "character", pool = "character"))
    raised <- character()
    post <- withCallingHandlers(routes[[method]]$r(d), warning = function(w) {
      raised <<- c(raised, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
    # A warning exactly where the tool writes one, naming R's arguments
    # where it names the tool's options.
    expect_identical(raised, pairgibbs:::pg_r_words(
      sub("^warning: ", "", grep("^warning: ", stderr, value = TRUE))), label = method)
    expect_identical(length(raised) > 0, method == "gibbs_warns", label = method)
    if (method == "gibbs_mcse")
      expect_match(attr(post, "summary"), "target 0.02 reached")
    expect_identical(post$id, tool$id)
    columns <- names(post)[-(1:2)]
    expect_identical(intersect(names(tool), columns), columns)
    # The tool leaves the exact route's MC SE columns empty; R has none.
    expect_true(all(is.na(tool[setdiff(names(tool), c("id", "pool", columns))])))
    # The tool prints at most six decimals.
    for (col in columns)
      expect_lte(max(abs(post[[col]] - tool[[col]])), 5e-7 + 1e-12, label = paste(method, col))
  }
})
