# pg_regress: the tool's numbers on the tool's coding of the covariates, R's
# model.matrix coding, the methods, and the data it must refuse.

# A screening from the tool with x1 ~ N(0, 1) and x2 in {0, 1}, read back
# with its covariates.
regress_file <- function() {
  file <- tempfile(fileext = ".csv")
  run_cli(c("simulate", "-n", "3000", "--seed", "8", "--standard-covariates",
            "--beta10", "-2.5,0.5,0", "--beta01", "-3,0,0.8",
            "--beta11", "-3.5,0.3,-0.5", "-o", file))
  file
}

# The "coefficients" array of a regress JSON, as text: the same doubles
# print as the same shortest round-trip decimals, so equal text is equal
# bits (no decimal is parsed on the way).
json_coefficients <- function(lines) {
  text <- paste(lines, collapse = "\n")
  regmatches(text, regexpr('(?s)"coefficients": \\[.*?\n  \\]', text, perl = TRUE))
}

test_that("the coefficients and SEs are the tool's, bit for bit", {
  skip_without_cli()
  # Covariates every reader parses to the same doubles: whole ages, and
  # eighths.
  set.seed(4)
  covariates <- data.frame(age = sample(18:70, 3000, TRUE),
                           w = sample(-16:16, 3000, TRUE) / 8)
  cov_file <- tempfile(fileext = ".csv")
  utils::write.csv(covariates, cov_file, row.names = FALSE)
  file <- tempfile(fileext = ".csv")
  run_cli(c("simulate", "--seed", "8", "--covariates-file", cov_file,
            "--beta10", "-3.5,0.03,0.4", "--beta01", "-3,0,-0.3",
            "--beta11", "-4.5,0.03,0", "-o", file))
  json <- run_cli(c("regress", file, "--covariates", "age,w", accuracy_args,
                    "--json"))
  fit <- pg_regress(~ age + w, read.csv(file), sens, spec)
  expect_identical(json_coefficients(fit$json), json_coefficients(json))
  expect_match(json_coefficients(json), '"term": "w"')
  expect_identical(names(coef(fit))[1:3], c("10:(Intercept)", "10:age", "10:w"))
  # From the file's path too, and a factor coded as the tool codes it.
  expect_identical(json_coefficients(pg_regress(~ age + w, file, sens, spec)$json),
                   json_coefficients(json))
  d <- read.csv(file)
  d$site <- sample(c("A", "B", "C"), 3000, TRUE)
  json <- run_cli(c("regress", write_screening(d), "--covariates", "age,w,site",
                    "--factor", "site", accuracy_args, "--json"))
  d$site <- factor(d$site)
  levels(d$site) <- paste0("=", levels(d$site))  # the tool's names, site=B
  expect_identical(json_coefficients(pg_regress(~ age + w + site, d, sens, spec)$json),
                   json_coefficients(json))
  expect_match(json_coefficients(json), '"term": "site=C"')
})

test_that("estimate_accuracy gives the tool's joint fit, and the estimate's without covariates", {
  skip_without_cli()
  file <- regress_file()
  json <- run_cli(c("regress", file, "--covariates", "x1,x2", accuracy_args,
                    "--estimate-accuracy", "sens1,spec2", "--profile", "--json"))
  fit <- pg_regress(~ x1 + x2, file, sens, spec, profile = TRUE,
                    estimate_accuracy = c("sens1", "spec2"))
  expect_identical(json_coefficients(fit$json), json_coefficients(json))
  # The accuracies' keys, from "sens" to "constraint_active", as text.
  accuracy_keys <- function(lines)
    regmatches(paste(lines, collapse = "\n"),
               regexpr('(?s)"sens": \\[.*?"constraint_active"', paste(lines, collapse = "\n"),
                       perl = TRUE))
  expect_identical(accuracy_keys(fit$json), accuracy_keys(json))
  expect_match(accuracy_keys(json), '"free": \\[\n    "sens1",\n    "spec2"')
  expect_identical(fit$free, c("sens1", "spec2"))
  expect_identical(unname(fit$sens[2]), sens[2])
  expect_identical(unname(fit$spec[1]), spec[1])
  expect_true(is.na(fit$accuracy$se[["sens2"]]))
  expect_gt(fit$accuracy$se[["sens1"]], 0)
  ci <- fit$accuracy$ci_profile
  expect_identical(rownames(ci), c("sens1", "spec2"))
  expect_true(ci["sens1", 1] < fit$sens[[1]] && fit$sens[[1]] < ci["sens1", 2])
  expect_identical(nobs(fit), 3000)
  # The intercept alone: the joint estimate of pg_estimate.
  d <- read.csv(file)[, c("id", "pool", "pooltest1", "pooltest2", "indtest1",
                          "indtest2")]
  alone <- pg_regress(~ 1, d, sens, spec, estimate_accuracy = "all")
  est <- pg_estimate(d, sens, spec, estimate_accuracy = "all")
  expect_equal(logLik(alone)[[1]], logLik(est)[[1]], tolerance = 1e-10)
  expect_equal(unname(c(alone$sens, alone$spec)),
               unname(c(est$sens, est$spec)), tolerance = 1e-7)
  expect_error(pg_regress(~ x1, file, sens, spec, estimate_accuracy = "sens3"),
               "estimate_accuracy must be", class = "pairgibbs_usage_error")
})

test_that("the methods give what the fit holds, as glm's do", {
  skip_without_cli()
  d <- read.csv(regress_file())
  d$sex <- factor(ifelse(d$x2 == 1, "M", "F"))
  fit <- pg_regress(~ x1 + sex, d, sens, spec)
  small <- pg_regress(~ x1, d, sens, spec)
  expect_identical(nobs(fit), 3000)
  expect_identical(attr(logLik(fit), "df"), 9L)
  expect_equal(AIC(fit), -2 * fit$loglik + 18)
  expect_equal(BIC(fit), -2 * fit$loglik + 9 * log(3000))
  expect_identical(dim(vcov(fit)), c(9L, 9L))
  expect_equal(unname(sqrt(diag(vcov(fit)))), unname(fit$se))
  ci <- confint(fit, "11:sexM")
  expect_equal(unname(ci[1, ]), unname(coef(fit)["11:sexM"] + c(-1, 1) * 1.959963984540054 * fit$se["11:sexM"]))
  expect_lt(diff(confint(fit, "11:sexM", level = 0.9)[1, ]), diff(ci[1, ]))
  # Two-sided: at 0.9 the normal's 0.95 point, not its 0.9 point.
  z90 <- 1.6448536269514722
  expect_equal(unname(confint(fit, level = 0.9)),
               unname(cbind(coef(fit) - z90 * fit$se, coef(fit) + z90 * fit$se)),
               tolerance = 1e-14)
  s <- summary(fit)
  expect_identical(names(s$cells), c("10", "01", "11"))
  expect_identical(rownames(s$cells[["11"]]), c("(Intercept)", "x1", "sexM"))
  expect_output(print(s), "Cell 11 \\(both traits\\) against 00")
  # Nested fits: twice the log-likelihood gained, on the coefficients added.
  a <- anova(small, fit)
  expect_equal(a[["LR stat."]][2], 2 * (fit$loglik - small$loglik))
  expect_identical(a[["Test df"]][2], 3)
  expect_equal(anova(fit)[["LR stat."]][2], fit$lr_test[["statistic"]])
  # Predictions of the fit's own rows are its fitted cells; traits add up.
  p <- predict(fit, d[1:5, ])
  expect_equal(unname(p), unname(predict(fit)[1:5, ]), tolerance = 1e-15)
  expect_equal(unname(predict(fit, d[1:5, ], type = "trait")[, "p1"]),
               unname(p[, "p10"] + p[, "p11"]))
  expect_equal(unname(rowSums(predict(fit, type = "posterior")[, 1:4])), rep(1, 3000))
  tidied <- tidy(fit, exponentiate = TRUE)
  expect_identical(tidied$term[7:9], c("(Intercept)", "x1", "sexM"))
  expect_equal(tidied$estimate, unname(exp(coef(fit))))
  expect_identical(glance(fit)$nobs, 3000L)
})

test_that("interactions and transformations go through model.matrix", {
  skip_without_cli()
  d <- read.csv(regress_file())
  fit <- pg_regress(~ poly(x1, 2) + x1:x2, d, sens, spec)
  expect_identical(fit$design_terms,
                   colnames(model.matrix(~ poly(x1, 2) + x1:x2, d)))
  expect_true(fit$converged)
  # predict() rebuilds poly()'s basis from the fit, not from newdata.
  expect_equal(unname(predict(fit, d[c(2, 9), ])), unname(predict(fit)[c(2, 9), ]),
               tolerance = 1e-12)
})

test_that("missing and collinear covariates are refused, saying where", {
  skip_without_cli()
  d <- read.csv(regress_file())
  d$x1[7] <- NA
  expect_error(pg_regress(~ x1, d, sens, spec),
               'row 7: individual "I7" \\(pool "P2"\\): the covariate x1 is missing',
               class = "pairgibbs_input_error")
  expect_error(pg_regress(~ x1, d, sens, spec, drop_missing = TRUE),
               "drop_missing leaves out whole pools only",
               class = "pairgibbs_input_error")
  d$x1[6:10] <- NA
  expect_message(fit <- pg_regress(~ x1, d, sens, spec, drop_missing = TRUE),
                 "left out 5 individuals in 1 pools")
  expect_identical(nobs(fit), 2995)
  d$twice <- 2 * d$x2
  expect_error(pg_regress(~ x2 + twice, d[-(6:10), ], sens, spec),
               "collinear: twice = 2 x x2", class = "pairgibbs_input_error")
  expect_error(pg_regress(y ~ x2, d, sens, spec), "one-sided",
               class = "pairgibbs_usage_error")
})

test_that("a simulated screening follows its design's rows", {
  d <- data.frame(age = rep(c(20, 60), 500))
  beta <- rbind(c(-4, 0.05), c(-3, 0), c(-5, 0.02))
  a <- pg_simulate_regression(~ age, d, beta, 5, sens, spec, seed = 3, truth = TRUE)
  b <- pg_simulate_regression(~ age, d, as.vector(t(beta)), 5, sens, spec, seed = 3)
  expect_identical(a$pooltest1, b$pooltest1)
  expect_identical(a$age, d$age)
  expect_identical(a$cell, paste0("s", a$stat1, a$stat2))
  expect_error(pg_simulate_regression(~ age, d, beta[, 1], 5, sens, spec),
               "coefficients must be 3 x 2", class = "pairgibbs_usage_error")
})

# Individuals tested alone; those with g = "B" are never positive for
# trait 2, so its cells 01 and 11 are empty for them.
separated_frame <- function() {
  i <- 0:399
  b <- i >= 200
  k <- i %% 10
  t1 <- as.integer(k < 3)
  t2 <- as.integer(!b & k >= 2 & k < 5)
  retest <- t1 + t2 > 0
  data.frame(id = paste0("I", i), pool = paste0("I", i), pooltest1 = t1,
             pooltest2 = t2, indtest1 = ifelse(retest, t1, NA),
             indtest2 = ifelse(retest, t2, NA), g = ifelse(b, "B", "A"))
}

test_that("separated data name every runaway coefficient", {
  expect_error(pg_regress(~ g, separated_frame(), sens, spec),
               "01:gB \\(to -infinity\\) and 11:gB \\(to -infinity\\) run off.*empty for the 200 individuals with gB = 1",
               class = "pairgibbs_input_error")
})

test_that("tol must be a finite number in (0, 0.1]", {
  for (tol in c(Inf, 0, 1e300))
    expect_error(pg_regress(~ g, separated_frame(), sens, spec, tol = tol),
                 sprintf("^tol must be a finite number in \\(0, 0\\.1\\], not %s$",
                         c("inf", "0", "1e\\+300")[match(tol, c(Inf, 0, 1e300))]),
                 class = "pairgibbs_usage_error")
})

# 400 individuals in 80 pools whose ids "1".."40" and "01".."040" are
# distinct as text and equal as numbers, with a covariate x1 and a factor
# site whose levels "01" and "1" are two.
zero_padded_file <- function() {
  d <- pg_simulate(400, pool_size = 5, sens = sens, spec = spec,
                   cellp = c(0.85, 0.07, 0.05, 0.03), seed = 3)
  pool <- as.integer(sub("P", "", d$pool))
  d$pool <- ifelse(pool <= 40, as.character(pool), paste0("0", pool - 40))
  i <- seq_len(400)
  d$id <- ifelse(i <= 200, as.character(i), paste0("0", i - 200))
  set.seed(3)
  d$x1 <- round(rnorm(400), 3)
  d$site <- ifelse(runif(400) < 0.5, "01", "1")
  write_screening(d)
}

test_that("a file is read as the tool reads it: pools \"7\" and \"07\" are two", {
  skip_without_cli()
  file <- zero_padded_file()
  fit <- pg_regress(~ x1 + factor(site), file, sens, spec)
  tool <- run_cli(c("regress", file, "--covariates", "x1,site", "--factor", "site",
                    accuracy_args, "--json"))
  expect_equal(fit$pools, 80)
  expect_identical(fit$loglik, json_numbers(tool, "loglik")[1])
  expect_identical(names(coef(fit))[3], "10:factor(site)1")
  # read.csv makes numbers of the pools, and of pools "1" and "01" one.
  merged <- utils::read.csv(file, colClasses = c(id = "character"))
  expect_warning(
    expect_error(pg_regress(~ x1, merged, sens, spec),
                 "every member of a pool carries", class = "pairgibbs_input_error"),
    'the pool column is numeric, so ids that differ as text but not as numbers ("07" and "7")',
    fixed = TRUE, class = "pairgibbs_warning")
})

test_that("a number column with a stray word is refused, naming it, as the tool does", {
  d <- pg_simulate(2000, pool_size = 5, sens = sens, spec = spec,
                   cellp = c(0.7, 0.1, 0.1, 0.1), seed = 3)
  d$age <- as.character(rep(20:59, 50))
  d$age[7] <- "unknown"
  d$group <- rep(c("a", "b"), 1000)
  expect_error(pg_regress(~ age, d, sens, spec),
               'row 7: individual "I7" (pool "P2"): the covariate age must be a finite number, not "unknown" (write factor(age) in the formula',
               fixed = TRUE, class = "pairgibbs_input_error")
  file <- write_screening(d)
  expect_error(pg_regress(~ age, file, sens, spec), 'not "unknown"',
               class = "pairgibbs_input_error")
  # Words alone are a factor; factor() takes the stray word as a level.
  expect_identical(names(coef(pg_regress(~ group, d, sens, spec)))[2], "10:groupb")
  expect_silent(pairgibbs:::pg_refuse_stray_text(~ factor(age) + group, d))
})

test_that("a simulation refuses covariates and predictors that are not finite, naming the row", {
  d <- data.frame(x = c(0.5, -1, Inf, 2))
  expect_error(pg_simulate_regression(~ x, d, matrix(0, 3, 2), pool_size = 2,
                                      sens = sens, spec = spec, seed = 1),
               'row 3: individual "I3": the covariate column 2 is inf; covariates must be finite numbers',
               fixed = TRUE, class = "pairgibbs_input_error")
  d$x[3] <- 1e10
  beta <- rbind(c(0, 1e300), c(0, 0), c(0, 0))
  expect_error(pg_simulate_regression(~ x, d, beta, pool_size = 2,
                                      sens = sens, spec = spec, seed = 1),
               'row 3: individual "I3": the linear predictor of cell 10, its coefficients times the covariates, is inf',
               fixed = TRUE, class = "pairgibbs_input_error")
})

# A clustered screening from the tool: 1500 individuals in 30 clinics of
# 50, x1 ~ N(0, 1), x2 in {0, 1}, random intercepts with sd 0.9, 0.7.
clustered_file <- function() {
  file <- tempfile(fileext = ".csv")
  run_cli(c("simulate", "-n", "1500", "--seed", "5", "--standard-covariates",
            "--beta10", "-2.5,0.5,0", "--beta01", "-3,0,0.8",
            "--beta11", "-3.5,0.3,-0.5", "--cluster-sizes", "50",
            "--sigma", "0.9,0.7,0.3", "-o", file))
  file
}

test_that("(1 | cluster) fits the tool's random intercepts, bit for bit", {
  skip_without_cli()
  file <- clustered_file()
  json <- run_cli(c("regress", file, "--covariates", "x1,x2", "--cluster",
                    "cluster", "--nagq", "5", accuracy_args, "--json"))
  fit <- pg_regress(~ x1 + x2 + (1 | cluster), file, sens, spec, nagq = 5)
  expect_identical(json_coefficients(fit$json), json_coefficients(json))
  expect_identical(fit$loglik, json_numbers(json, "loglik")[1])
  expect_identical(unname(fit$sigma$sd),
                   as.numeric(strsplit(sub('.*"sd": \\[([^]]*)\\].*', "\\1",
                                           paste(json, collapse = "")),
                                       ",")[[1]]))
  # lme4's accessors: Sigma per grouping, each cluster's modes.
  vc <- VarCorr(fit)
  expect_named(vc, "cluster")
  expect_equal(attr(vc$cluster, "stddev"), fit$sigma$sd)
  expect_equal(vc$cluster[1, 2], prod(fit$sigma$sd) * fit$sigma$cor)
  re <- ranef(fit)
  expect_named(re, "cluster")
  expect_identical(dim(re$cluster), c(30L, 2L))
  expect_identical(rownames(re$cluster)[1:2], c("C1", "C2"))
  expect_true(all(attr(re$cluster, "se") > 0))
  expect_identical(fit$df, 12L)
  expect_identical(attr(logLik(fit), "df"), 12L)
  expect_output(print(vc), "Std.Dev.")
  expect_error(VarCorr(fit, digits = 3), "VarCorr\\(\\) has no argument digits",
               class = "pairgibbs_usage_error")
  expect_error(ranef(fit, drop = TRUE), "ranef\\(\\) has no argument drop",
               class = "pairgibbs_usage_error")
  # drop1 refits with the clusters: dropping x2 is the clustered fit of ~ x1.
  small <- pg_regress(~ x1 + (1 | cluster), file, sens, spec, nagq = 5)
  expect_equal(drop1(fit, "x2")[["Deviance"]][2], -2 * small$loglik)
  expect_output(print(summary(fit)), "Random intercepts per trait")
  # Without the clusters, nested: the mixture's p-value, which is half the
  # chi-square(2)'s plus half the chi-square(3)'s.
  plain <- pg_regress(~ x1 + x2, file, sens, spec)
  a <- anova(plain, fit)
  stat <- a[["LR stat."]][2]
  expect_equal(stat, 2 * (fit$loglik - plain$loglik))
  expect_equal(a[["Pr(>Chi)"]][2],
               0.5 * pchisq(stat, 2, lower.tail = FALSE) +
                 0.5 * pchisq(stat, 3, lower.tail = FALSE))
  expect_equal(fit$lr_clusters[["statistic"]], stat)
})

test_that("random slopes, two groupings and pools across clusters are refused", {
  skip_without_cli()
  file <- clustered_file()
  d <- read.csv(file, colClasses = c(id = "character", pool = "character"))
  expect_error(pg_regress(~ x1 + (x1 | cluster), d, sens, spec),
               "random slopes", class = "pairgibbs_usage_error")
  d$site <- d$cluster
  expect_error(pg_regress(~ x1 + (1 | cluster) + (1 | site), d, sens, spec),
               "more than one", class = "pairgibbs_usage_error")
  d$cluster[50] <- "C2"  # the last of pool P10 moved to the next clinic
  expect_error(pg_regress(~ x1 + (1 | cluster), d, sens, spec),
               'pool "P10" spans two clusters', class = "pairgibbs_input_error")
  expect_error(pg_regress(~ x1 + (1 | clinic), d, sens, spec),
               'missing column "clinic"', class = "pairgibbs_input_error")
  expect_error(ranef(pg_regress(~ x1, d, sens, spec)), "no random effects",
               class = "pairgibbs_usage_error")
})
