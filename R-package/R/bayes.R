# bayes.R - accuracies not known: pg_prior, the Bayesian fit and its draws.

pg_accuracies <- c("sens1", "sens2", "spec1", "spec2")

# The priors of method = "bayes": cellp ~ Dirichlet(cellp); sens and spec
# each a list of two (trait 1, trait 2), an element c(a, b) for a Beta(a,
# b) prior or NULL for an accuracy left fixed at pg_estimate's sens/spec.
pg_prior <- function(cellp = c(1, 1, 1, 1), sens = list(NULL, NULL),
                     spec = list(NULL, NULL)) {
  beta <- function(x, name) {
    if (!is.list(x) || length(x) != 2L)
      pg_stop(sprintf("%s must be a list of two: c(a, b) or NULL per trait",
                      name), 2L)
    out <- c(NA_real_, NA_real_, NA_real_, NA_real_)
    for (t in 1:2) {
      if (is.null(x[[t]])) next
      if (!is.numeric(x[[t]]) || length(x[[t]]) != 2L)
        pg_stop(sprintf("%s[[%d]] must be c(a, b) or NULL", name, t), 2L)
      out[2L * t - 1L + 0:1] <- as.double(x[[t]])
    }
    out
  }
  if (!is.numeric(cellp) || length(cellp) != 4L)
    pg_stop("cellp must be four Dirichlet parameters, cells 00, 10, 01, 11", 2L)
  structure(list(cellp = as.double(cellp), sens = beta(sens, "sens"),
                 spec = beta(spec, "spec")),
            class = "pg_prior")
}

print.pg_prior <- function(x, ...) {
  cat(sprintf("cellp ~ Dirichlet(%s)\n", paste(x$cellp, collapse = ", ")))
  ab <- rbind(x$sens[c(1, 3)], x$sens[c(2, 4)], x$spec[c(1, 3)],
              x$spec[c(2, 4)])
  for (j in 1:4) {
    t <- (j - 1L) %% 2L + 1L
    v <- if (j <= 2L) x$sens else x$spec
    a <- v[2L * t - 1L]
    cat(sprintf("%s: %s\n", pg_accuracies[j],
                if (is.na(a)) "fixed" else sprintf("Beta(%g, %g)", a, v[2L * t])))
  }
  invisible(x)
}

# "all" or names of accuracies into four logicals.
pg_accuracy_flags <- function(x) {
  if (is.null(x)) return(NULL)
  if (identical(x, "all")) return(rep(TRUE, 4L))
  if (!is.character(x) || !all(x %in% pg_accuracies))
    pg_stop(sprintf("estimate_accuracy must be \"all\" or names among %s",
                    paste(pg_accuracies, collapse = ", ")), 2L)
  pg_accuracies %in% x
}

# The options the accuracy routes add to pg_options'.
pg_accuracy_options <- function(o, method, prior, estimate_accuracy) {
  o$estimate_accuracy <- pg_accuracy_flags(estimate_accuracy)
  # As the tool's --starts: the joint MLE's alone.
  if (!is.null(o$starts) && (method != "exact" || !any(o$estimate_accuracy)))
    pg_stop("starts applies to the joint MLE: method = \"exact\" with estimate_accuracy",
            2L)
  if (!is.null(prior)) {
    if (!inherits(prior, "pg_prior"))
      pg_stop("prior must be made by pg_prior()", 2L)
    if (method != "bayes")
      pg_stop("prior applies to method = \"bayes\"", 2L)
    o$cellp_prior <- prior$cellp
    o$sens_prior <- prior$sens
    o$spec_prior <- prior$spec
  }
  if (method == "bayes") {
    # The Bayesian route's --sweeps and --burn have fields of their own.
    names(o)[names(o) == "sweeps"] <- "bayes_sweeps"
    names(o)[names(o) == "burn"] <- "bayes_burn"
  }
  o
}

# The draws as a data frame: chain, iteration, then a column per parameter.
pg_draws_frame <- function(b) {
  values <- b$values
  colnames(values) <- b$names
  data.frame(chain = b$chain, iteration = b$iteration, values,
             check.names = FALSE)
}

pg_parameters_frame <- function(b) {
  s <- b$summary
  dimnames(s) <- list(b$names, c("mean", "sd", "median", "2.5 %", "97.5 %",
                                 "mc_se", "ess_bulk", "ess_tail", "rhat"))
  as.data.frame(s, check.names = FALSE)
}

pg_new_bayes <- function(raw, options, call) {
  structure(list(parameters = pg_parameters_frame(raw$bayes),
                 draws = pg_draws_frame(raw$bayes),
                 sens = stats::setNames(raw$sens, c("sens1", "sens2")),
                 spec = stats::setNames(raw$spec, c("spec1", "spec2")),
                 free = pg_accuracies[raw$free_accuracy != 0L],
                 individuals = raw$individuals, pools = raw$pools,
                 chains = raw$chains, seed = raw$seed, method = "bayes",
                 table = raw$table, note = raw$note, call = call),
            class = "pg_bayes")
}

print.pg_bayes <- function(x, ...) {
  pg_cat_lines(x$table)
  pg_cat_notes(x$note)
  invisible(x)
}

coef.pg_bayes <- function(object, ...) {
  stats::setNames(object$parameters$mean, rownames(object$parameters))
}

summary.pg_bayes <- function(object, ...) object$parameters

# Every kept iteration of every chain of a Bayesian fit (or of the
# posterior of method = "bayes") as a data frame.
pg_draws <- function(x) {
  if (inherits(x, "pg_bayes")) return(x$draws)
  b <- attr(x, "bayes")
  if (is.null(b)) pg_stop("the draws come from method = \"bayes\"", 2L)
  b$draws
}

# coda's mcmc.list of the draws, one mcmc per chain; registered as coda's
# as.mcmc.list method when coda is installed.
as.mcmc.list.pg_bayes <- function(x, ...) {
  if (!requireNamespace("coda", quietly = TRUE))
    pg_stop("as.mcmc.list needs the coda package", 2L)
  d <- pg_draws(x)
  chains <- split(d, d$chain)
  coda::mcmc.list(lapply(chains, function(one) {
    coda::mcmc(as.matrix(one[, -(1:2), drop = FALSE]),
               start = min(one$iteration))
  }))
}
