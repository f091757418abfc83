# Accuracies not known: the joint MLE and the Bayesian route give the
# tool's numbers, bit for bit; the draws as a data frame and as coda's.

json_vector <- function(lines, key) {
  text <- paste(lines, collapse = "\n")
  m <- regmatches(text, regexpr(paste0('"', key, '"\\s*:\\s*\\[[^]]*\\]'), text))
  values <- sub('^.*\\[', "", sub('\\]$', "", m))
  suppressWarnings(as.numeric(strsplit(values, ",")[[1]]))  # null as NA
}

test_that("the joint MLE of cells and accuracies is the tool's", {
  skip_without_cli()
  file <- write_screening(pg_simulate(2000, 5, c(0.85, 0.07, 0.05, 0.03), sens,
                                      spec, seed = 3))
  out <- run_cli(c("estimate", file, "--sens", "0.9,0.92", "--spec", "0.98,0.97",
                   "--estimate-accuracy", "sens1,spec2", "--json"))
  fit <- pg_estimate(file, c(0.9, 0.92), spec,
                     estimate_accuracy = c("sens1", "spec2"))
  expect_identical(unname(coef(fit)), json_vector(out, "estimate"))
  expect_identical(unname(fit$sens), json_vector(out, "sens"))
  expect_identical(unname(fit$spec), json_vector(out, "spec"))
  expect_identical(fit$accuracy$se, c(json_vector(out, "sens_se"),
                                      json_vector(out, "spec_se")))
  expect_equal(fit$accuracy$free, c(TRUE, FALSE, FALSE, TRUE))
  expect_equal(fit$sens[["sens2"]], 0.92)  # fixed
})

test_that("the Bayesian route is the tool's, with its draws as a data frame", {
  skip_without_cli()
  file <- write_screening(pg_simulate(1000, 5, c(0.85, 0.07, 0.05, 0.03), sens,
                                      spec, seed = 4))
  draws <- tempfile(fileext = ".csv")
  out <- run_cli(c("estimate", file, accuracy_args, "--method", "bayes",
                   "--sens-prior", "95,5:-", "--sweeps", "300", "--burn", "100",
                   "--chains", "2", "--seed", "9", "--json", "--draws", draws))
  # 200 kept iterations: the tool warns of ESS below 400, and so does R.
  seen <- character()
  fit <- withCallingHandlers(
    pg_estimate(file, sens, spec, method = "bayes",
                prior = pg_prior(sens = list(c(95, 5), NULL)),
                sweeps = 300, burn = 100, chains = 2, seed = 9),
    warning = function(w) {
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_s3_class(fit, "pg_bayes")
  notes <- strsplit(fit$note, "\n", fixed = TRUE)[[1]]
  expect_identical(seen, sub("^warning: ", "", grep("^warning: ", notes, value = TRUE)))
  expect_match(seen, "the chains may not have converged", all = FALSE)
  d <- pg_draws(fit)
  tool <- read.csv(draws)
  expect_identical(names(d), names(tool))
  expect_identical(d$chain, tool$chain)
  expect_identical(d$iteration, as.numeric(tool$iteration))
  expect_identical(d$sens1, tool$sens1)
  expect_identical(d$p00, tool$p00)
  expect_identical(rownames(summary(fit)),
                   c("p00", "p10", "p01", "p11", "prev1", "prev2", "sens1"))
  expect_equal(fit$free, "sens1")
  if (requireNamespace("coda", quietly = TRUE)) {
    m <- coda::as.mcmc.list(fit)
    expect_equal(coda::nchain(m), 2)
    expect_equal(coda::niter(m), 200)
    expect_equal(coda::varnames(m)[7], "sens1")
  }
})

test_that("bad priors are usage errors", {
  expect_error(pg_estimate(example_file, sens, spec, method = "bayes",
                           prior = pg_prior(sens = list(c(0, 5), NULL))),
               class = "pairgibbs_usage_error")
  expect_error(pg_estimate(example_file, sens, spec,
                           prior = pg_prior(sens = list(c(9, 1), NULL))),
               class = "pairgibbs_usage_error")
  expect_error(pg_prior(sens = list(c(1, 2, 3), NULL)),
               class = "pairgibbs_usage_error")
})

# A scalar of the tool's --json output.
json_number <- function(lines, key) {
  text <- paste(lines, collapse = "\n")
  m <- regmatches(text, regexpr(paste0('"', key, '"\\s*:\\s*[^,\n]*'), text))
  as.numeric(sub('^[^:]*:\\s*', "", m))
}

test_that("logLik, AIC, BIC and glance count every free parameter, as the tool's df", {
  skip_without_cli()
  file <- write_screening(pg_simulate(2000, 5, c(0.85, 0.07, 0.05, 0.03), sens,
                                      spec, seed = 3))
  known <- pg_estimate(file, sens, spec)
  joint <- pg_estimate(file, sens, spec, estimate_accuracy = "all")
  out <- run_cli(c("estimate", file, accuracy_args, "--estimate-accuracy",
                   "all", "--json"))
  expect_identical(attr(logLik(joint), "df"), 7L)  # 3 cells and 4 accuracies
  expect_identical(attr(logLik(known), "df"), 3L)
  expect_identical(glance(joint)$df, 7L)
  expect_equal(AIC(joint), json_number(out, "aic"), tolerance = 1e-14)
  expect_equal(BIC(joint), json_number(out, "bic"), tolerance = 1e-14)
  expect_identical(joint$df, as.integer(json_number(out, "df")))
  # Seven free parameters against three: AIC weighs the four accuracies.
  expect_equal(AIC(known, joint)$df, c(3, 7))
})

test_that("a joint MLE the data do not identify says so, and so does its posterior", {
  d <- data.frame(id = sprintf("i%d", 1:200), pool = sprintf("P%d", (0:199) %/% 5),
                  pooltest1 = 0L, pooltest2 = 0L, indtest1 = NA_integer_,
                  indtest2 = NA_integer_)
  fit <- pg_estimate(d, c(0.9, 0.9), c(0.95, 0.95), estimate_accuracy = "all")
  expect_false(fit$identified)
  expect_false(glance(fit)$identified)
  expect_true(is.na(fit$accuracy["sens1", "se"]))
  expect_output(print(summary(fit)), "not identified after")
  expect_warning(pg_posterior(d, c(0.9, 0.9), c(0.95, 0.95),
                              estimate_accuracy = "all"),
                 "do not identify sens1, sens2")
  expect_true(pg_estimate(example_file, sens, spec)$identified)
})

test_that("the joint MLE's starts reach the tool's maxima", {
  skip_without_cli()
  # A poor assay for trait 1, whose likelihood has a second maximum on the
  # constraint face sens1 + spec1 = 1, where the given start stops.
  file <- write_screening(pg_simulate(3000, 5, c(0.85, 0.07, 0.05, 0.03),
                                      c(0.5, 0.92), c(0.4, 0.97), seed = 1))
  start <- c("--sens", "0.9,0.92", "--spec", "0.95,0.97",
             "--estimate-accuracy", "sens1,spec1", "--json")
  one <- pg_estimate(file, c(0.9, 0.92), c(0.95, 0.97),
                     estimate_accuracy = c("sens1", "spec1"), starts = 1)
  out <- run_cli(c("estimate", file, start, "--starts", "1"))
  expect_identical(one$loglik, json_number(out, "loglik"))
  expect_identical(one$starts$count, 1L)
  # With eight, the maxima and which starts reach them are the tool's, to
  # the last bit: the package compiles the tool's Eigen.
  fit <- pg_estimate(file, c(0.9, 0.92), c(0.95, 0.97),
                     estimate_accuracy = c("sens1", "spec1"))
  out <- run_cli(c("estimate", file, start))
  expect_identical(fit$loglik, json_number(out, "loglik"))
  expect_gt(fit$loglik, one$loglik + 0.1)
  expect_identical(fit$starts$count, 8L)
  expect_identical(fit$starts$reached_best, as.integer(json_number(out, "reached_best")))
  expect_identical(nrow(fit$starts$other_maxima), 1L)
  # The other maximum is the tool's too; a start other than the given one
  # reaches it, along another path than the single start's.
  text <- paste(out, collapse = "\n")
  logliks <- regmatches(text, gregexpr('"loglik"\\s*:\\s*[^,\n]*', text))[[1]]
  expect_identical(fit$starts$other_maxima$loglik, as.numeric(sub("^[^:]*:\\s*", "", logliks[2])))
  expect_equal(fit$starts$other_maxima$loglik, one$loglik, tolerance = 1e-12)
  expect_equal(fit$starts$other_maxima$sens1 + fit$starts$other_maxima$spec1, 1)
  expect_error(pg_estimate(example_file, sens, spec, starts = 4),
               "starts applies", class = "pairgibbs_usage_error")
})
