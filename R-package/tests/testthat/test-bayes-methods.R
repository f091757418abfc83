# The methods of a Bayesian fit (pg_bayes): each against what it must equal
# in the fit's own draws.

bayes_data <- pg_simulate(600, 5, c(0.85, 0.07, 0.05, 0.03), sens, spec, seed = 4)
# Short chains: their ESS warnings are not what these tests are about.
bayes <- suppressWarnings(
  pg_estimate(bayes_data, c(0.9, 0.92), spec, method = "bayes",
              prior = pg_prior(sens = list(c(95, 5), NULL)),
              sweeps = 400, burn = 100, chains = 2, seed = 9))
parameters <- c("p00", "p10", "p01", "p11", "prev1", "prev2", "sens1")
draws <- as.matrix(pg_draws(bayes)[parameters])

# The shortest window of sorted draws holding ceiling(level n) of them,
# written out apart from the toolkit's.
shortest <- function(x, level) {
  x <- sort(x)
  k <- ceiling(level * length(x))
  starts <- seq_len(length(x) - k + 1L)
  i <- starts[which.min(x[starts + k - 1L] - x[starts])]
  c(x[i], x[i + k - 1L])
}

test_that("coef, vcov, nobs and summary are the draws' mean, covariance, count and table", {
  cases <- list(
    list("coef", coef(bayes), colMeans(draws)),
    list("vcov", vcov(bayes), stats::cov(draws)),
    list("sqrt(diag(vcov))", sqrt(diag(vcov(bayes))), stats::setNames(bayes$parameters$sd, parameters)),
    list("nobs", nobs(bayes), 600),
    list("summary rows", rownames(summary(bayes)), parameters))
  for (case in cases)
    expect_equal(case[[2]], case[[3]], tolerance = 1e-12, info = case[[1]])
  expect_identical(dimnames(vcov(bayes)), list(parameters, parameters))
  s <- summary(bayes)
  expect_s3_class(s, "summary.pg_bayes")
  expect_identical(s$rhat, bayes$parameters$rhat)
  out <- capture.output(print(s))
  expect_match(out, "^Bayesian route: 600 individuals in 120 pools; 2 chains of 300 kept iterations \\(seed 9\\); accuracies drawn: sens1$", all = FALSE)
  expect_true(any(grepl("^prev1 ", out)))
})

test_that("credible intervals are the draws' quantiles, or their shortest windows, at any level", {
  # At 0.95 the tool's own 2.5 % and 97.5 % points, bit for bit.
  expect_identical(unname(confint(bayes)),
                   unname(as.matrix(bayes$parameters[c("2.5 %", "97.5 %")])))
  for (level in c(0.5, 0.9, 0.99)) {
    et <- confint(bayes, level = level)
    expect_identical(dimnames(et),
                     list(parameters, paste(format(100 * c((1 - level) / 2, (1 + level) / 2),
                                                   trim = TRUE), "%")))
    # R's default quantile (type 7) computes the same interpolation,
    # rounded in another order.
    q <- t(apply(draws, 2, stats::quantile, c((1 - level) / 2, (1 + level) / 2)))
    expect_equal(unname(et), unname(q), tolerance = 1e-12, info = level)
    hpd <- confint(bayes, level = level, method = "hpd")
    expect_identical(colnames(hpd), c("lower", "upper"))
    expect_identical(unname(hpd), unname(t(apply(draws, 2, shortest, level))),
                     info = level)
    expect_true(all(hpd[, 2] - hpd[, 1] <= et[, 2] - et[, 1]), info = level)
  }
  expect_identical(confint(bayes, "sens1", level = 0.9),
                   confint(bayes, level = 0.9)["sens1", , drop = FALSE])
  expect_identical(confint(bayes, 5:6), confint(bayes, c("prev1", "prev2")))
})

test_that("tidy and glance give broom's columns from the same intervals", {
  cases <- list(
    list(conf.level = 0.95, conf.method = "equal-tailed"),
    list(conf.level = 0.8, conf.method = "hpd"))
  for (case in cases) {
    t <- tidy(bayes, conf.level = case$conf.level, conf.method = case$conf.method)
    expect_identical(names(t), c("term", "estimate", "std.error", "conf.low", "conf.high"))
    expect_identical(t$term, parameters)
    expect_identical(t$estimate, unname(coef(bayes)))
    expect_identical(t$std.error, bayes$parameters$sd)
    expect_identical(unname(as.matrix(t[c("conf.low", "conf.high")])),
                     unname(confint(bayes, level = case$conf.level, method = case$conf.method)))
  }
  expect_identical(names(tidy(bayes, conf.int = FALSE)), c("term", "estimate", "std.error"))
  g <- glance(bayes)
  expect_identical(nrow(g), 1L)
  expect_identical(g$draws, 600L)
  expect_identical(g$rhat.max, max(bayes$parameters$rhat))
  expect_identical(g$ess_bulk.min, min(bayes$parameters$ess_bulk))
})

test_that("the plots draw traces, densities and intervals beside the MLE", {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(bayes))
  expect_invisible(plot(bayes, "density", parm = "p11", level = 0.9, method = "hpd"))
  expect_invisible(plot(bayes, c("trace", "density"), parm = c("prev1", "sens1")))
  # Beside the exact MLE with sens1 estimated, computed or given.
  mle <- pg_estimate(bayes_data, c(0.9, 0.92), spec, estimate_accuracy = "sens1")
  expect_invisible(plot(bayes, "intervals"))
  expect_invisible(plot(bayes, "intervals", mle = mle, level = 0.8))
  expect_error(plot(bayes, c("trace", "intervals")), "a figure of its own",
               class = "pairgibbs_usage_error")
  expect_error(plot(bayes, "intervals", mle = coef(mle)), "mle must be a fit of pg_estimate",
               class = "pairgibbs_usage_error")
  expect_error(plot(bayes, "histogram"), "should be one of")
})

test_that("pg_design plans at the posterior means", {
  m <- coef(bayes)
  planned <- pg_design(bayes, pool_size = 1:8)
  given <- pg_design(unname(m[1:4]), c(m[["sens1"]], 0.92), spec, pool_size = 1:8)
  expect_identical(as.list(planned), as.list(given))
  expect_identical(attr(planned, "table"), attr(given, "table"))
  expect_error(pg_design(pg_draws(bayes)), "cellp must be four cell probabilities",
               class = "pairgibbs_usage_error")
})

test_that("arguments outside a method's own, levels and methods outside their range are refused", {
  cases <- list(
    list(function() confint(bayes, lvl = 0.9), "confint\\(\\) has no argument lvl; its arguments are object, parm, level, method"),
    list(function() confint(bayes, level = 1), "level must be one number between 0 and 1"),
    list(function() confint(bayes, "sens2"), "parm must name some of p00, .*, not sens2"),
    list(function() tidy(bayes, conf.lvl = 0.9), "tidy\\(\\) has no argument conf.lvl"),
    list(function() coef(bayes, 2), "coef\\(\\) has no argument 2"),
    list(function() summary(bayes, digits = 3), "summary\\(\\) has no argument digits"),
    list(function() glance(bayes, y = 1), "glance\\(\\) has no argument y"))
  for (case in cases)
    expect_error(case[[1]](), case[[2]], class = "pairgibbs_usage_error")
  expect_error(confint(bayes, method = "wald"), "should be one of")
})
