# The methods of a regression fit (pg_regfit) that glm users reach for:
# each against what it must equal, worked out apart from the method.

set.seed(5)
people <- data.frame(age = round(stats::runif(2000, 18, 70)),
                     sex = factor(sample(c("F", "M"), 2000, replace = TRUE)))
screened <- pg_simulate_regression(~ age + sex, people,
                                   rbind(c(-4, 0.03, 0.5), c(-3, 0, 0), c(-5, 0.035, 0)),
                                   pool_size = 5, sens = sens, spec = spec, seed = 11)
reg <- pg_regress(~ age + sex, screened, sens, spec)
newdata <- data.frame(age = c(25, 65, 40), sex = c("F", "M", "M"))

test_that("fitted, model.matrix and coef(summary()) are shaped and named as glm's", {
  f <- fitted(reg)
  expect_identical(dimnames(f), list(screened$id, c("p00", "p10", "p01", "p11")))
  expect_identical(f, predict(reg)[, 1:4])
  # The fit's cells of its own rows are the cells of its design rows.
  expect_equal(unname(f[c(3, 1999), ]), unname(predict(reg, people[c(3, 1999), ])),
               tolerance = 1e-15)
  x <- model.matrix(reg)
  expect_identical(unname(x), unname(stats::model.matrix(~ age + sex, screened)))
  expect_identical(colnames(x), c("(Intercept)", "age", "sexM"))
  expect_identical(attr(x, "assign"), 0:2)
  table <- coef(summary(reg))
  expect_identical(dimnames(table),
                   list(names(coef(reg)), c("Estimate", "Std. Error", "z value", "Pr(>|z|)")))
  expect_identical(unname(table[, "Estimate"]), unname(coef(reg)))
  expect_equal(unname(table[, "Std. Error"]), unname(sqrt(diag(vcov(reg)))))
  expect_equal(unname(table[, "z value"]), unname(coef(reg) / sqrt(diag(vcov(reg)))),
               tolerance = 1e-12)
  expect_equal(unname(table[, "Pr(>|z|)"]), 2 * stats::pnorm(-abs(unname(table[, "z value"]))),
               tolerance = 1e-12)
  expect_identical(summary(reg)$cells[["01"]], {
    m <- table[4:6, ]
    rownames(m) <- c("(Intercept)", "age", "sexM")
    m
  })
})

# The delta method by central differences of the cells in the coefficients:
# the gradient of every cell and trait at each row, then sqrt(g' V g).
finite_difference_se <- function(fit, x, h = 1e-6) {
  beta <- unname(coef(fit))
  cells <- function(b) pairgibbs:::pg_call(pairgibbs:::C_pg_regress_cells, x, b)
  g <- lapply(seq_along(beta), function(j) {
    up <- down <- beta
    up[j] <- up[j] + h
    down[j] <- down[j] - h
    (cells(up) - cells(down)) / (2 * h)
  })
  v <- unname(vcov(fit))
  se <- matrix(0, nrow(x), 6L)
  for (i in seq_len(nrow(x)))
    for (k in 1:6) {
      gk <- vapply(g, function(m) m[i, k], 0)
      se[i, k] <- sqrt(sum(gk * (v %*% gk)))
    }
  se
}

test_that("predict(se.fit = TRUE) gives the delta method's standard errors, as a finite difference does", {
  x <- stats::model.matrix(~ age + sex, transform(newdata, sex = factor(sex, c("F", "M"))))
  storage.mode(x) <- "double"
  expected <- finite_difference_se(reg, x)
  own <- model.matrix(reg)[1:4, ]
  cases <- list(
    list("new cells", predict(reg, newdata, se.fit = TRUE), expected[, 1:4], 1:4),
    list("new traits", predict(reg, newdata, type = "trait", se.fit = TRUE), expected[, 5:6], 5:6),
    list("own traits", predict(reg, type = "trait", se.fit = TRUE),
         finite_difference_se(reg, own)[, 5:6], 5:6))
  for (case in cases) {
    p <- case[[2]]
    expect_named(p, c("fit", "se.fit"))
    expect_identical(dimnames(p$se.fit), dimnames(p$fit), info = case[[1]])
    rows <- seq_len(nrow(case[[3]]))
    # Central differences err by about h^2 relative to the SE.
    expect_equal(unname(p$se.fit[rows, ]), unname(case[[3]]), tolerance = 1e-6,
                 info = case[[1]])
  }
  expect_identical(predict(reg, newdata, se.fit = TRUE)$fit, predict(reg, newdata))
  expect_error(predict(reg, type = "posterior", se.fit = TRUE), "se.fit is for the fitted cells",
               class = "pairgibbs_usage_error")
  expect_error(predict(reg, newdata, se.fit = NA), "se.fit must be TRUE or FALSE",
               class = "pairgibbs_usage_error")
})

test_that("drop1 refits without each term: deviance, AIC and the likelihood-ratio test", {
  no_age <- pg_regress(~ sex, screened, sens, spec)
  no_sex <- pg_regress(~ age, screened, sens, spec)
  d <- drop1(reg, test = "Chisq")
  expect_s3_class(d, "anova")
  expect_identical(rownames(d), c("<none>", "age", "sex"))
  expect_identical(names(d), c("Df", "Deviance", "AIC", "LRT", "Pr(>Chi)"))
  expect_equal(d$Df, c(NA, 3, 3))
  expect_equal(d$Deviance, c(reg$deviance, no_age$deviance, no_sex$deviance), tolerance = 1e-12)
  expect_equal(d$AIC, c(AIC(reg), AIC(no_age), AIC(no_sex)), tolerance = 1e-12)
  expect_equal(d$LRT[3], anova(no_sex, reg)[["LR stat."]][2], tolerance = 1e-9)
  expect_equal(d[["Pr(>Chi)"]][2], stats::pchisq(d$LRT[2], 3, lower.tail = FALSE))
  expect_identical(names(drop1(reg)), c("Df", "Deviance", "AIC"))
  expect_identical(rownames(drop1(reg, ~ sex)), c("<none>", "sex"))
  expect_equal(drop1(reg, k = log(2000))$AIC[2], BIC(no_age), tolerance = 1e-12)
  # Marginality: the main effects of an interaction stay.
  inter <- pg_regress(~ age * sex, screened, sens, spec)
  expect_identical(rownames(drop1(inter)), c("<none>", "age:sex"))
  expect_error(drop1(reg, "height"), "scope must name terms of the model among age, sex, not height",
               class = "pairgibbs_usage_error")
})

test_that("anova takes test = \"Chisq\" as glm's does and labels the models by their formulas", {
  no_sex <- pg_regress(~ age, screened, sens, spec)
  a <- anova(no_sex, reg, test = "Chisq")
  expect_identical(rownames(a), c("~age", "~age + sex"))
  expect_identical(a, anova(reg, no_sex))
  expect_identical(anova(reg, test = "LRT"), anova(reg))
  expect_identical(rownames(anova(reg)), c("~1", "~age + sex"))
  expect_error(anova(reg, test = "F"), "should be one of")
  expect_error(anova(reg, no_sex, scale = 2), "anova\\(\\) has no argument scale",
               class = "pairgibbs_usage_error")
})

test_that("the plot draws each cell's odds ratios, or coefficients, with their intervals", {
  file <- tempfile(fileext = ".pdf")
  grDevices::pdf(file)
  on.exit(grDevices::dev.off())
  expect_invisible(plot(reg))
  expect_invisible(plot(reg, level = 0.9, exponentiate = FALSE, intercept = TRUE))
  expect_error(plot(reg, method = "profile"), "fit with profile = TRUE",
               class = "pairgibbs_usage_error")
  expect_error(plot(pg_regress(~ 1, screened, sens, spec)), "no term besides the intercept",
               class = "pairgibbs_usage_error")
})

test_that("confint and tidy take method and conf.method, checked against their choices", {
  expect_identical(confint(reg, method = "wald"), reg$ci_wald)
  expect_identical(tidy(reg, conf.method = "wald"), tidy(reg))
  expect_error(confint(reg, method = "bayes"), "should be one of")
  expect_error(confint(reg, level = 0), "level must be one number between 0 and 1",
               class = "pairgibbs_usage_error")
  cases <- list(
    list(function() predict(reg, newdata, interval = "confidence"), "predict\\(\\) has no argument interval"),
    list(function() fitted(reg, type = "trait"), "fitted\\(\\) has no argument type"),
    list(function() confint(reg, lvl = 0.9), "confint\\(\\) has no argument lvl"),
    list(function() tidy(reg, conf.type = "wald"), "tidy\\(\\) has no argument conf.type"),
    list(function() summary(reg, correlation = TRUE), "summary\\(\\) has no argument correlation"),
    list(function() model.matrix(reg, data = screened), "model.matrix\\(\\) has no argument data"))
  for (case in cases)
    expect_error(case[[1]](), case[[2]], class = "pairgibbs_usage_error")
})
