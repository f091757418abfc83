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
  expect_identical(rownames(confint(gibbs, c("p1", "p11"))), c("p1", "p11"))
  expect_identical(confint(gibbs, 2), confint(gibbs, "p10"))
  expect_true(all(confint(gibbs)[, 1] <= coef(gibbs) & coef(gibbs) <= confint(gibbs)[, 2]))
  expect_error(confint(gibbs, type = "profile"), "exact route")
  expect_error(confint(gibbs, level = 0.9), "only level = 0.95")
  expect_error(confint(gibbs, "p2x"), "parm must name")
  expect_error(logLik(gibbs), "exact route")
})

test_that("on the exact route confint is profile by default and logLik counts free cells", {
  skip_without_exact()
  exact <- exact_fit()
  expect_identical(confint(exact), exact$ci_profile)
  expect_identical(confint(exact, type = "wald"), exact$ci_wald)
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
  expect_identical(rownames(s$table), c(cells, "p1", "p2"))
  expect_output(print(s), "Gibbs")
})

test_that("the plots draw, with and without the truth", {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(gibbs, truth = c(0.85, 0.07, 0.05, 0.03)))
  expect_invisible(plot(gibbs_posterior(example_file)))
  expect_error(plot(gibbs, truth = 0.5), "truth must be four numbers")
})
