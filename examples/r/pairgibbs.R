# pairgibbs.R - a whole analysis with the pairgibbs R package: read and
# check a screening, estimate the prevalences of the four status pairs
# exactly, plot each individual's posterior probability of each trait,
# estimate with the accuracies uncertain, choose the next screening's pool
# size, and regress the status pair on covariates (on a simulated screening,
# since the file has none).
#
#   Rscript pairgibbs.R DATA.csv SENS1,SENS2 SPEC1,SPEC2 [posterior.png]
#
# e.g. Rscript pairgibbs.R examples/screening.csv 0.95,0.92 0.98,0.97
# Install the package with R CMD INSTALL pairgibbs_*.tar.gz (see the README).

if (!requireNamespace("pairgibbs", quietly = TRUE)) {
  message("the pairgibbs R package is not installed: R CMD INSTALL pairgibbs_*.tar.gz (scripts/build-r-package.sh)")
  quit(status = 77)  # what the tests read as "skipped"
}
library(pairgibbs)
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 3L) stop("usage: pairgibbs.R DATA.csv SENS1,SENS2 SPEC1,SPEC2 [plot.png]")
pair <- function(x) as.numeric(strsplit(x, ",")[[1]])
sens <- pair(args[2])
spec <- pair(args[3])

# The prevalences, with the accuracies known.
data <- pg_read(args[1])
fit <- pg_estimate(data, sens, spec)
print(fit)
print(confint(fit))

# Each individual's posterior at the estimate.
post <- pg_posterior(data, sens, spec)
print(head(post[order(-post$p1), c("id", "pool", "p1", "p2")]))
if (length(args) >= 4L) {
  grDevices::png(args[4], width = 900, height = 500)
  plot(post)
  invisible(grDevices::dev.off())
}

# The accuracies known only roughly: Beta priors worth 100 tests each,
# centred on the given values, and the posterior of cells and accuracies.
beta_prior <- function(p) lapply(p, function(v) 100 * c(v, 1 - v))
prior <- pg_prior(sens = beta_prior(sens), spec = beta_prior(spec))
bayes <- pg_estimate(data, sens, spec, method = "bayes", prior = prior, seed = 1)
print(bayes)
print(confint(bayes, level = 0.9, method = "hpd"))  # 90% highest-density intervals

# The next screening's pool size, for the estimated prevalences.
plan <- pg_design(fit, pool_size = 1:15, min_sensitivity = 0.85)
cat("fewest tests per individual at pool size", attr(plan, "best_pool_size"), "\n")

# Prevalence by age and sex: 3,000 simulated individuals in pools of 5.
set.seed(1)
people <- data.frame(age = round(stats::runif(3000, 18, 70)),
                     sex = factor(sample(c("F", "M"), 3000, replace = TRUE)))
beta <- rbind("10" = c(-4.0, 0.030, 0.5), "01" = c(-3.0, 0, 0),
              "11" = c(-5.5, 0.035, 0))
screened <- pg_simulate_regression(~ age + sex, people, beta, pool_size = 5,
                                   sens = sens, spec = spec, seed = 2)
reg <- pg_regress(~ age + sex, screened, sens, spec)
print(summary(reg))
print(drop1(reg, test = "Chisq"))  # each covariate dropped in turn
