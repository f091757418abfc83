# The standard methods on fits.

exact <- pg_estimate(example_file, sens, spec)
gibbs <- pg_estimate(example_file, sens, spec, method = "gibbs", chains = 2, seed = 9)

test_that("coef, vcov and nobs are named and shaped as for other fits", {
  cells <- c("p00", "p10", "p01", "p11")
  for (fit in list(exact, gibbs)) {
    expect_named(coef(fit), cells)
    expect_equal(sum(coef(fit)), 1)
    expect_identical(dimnames(vcov(fit)), list(cells, cells))
    expect_identical(nobs(fit), 20)
  }
  expect_identical(vcov(exact), t(vcov(exact)))
})

test_that("confint gives profile intervals on the exact route and Wald intervals elsewhere", {
  expect_identical(confint(exact), exact$ci_profile)
  expect_identical(confint(exact, type = "wald"), exact$ci_wald)
  expect_identical(confint(gibbs), gibbs$ci_wald)
  expect_identical(rownames(confint(exact, c("p1", "p11"))), c("p1", "p11"))
  expect_identical(confint(exact, 2), confint(exact, "p10"))
  expect_error(confint(gibbs, type = "profile"), "exact route")
  expect_error(confint(exact, level = 0.9), "only level = 0.95")
  expect_error(confint(exact, "p2x"), "parm must name")
})

test_that("logLik counts the free cells off the boundary, on the exact route only", {
  ll <- logLik(exact)
  expect_s3_class(ll, "logLik")
  expect_identical(attr(ll, "df"), sum(!exact$boundary) - 1L)
  expect_identical(attr(ll, "nobs"), 20)
  expect_true(is.finite(as.numeric(ll)) && as.numeric(ll) < 0)
  expect_error(logLik(gibbs), "exact route")
})

test_that("print shows the tool's table, summary the intervals of both kinds", {
  expect_output(print(exact), "p00|00", fixed = FALSE)
  expect_identical(capture.output(print(exact)),
                   strsplit(paste0(exact$table, exact$note), "\n")[[1]])
  s <- summary(exact)
  expect_identical(colnames(s$table), c("Estimate", "SE", "Wald 2.5 %", "Wald 97.5 %",
                                        "profile 2.5 %", "profile 97.5 %"))
  expect_identical(rownames(s$table), c("p00", "p10", "p01", "p11", "p1", "p2"))
  expect_output(print(s), "Log-likelihood")
  expect_identical(ncol(summary(gibbs)$table), 4L)
})

test_that("the plots draw, with and without the truth", {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(exact, truth = c(0.85, 0.07, 0.05, 0.03)))
  expect_invisible(plot(gibbs))
  expect_invisible(plot(pg_posterior(example_file, sens, spec)))
})
