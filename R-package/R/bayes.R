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
  pg_refuse_dots(...)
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

pg_new_bayes <- function(raw, options, screening, call) {
  structure(list(parameters = pg_parameters_frame(raw$bayes),
                 draws = pg_draws_frame(raw$bayes),
                 sens = stats::setNames(raw$sens, c("sens1", "sens2")),
                 spec = stats::setNames(raw$spec, c("spec1", "spec2")),
                 free = pg_accuracies[raw$free_accuracy != 0L],
                 individuals = raw$individuals, pools = raw$pools,
                 chains = raw$chains, seed = raw$seed, method = "bayes",
                 table = raw$table, note = raw$note, call = call,
                 screening = screening, options = options),
            class = "pg_bayes")
}

print.pg_bayes <- function(x, ...) {
  pg_refuse_dots(...)
  pg_cat_lines(x$table)
  pg_cat_notes(x$note)
  invisible(x)
}

# The posterior means, by parameter.
coef.pg_bayes <- function(object, ...) {
  pg_refuse_dots(...)
  stats::setNames(object$parameters$mean, rownames(object$parameters))
}

# The draws' values, a column per parameter, every chain's kept iterations.
pg_draw_values <- function(x) {
  d <- x$draws
  as.matrix(d[, rownames(x$parameters), drop = FALSE])
}

# The posterior covariance of the parameters, over every kept draw.
vcov.pg_bayes <- function(object, ...) {
  pg_refuse_dots(...)
  stats::cov(pg_draw_values(object))
}

nobs.pg_bayes <- function(object, ...) {
  pg_refuse_dots(...)
  object$individuals
}

# Credible intervals from the draws, pooled over the chains: equal-tailed
# (at 0.95 the summary's 2.5 and 97.5 % points, bit for bit) or the
# highest-density ones, computed by the toolkit.
confint.pg_bayes <- function(object, parm, level = 0.95,
                             method = c("equal-tailed", "hpd"), ...) {
  pg_refuse_dots(...)
  level <- pg_level(level)
  method <- match.arg(method)
  rows <- rownames(object$parameters)
  parm <- pg_parm(parm, missing(parm), rows)
  values <- pg_draw_values(object)[, parm, drop = FALSE]
  ci <- t(pg_call(C_pg_credible, values, level, match(method, c("equal-tailed", "hpd")) - 1L))
  dimnames(ci) <- list(parm, if (method == "hpd") c("lower", "upper")
                             else colnames(pg_intervals(numeric(2), "", level)))
  ci
}

summary.pg_bayes <- function(object, ...) {
  pg_refuse_dots(...)
  kept <- nrow(object$draws) / max(1, object$chains)
  structure(object$parameters,
            class = c("summary.pg_bayes", "data.frame"),
            call = object$call, individuals = object$individuals,
            pools = object$pools, chains = object$chains, kept = kept,
            seed = object$seed, free = object$free, note = object$note)
}

print.summary.pg_bayes <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  pg_refuse_dots(...)
  # Rows or columns taken from it keep the class but not the run.
  if (is.null(attr(x, "individuals")))
    return(invisible(print(structure(x, class = "data.frame"), digits = digits)))
  cat("Call:\n", paste(deparse(attr(x, "call")), collapse = "\n"), "\n\n", sep = "")
  free <- attr(x, "free")
  cat(sprintf("Bayesian route: %.0f individuals in %.0f pools; %d chains of %.0f kept iterations (seed %s); accuracies %s\n\n",
              attr(x, "individuals"), attr(x, "pools"), attr(x, "chains"),
              attr(x, "kept"), attr(x, "seed"),
              if (length(free)) paste("drawn:", paste(free, collapse = ", "))
              else "fixed"))
  print(structure(x, class = "data.frame"), digits = digits)
  note <- attr(x, "note")
  if (nzchar(note)) { cat("\n"); pg_cat_notes(note) }
  invisible(x)
}

# broom's generics: a row per parameter, its posterior mean, SD and
# credible interval; one row for the run.
tidy.pg_bayes <- function(x, conf.int = TRUE, conf.level = 0.95,
                          conf.method = c("equal-tailed", "hpd"), ...) {
  pg_refuse_dots(...)
  conf.method <- match.arg(conf.method)
  p <- x$parameters
  out <- data.frame(term = rownames(p), estimate = p$mean, std.error = p$sd,
                    stringsAsFactors = FALSE)
  if (conf.int) {
    ci <- confint(x, level = conf.level, method = conf.method)
    out$conf.low <- unname(ci[, 1L])
    out$conf.high <- unname(ci[, 2L])
  }
  out
}

glance.pg_bayes <- function(x, ...) {
  pg_refuse_dots(...)
  p <- x$parameters
  data.frame(method = "bayes", nobs = x$individuals, pools = x$pools,
             chains = x$chains, draws = nrow(x$draws),
             rhat.max = max(p$rhat), ess_bulk.min = min(p$ess_bulk),
             ess_tail.min = min(p$ess_tail), stringsAsFactors = FALSE)
}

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
  pg_refuse_dots(...)
  if (!requireNamespace("coda", quietly = TRUE))
    pg_stop("as.mcmc.list needs the coda package", 2L)
  d <- pg_draws(x)
  chains <- split(d, d$chain)
  coda::mcmc.list(lapply(chains, function(one) {
    coda::mcmc(as.matrix(one[, -(1:2), drop = FALSE]),
               start = min(one$iteration))
  }))
}
