# pairgibbs.R - a whole analysis with the pairgibbs R package: read and
# check a screening, estimate the prevalences of the four status pairs
# exactly, and plot each individual's posterior probability of each trait.
#
#   Rscript pairgibbs.R DATA.csv SENS1,SENS2 SPEC1,SPEC2 [posterior.png]
#
# e.g. Rscript pairgibbs.R examples/screening.csv 0.95,0.92 0.98,0.97
# Install the package with R CMD INSTALL pairgibbs_*.tar.gz (see the README).

if (!requireNamespace("pairgibbs", quietly = TRUE)) {
  message("the pairgibbs R package is not installed: R CMD INSTALL pairgibbs_*.tar.gz (scripts/build-r-package.sh)")
  quit(status = 77)  # what the tests read as "skipped"
}
args <- commandArgs(trailingOnly = TRUE)
if (length(args) < 3L) stop("usage: pairgibbs.R DATA.csv SENS1,SENS2 SPEC1,SPEC2 [plot.png]")
pair <- function(x) as.numeric(strsplit(x, ",")[[1]])
sens <- pair(args[2])
spec <- pair(args[3])

data <- pairgibbs::pg_read(args[1])
fit <- pairgibbs::pg_estimate(data, sens, spec)
print(fit)
print(confint(fit))

post <- pairgibbs::pg_posterior(data, sens, spec)
print(head(post[order(-post$p1), c("id", "pool", "p1", "p2")]))
if (length(args) >= 4L) {
  grDevices::png(args[4], width = 900, height = 500)
  plot(post)
  invisible(grDevices::dev.off())
}
