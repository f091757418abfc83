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

# The numbers Python's methods give too come from the core, so that R and
# Python agree bit for bit: each equals the C API's on the tool's own fit
# of the same data (the draws it wrote; its coefficients, covariance and
# log-likelihoods). Python's test_core_numbers.py compares with the same
# fixture the same way.
core <- function(fun, ...) pairgibbs:::pg_call(fun, ...)

# The numbers of the tool's JSON's top-level array of arrays "key", as a
# square matrix.
json_matrix <- function(lines, key) {
  start <- grep(sprintf('^  "%s": \\[$', key), lines)
  end <- start + which(grepl("^  \\]", lines[-seq_len(start)]))[1L]
  rows <- grep("^ +-?[0-9]", lines[start:end], value = TRUE)
  values <- as.numeric(sub(",$", "", rows))
  matrix(values, sqrt(length(values)))
}

test_that("credible intervals at 0.9 are the core's of the tool's draws", {
  skip_without_cli()
  file <- tempfile(fileext = ".csv")
  draws <- tempfile(fileext = ".csv")
  run_cli(c("simulate", "-n", "600", "--pool-size", "5", "--seed", "1", "-o", file))
  run_cli(c("estimate", file, accuracy_args, "--method", "bayes", "--estimate-accuracy",
            "sens1", "--sweeps", "400", "--burn", "100", "--chains", "2", "--seed", "4",
            "--draws", draws))
  fit <- suppressWarnings(pg_estimate(file, sens, spec, method = "bayes",
                                      estimate_accuracy = "sens1", sweeps = 400,
                                      burn = 100, chains = 2, seed = 4))
  values <- as.matrix(utils::read.csv(draws)[rownames(fit$parameters)])
  for (method in c("equal-tailed", "hpd")) {
    expected <- t(core(pairgibbs:::C_pg_credible, values, 0.9,
                       match(method, c("equal-tailed", "hpd")) - 1L))
    expect_identical(unname(confint(fit, level = 0.9, method = method)), expected,
                     info = method)
  }
})

test_that("predict SEs and likelihood-ratio p-values are the core's at the tool's fits", {
  skip_without_cli()
  file <- tempfile(fileext = ".csv")
  run_cli(c("simulate", "-n", "3000", "--seed", "8", "--standard-covariates",
            "--beta10", "-2.5,0.5,0", "--beta01", "-3,0,0.8",
            "--beta11", "-3.5,0.3,-0.5", "-o", file))
  tool <- function(covariates) {
    run_cli(c("regress", file, accuracy_args, "--extra-columns", "ignore",
              if (length(covariates)) c("--covariates", paste(covariates, collapse = ",")),
              "--json"))
  }
  full_json <- tool(c("x1", "x2"))
  full <- pg_regress(~ x1 + x2, file, sens, spec)
  nd <- data.frame(x1 = c(-1.5, 0, 2), x2 = c(0, 1, 1))
  x <- cbind(1, nd$x1, nd$x2)
  beta <- json_numbers(full_json, "estimate")
  expect_identical(beta, unname(coef(full)))
  se <- core(pairgibbs:::C_pg_regress_cells_se, x, beta,
             json_matrix(full_json, "covariance"))
  expect_identical(unname(predict(full, nd, se.fit = TRUE)$se.fit), se[, 1:4])
  expect_identical(unname(predict(full, nd, type = "trait", se.fit = TRUE)$se.fit),
                   se[, 5:6])

  # Against the models without x2, without x1, and with the intercept alone.
  ll <- json_numbers(full_json, "loglik")
  smaller <- list(c("x1"), c("x2"), character())
  stat <- vapply(smaller, function(covariates) max(0, 2 * (ll - json_numbers(tool(covariates), "loglik"))), 0)
  p <- core(pairgibbs:::C_pg_chi_square_upper_tail, stat, c(3, 3, 6))
  no_x2 <- pg_regress(~ x1, file, sens, spec)
  null <- pg_regress(~ 1, file, sens, spec)
  expect_identical(anova(no_x2, full)[["Pr(>Chi)"]], c(NA, p[1]))
  expect_identical(anova(null, full)[["Pr(>Chi)"]], c(NA, p[3]))
  expect_identical(drop1(full, test = "Chisq")[c("x1", "x2"), "Pr(>Chi)"], p[c(2, 1)])
})
