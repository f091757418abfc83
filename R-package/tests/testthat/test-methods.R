# The standard methods on fits.

gibbs <- pg_estimate(pg_simulate(500, 5, c(0.85, 0.07, 0.05, 0.03), sens, spec, seed = 3),
                     sens, spec, method = "gibbs", chains = 2, seed = 9)
exact_fit <- function() pg_estimate(example_file, sens, spec)
cells <- c("p00", "p10", "p01", "p11")

test_that("coef, vcov and nobs are named and shaped as for other fits", {
  expect_named(coef(gibbs), cells)
  expect_equal(sum(coef(gibbs)), 1)
  expect_identical(dimnames(vcov(gibbs)), list(cells, cells))
  expect_identical(vcov(gibbs), t(vcov(gibbs)))
  expect_equal(sqrt(diag(vcov(gibbs))), gibbs$se)
  expect_identical(nobs(gibbs), 500)
})

test_that("confint gives Wald intervals on the Gibbs route, and no profile ones", {
  expect_identical(confint(gibbs), gibbs$ci_wald)
  expect_identical(rownames(confint(gibbs, c("prev1", "p11"))), c("prev1", "p11"))
  expect_identical(confint(gibbs, 2), confint(gibbs, "p10"))
  expect_true(all(confint(gibbs)[, 1] <= coef(gibbs) & coef(gibbs) <= confint(gibbs)[, 2]))
  expect_error(confint(gibbs, method = "profile"), "exact route")
  expect_error(confint(gibbs, level = 1), "level must be one number between 0 and 1")
  expect_error(confint(gibbs, "p2x"), "parm must name")
  expect_error(logLik(gibbs), "exact route")
})

test_that("on the exact route confint is profile by default and logLik counts free cells", {
  skip_without_exact()
  exact <- exact_fit()
  expect_identical(confint(exact), exact$ci_profile)
  expect_identical(confint(exact, method = "wald"), exact$ci_wald)
  ll <- logLik(exact)
  expect_s3_class(ll, "logLik")
  expect_identical(attr(ll, "df"), sum(!exact$boundary) - 1L)
  expect_identical(attr(ll, "nobs"), 20)
  expect_true(is.finite(as.numeric(ll)) && as.numeric(ll) < 0)
  expect_identical(colnames(summary(exact)$table),
                   c("Estimate", "SE", "Wald 2.5 %", "Wald 97.5 %",
                     "profile 2.5 %", "profile 97.5 %"))
  expect_output(print(summary(exact)), "Log-likelihood")
})

test_that("print shows the tool's table and notes, summary the intervals", {
  if (nzchar(gibbs$table))
    expect_identical(capture.output(print(gibbs))[seq_along(strsplit(gibbs$table, "\n")[[1]])],
                     strsplit(gibbs$table, "\n")[[1]])
  s <- summary(gibbs)
  expect_identical(colnames(s$table), c("Estimate", "SE", "Wald 2.5 %", "Wald 97.5 %"))
  expect_identical(rownames(s$table), c(cells, "prev1", "prev2"))
  expect_output(print(s), "Gibbs")
})

test_that("the plots draw, with and without the truth, at any level", {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(gibbs, truth = c(0.85, 0.07, 0.05, 0.03)))
  expect_invisible(plot(gibbs, level = 0.9))
  expect_invisible(plot(gibbs_posterior(example_file)))
  expect_error(plot(gibbs, truth = 0.5), "truth must be four numbers")
})

test_that("confint takes any level: Wald from the SEs by the normal quantile, profile from the likelihood", {
  skip_without_exact()
  exact <- exact_fit()
  for (fit in list(gibbs, exact)) {
    for (level in c(0.5, 0.9, 0.99)) {
      wald <- confint(fit, c(cells, "prev1", "prev2"), level = level, method = "wald")
      expect_identical(colnames(wald),
                       paste(format(100 * c((1 - level) / 2, (1 + level) / 2), trim = TRUE), "%"))
      est <- c(coef(fit), fit$prevalence)
      se <- c(fit$se, fit$prevalence_se)
      # R's own normal quantile, cut to [0, 1] as the toolkit cuts.
      z <- stats::qnorm((1 + level) / 2)
      expect_equal(unname(wald[, 2]), unname(pmin(1, est + z * se)), tolerance = 1e-14)
      expect_equal(unname(wald[, 1]), unname(pmax(0, est - z * se)), tolerance = 1e-14)
    }
  }
  p90 <- confint(exact, level = 0.9)
  p99 <- confint(exact, level = 0.99)
  p95 <- confint(exact)
  expect_identical(p95, exact$ci_profile)
  # Nested by level: the likelihood ratio grows away from the MLE.
  expect_true(all(p99[, 1] <= p95[, 1] & p95[, 1] <= p90[, 1] & p90[, 1] <= coef(exact)))
  expect_true(all(coef(exact) <= p90[, 2] & p90[, 2] <= p95[, 2] & p95[, 2] <= p99[, 2]))
  expect_true(any(p99[, 2] > p95[, 2]) && any(p90[, 2] < p95[, 2]))
})

test_that("fitted, nobs, deviance, AIC and BIC, as their definitions give them", {
  skip_without_exact()
  exact <- exact_fit()
  f <- fitted(exact)
  expect_identical(dim(f), c(20L, 4L))
  expect_identical(dimnames(f), list(paste0("I", 1:20), cells))
  expect_identical(f[7, ], coef(exact))
  ll <- as.numeric(logLik(exact))
  df <- attr(logLik(exact), "df")
  expect_identical(deviance(exact), -2 * ll)
  expect_equal(AIC(exact), -2 * ll + 2 * df)
  expect_equal(BIC(exact), -2 * ll + log(20) * df)
  expect_identical(nobs(exact), 20)
  expect_error(residuals(exact), "residuals are not defined", class = "pairgibbs_usage_error")
  expect_error(deviance(gibbs), "exact route")
})

test_that("tidy and glance give broom's columns", {
  skip_without_exact()
  exact <- exact_fit()
  t <- tidy(exact)
  expect_identical(names(t), c("term", "estimate", "std.error", "conf.low", "conf.high"))
  expect_identical(t$term, c(cells, "prev1", "prev2"))
  expect_identical(t$estimate, unname(c(coef(exact), exact$prevalence)))
  expect_identical(unname(as.matrix(t[c("conf.low", "conf.high")])),
                   unname(confint(exact, t$term)))
  tw <- tidy(gibbs, conf.level = 0.9)
  expect_identical(unname(as.matrix(tw[c("conf.low", "conf.high")])),
                   unname(confint(gibbs, tw$term, level = 0.9)))
  expect_identical(names(tidy(exact, conf.int = FALSE)), c("term", "estimate", "std.error"))
  g <- glance(exact)
  expect_identical(nrow(g), 1L)
  expect_identical(g$logLik, exact$loglik)
  expect_identical(g$AIC, AIC(exact))
  expect_identical(g$nobs, 20)
  expect_true(is.na(glance(gibbs)$logLik))
})

test_that("chain options on the exact route are refused, naming the option", {
  cases <- list(
    function() pg_estimate(example_file, sens, spec, chains = 2),
    function() pg_estimate(example_file, sens, spec, seed = 3),
    function() pg_posterior(example_file, sens, spec, sweeps = 100),
    function() pg_posterior(example_file, sens, spec, mcse = 0.01))
  names <- c("chains", "seed", "sweeps", "mcse")
  for (i in seq_along(cases))
    expect_error(cases[[i]](), sprintf("^%s applies to method = \"gibbs\" only", names[i]),
                 class = "pairgibbs_usage_error")
})

test_that("confint honours method at any level; unknown arguments are errors", {
  skip_without_exact()
  exact <- exact_fit()
  wald90 <- confint(exact, level = 0.9, method = "wald")
  expect_identical(wald90, confint(exact, c(cells), level = 0.9, method = "wald"))
  expect_false(isTRUE(all.equal(wald90, confint(exact, level = 0.9))))
  z <- stats::qnorm(0.95)
  expect_equal(unname(wald90[, 2]), unname(pmin(1, coef(exact) + z * exact$se)), tolerance = 1e-14)
  expect_identical(tidy(exact, conf.method = "wald")$conf.low,
                   unname(confint(exact, c(cells, "prev1", "prev2"), method = "wald")[, 1]))
  cases <- list(
    list(function() confint(exact, lvl = 0.9), "confint\\(\\) has no argument lvl; its arguments are object, parm, level, method, type"),
    list(function() confint(exact, method = "score"), "should be one of"),
    list(function() confint(exact, level = c(0.9, 0.95)), "level must be one number"),
    list(function() confint(exact, 7), "parm positions must be 1 to 6, not 7"),
    list(function() tidy(exact, exponentiate = TRUE), "tidy\\(\\) has no argument exponentiate"),
    list(function() coef(exact, complete = TRUE), "coef\\(\\) has no argument complete"),
    list(function() vcov(exact, 1), "vcov\\(\\) has no argument 1"),
    list(function() logLik(exact, REML = TRUE), "logLik\\(\\) has no argument REML"),
    list(function() fitted(exact, type = "trait"), "fitted\\(\\) has no argument type"),
    list(function() plot(exact, level = 2), "level must be one number"))
  for (case in cases)
    expect_error(case[[1]](), case[[2]])
})
