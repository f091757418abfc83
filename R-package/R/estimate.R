# estimate.R - pg_estimate and the fit object it returns, with the standard
# methods of model fits.

pg_cells <- c("p00", "p10", "p01", "p11")
pg_traits <- c("prev1", "prev2")

pg_estimate <- function(data, sens, spec, ..., method = c("exact", "gibbs", "bayes"),
                        prior = NULL, estimate_accuracy = NULL,
                        stage_sens = NULL, stage_spec = NULL, dilution = NULL) {
  method <- match.arg(method)
  dots <- pg_dots(list(...), c(pg_estimate_options, "start", "max_pool_size"))
  pg_refuse_gibbs_options(method, dots, pg_gibbs_estimate_options)
  max_pool_size <- if (is.null(dots$max_pool_size)) 1000 else dots$max_pool_size
  start <- dots[["start"]]  # exactly: `$` would take starts for it
  dots$start <- dots$max_pool_size <- NULL
  # The estimate's --sweeps and --burn are the first E-step's.
  names(dots)[names(dots) == "sweeps"] <- "em_sweeps"
  names(dots)[names(dots) == "burn"] <- "em_burn"
  if (method == "bayes") {
    names(dots)[names(dots) == "em_sweeps"] <- "sweeps"
    names(dots)[names(dots) == "em_burn"] <- "burn"
  }
  options <- pg_accuracy_options(pg_options(method, sens, spec, start, dots),
                                 method, prior, estimate_accuracy)
  options <- c(options, pg_pooled(stage_sens, stage_spec, dilution))
  s <- pg_checked_handle(data, max_pool_size)
  on.exit(.Call(C_pg_screening_free, s))
  raw <- pg_r_text(pg_call(C_pg_estimate, s, options), c("note", "table"))
  # The warnings among the notes, as the tool prints them.
  pg_warn_lines(raw$note)
  # The screening as checked, for the ids of fitted(), for profile
  # intervals at other levels, which need the likelihood again, and for the
  # MLE a Bayesian fit is plotted beside. Another layout is kept as given,
  # to be read again.
  screening <- if (is.data.frame(data) && pg_layout_of(data) != "two-stage") data
               else pg_frame(pg_call(C_pg_screening_columns, s))
  fit <- if (method == "bayes") pg_new_bayes(raw, options, screening, match.call())
         else pg_new_fit(raw, method, options, screening, match.call())
  fit$max_pool_size <- max_pool_size
  fit
}

# Intervals as (lower, upper) pairs into a matrix with a row per name and
# columns named by their probabilities, as stats::confint names them.
pg_intervals <- function(x, rows, level = 0.95) {
  m <- matrix(x, ncol = 2L, byrow = TRUE)
  probs <- c((1 - level) / 2, (1 + level) / 2)
  dimnames(m) <- list(rows, paste(format(100 * probs, trim = TRUE,
                                         scientific = FALSE, digits = 3), "%"))
  m
}

pg_new_fit <- function(raw, method, options, screening, call) {
  named <- function(x) stats::setNames(x, pg_cells)
  exact <- method == "exact"
  structure(list(
    coefficients = named(raw$estimate),
    se = named(raw$se),
    vcov = matrix(raw$covariance, 4L, 4L, dimnames = list(pg_cells, pg_cells)),
    ci_wald = pg_intervals(raw$ci95, pg_cells),
    ci_profile = if (exact) pg_intervals(raw$ci95_profile, pg_cells),
    boundary = named(raw$boundary != 0L),
    prevalence = stats::setNames(raw$prevalence, pg_traits),
    prevalence_se = stats::setNames(raw$prevalence_se, pg_traits),
    prevalence_ci_wald = pg_intervals(raw$prevalence_ci95, pg_traits),
    prevalence_ci_profile = if (exact) pg_intervals(raw$prevalence_ci95_profile, pg_traits),
    loglik = if (exact) raw$loglik else NA_real_,
    df = if (exact) raw$df else NA_integer_,
    identified = if (exact) raw$identified else NA,
    starts = if (exact && raw$starts > 0) pg_starts(raw),
    kkt_residual = if (exact) raw$kkt_residual else NA_real_,
    iterations = raw$iterations, converged = raw$converged,
    mc_se = if (!exact) named(raw$mc_se),
    missing_information = if (!exact) raw$missing_information,
    sweeps = if (!exact) raw$sweeps, total_sweeps = if (!exact) raw$total_sweeps,
    chains = if (!exact) raw$chains, seed = if (!exact) raw$seed,
    method = method, individuals = raw$individuals, pools = raw$pools,
    sens = stats::setNames(raw$sens, c("sens1", "sens2")),
    spec = stats::setNames(raw$spec, c("spec1", "spec2")),
    accuracy = pg_accuracy_frame(raw),
    table = raw$table, note = raw$note, call = call,
    screening = screening, options = options),
    class = "pg_fit")
}

# The joint MLE's starts: how many ran and reached the best maximum, and
# the other local maxima within 2 of its log-likelihood, a row each.
pg_starts <- function(raw) {
  m <- raw$other_maxima
  others <- data.frame(loglik = m$loglik, m$estimate, m$sens, m$spec)
  names(others) <- c("loglik", pg_cells, pg_accuracies)
  list(count = raw$starts, reached_best = raw$reached_best,
       other_maxima = others)
}

# The four accuracies: estimate (or the fixed value), SE and profile
# interval where estimated.
pg_accuracy_frame <- function(raw) {
  free <- raw$free_accuracy != 0L
  prof <- rbind(matrix(raw$sens_ci95_profile, ncol = 2L, byrow = TRUE),
                matrix(raw$spec_ci95_profile, ncol = 2L, byrow = TRUE))
  data.frame(estimate = c(raw$sens, raw$spec), se = c(raw$sens_se, raw$spec_se),
             "profile 2.5 %" = prof[, 1L], "profile 97.5 %" = prof[, 2L],
             free = free, row.names = pg_accuracies, check.names = FALSE)
}

pg_cat_lines <- function(text) {
  if (nzchar(text)) cat(text, if (!endsWith(text, "\n")) "\n", sep = "")
}

# The tool's notes are a line each; wrapped to the console, words unchanged.
pg_cat_notes <- function(text) {
  for (line in strsplit(text, "\n", fixed = TRUE)[[1]]) writeLines(strwrap(line))
}

# The tool's table; a toolkit that gives none gets the summary's.
print.pg_fit <- function(x, ...) {
  pg_refuse_dots(...)
  if (nzchar(x$table)) pg_cat_lines(x$table)
  else print(summary(x)$table, digits = max(3L, getOption("digits") - 3L))
  pg_cat_notes(x$note)
  invisible(x)
}

coef.pg_fit <- function(object, ...) {
  pg_refuse_dots(...)
  object$coefficients
}

vcov.pg_fit <- function(object, ...) {
  pg_refuse_dots(...)
  object$vcov
}

nobs.pg_fit <- function(object, ...) {
  pg_refuse_dots(...)
  object$individuals
}

logLik.pg_fit <- function(object, ...) {
  pg_refuse_dots(...)
  if (object$method != "exact")
    pg_stop("logLik needs the exact route: the Gibbs route gives no likelihood",
            2L)
  # The free parameters: the cells less one (they sum to 1) and the
  # estimated accuracies, none of them held on a bound.
  structure(object$loglik, df = object$df, nobs = object$individuals,
            class = "logLik")
}

# -2 log-likelihood: there is no saturated model to measure against, as
# the statuses are hidden. AIC and BIC follow from logLik.
deviance.pg_fit <- function(object, ...) {
  pg_refuse_dots(...)
  -2 * as.numeric(logLik(object))
}

# Every individual's fitted cell probabilities: the model has no
# covariates, so each row is the estimate.
fitted.pg_fit <- function(object, ...) {
  pg_refuse_dots(...)
  n <- nrow(object$screening)
  matrix(rep(object$coefficients, each = n), n, 4L,
         dimnames = list(object$screening$id, pg_cells))
}

residuals.pg_fit <- function(object, ...) {
  pg_stop("residuals are not defined for a pooled screening: the statuses they would compare with are hidden; see pg_posterior for each individual's probabilities",
          2L)
}

confint.pg_fit <- function(object, parm, level = 0.95,
                           method = c("profile", "wald"), ..., type) {
  pg_refuse_dots(...)
  level <- pg_level(level)
  method <- pg_interval_method(method, missing(method), type, missing(type),
                               if (object$method != "exact") "wald")
  if (method == "profile" && object$method != "exact")
    pg_stop("profile intervals need the exact route; use method = \"wald\"",
            2L, sys.call())
  parm <- pg_parm(parm, missing(parm), c(pg_cells, pg_traits), pg_cells)
  pg_confint_all(object, level, method)[parm, , drop = FALSE]
}

# The interval method: `method` as given (checked against its choices), or
# the deprecated `type` where method is not given, or the default, the
# first choice or `otherwise` when that is given.
pg_interval_method <- function(method, no_method, type, no_type, otherwise = NULL,
                               new = "method") {
  choices <- eval(formals(sys.function(-1L))[[new]])
  if (!no_type) {
    if (!no_method)
      pg_stop(sprintf("give %s only: type is its old, deprecated name", new),
              2L, sys.call(-1L))
    pg_deprecated("type", new, call = sys.call(-1L))
    return(match.arg(type, choices))
  }
  if (no_method) return(if (is.null(otherwise)) choices[1L] else otherwise)
  match.arg(method, choices)
}

# The rows parm names: names or positions among `rows`, `default` when
# missing; the trait prevalences' old names p1 and p2 (now prev1, prev2)
# still taken, with a warning.
pg_parm <- function(parm, no_parm, rows, default = rows) {
  if (no_parm) return(default)
  if (is.numeric(parm)) {
    bad <- parm[is.na(parm) | parm < 1 | parm > length(rows) | parm != floor(parm)]
    if (length(bad))
      pg_stop(sprintf("parm positions must be 1 to %d, not %s", length(rows),
                      paste(bad, collapse = ", ")), 2L, sys.call(-1L))
    return(rows[parm])
  }
  if (!is.character(parm))
    pg_stop("parm must be names or positions", 2L, sys.call(-1L))
  old <- c(p1 = "prev1", p2 = "prev2")
  renamed <- parm %in% names(old) & old[parm] %in% rows & !(parm %in% rows)
  if (any(renamed)) {
    pg_deprecated(sprintf("parm = \"%s\"", parm[renamed][1L]),
                  sprintf("\"%s\"", old[[parm[renamed][1L]]]),
                  " (the trait prevalences are prev1 and prev2)", sys.call(-1L))
    parm[renamed] <- old[parm[renamed]]
  }
  unknown <- setdiff(parm, rows)
  if (length(unknown))
    pg_stop(sprintf("parm must name some of %s, not %s",
                    paste(rows, collapse = ", "), paste(unknown, collapse = ", ")),
            2L, sys.call(-1L))
  parm
}

# The six intervals (cells, then traits) of one type at a level: as stored
# at 0.95; Wald at others from the estimates and SEs, profile by the exact
# estimate again at that level.
pg_confint_all <- function(object, level, type) {
  if (isTRUE(all.equal(level, 0.95)))
    return(if (type == "profile") rbind(object$ci_profile, object$prevalence_ci_profile)
           else rbind(object$ci_wald, object$prevalence_ci_wald))
  names <- c(pg_cells, pg_traits)
  if (type == "wald") {
    ci <- pg_call(C_pg_wald, unname(c(object$coefficients, object$prevalence)),
                  unname(c(object$se, object$prevalence_se)), level)
    return(pg_intervals(ci, names, level))
  }
  options <- object$options
  options$level <- level
  s <- pg_checked_handle(object$screening, object$max_pool_size)
  on.exit(.Call(C_pg_screening_free, s))
  raw <- pg_call(C_pg_estimate, s, options)
  pg_intervals(c(raw$ci95_profile, raw$prevalence_ci95_profile), names, level)
}

summary.pg_fit <- function(object, ...) {
  pg_refuse_dots(...)
  est <- c(object$coefficients, object$prevalence)
  table <- cbind(Estimate = est, SE = c(object$se, object$prevalence_se),
                 confint(object, names(est), method = "wald"))
  colnames(table)[3:4] <- c("Wald 2.5 %", "Wald 97.5 %")
  if (object$method == "exact") {
    profile <- confint(object, names(est), method = "profile")
    colnames(profile) <- c("profile 2.5 %", "profile 97.5 %")
    table <- cbind(table, profile)
  }
  structure(list(call = object$call, method = object$method, table = table,
                 individuals = object$individuals, pools = object$pools,
                 loglik = object$loglik, converged = object$converged,
                 identified = object$identified,
                 iterations = object$iterations, note = object$note),
            class = "summary.pg_fit")
}

print.summary.pg_fit <- function(x, digits = max(3L, getOption("digits") - 3L), ...) {
  pg_refuse_dots(...)
  cat("Call:\n", paste(deparse(x$call), collapse = "\n"), "\n\n", sep = "")
  cat(sprintf("%s route: %.0f individuals in %.0f pools; %s after %d iterations\n\n",
              if (x$method == "exact") "Exact" else "Gibbs (Monte-Carlo EM)",
              x$individuals, x$pools,
              if (isFALSE(x$identified)) "not identified"
              else if (x$converged) "converged" else "not converged",
              x$iterations))
  print(x$table, digits = digits)
  if (x$method == "exact")
    cat(sprintf("\nLog-likelihood at the estimate: %s\n", format(x$loglik, digits = 10)))
  if (nzchar(x$note)) { cat("\n"); pg_cat_notes(x$note) }
  invisible(x)
}

# broom's generics: a row per cell and trait prevalence, and one row for
# the fit.
tidy.pg_fit <- function(x, conf.int = TRUE, conf.level = 0.95,
                        conf.method = if (x$method == "exact") "profile" else "wald",
                        ..., conf.type) {
  pg_refuse_dots(...)
  if (!missing(conf.type)) {
    if (!missing(conf.method))
      pg_stop("give conf.method only: conf.type is its old, deprecated name", 2L,
              sys.call())
    pg_deprecated("conf.type", "conf.method")
    conf.method <- conf.type
  }
  est <- c(x$coefficients, x$prevalence)
  out <- data.frame(term = names(est), estimate = unname(est),
                    std.error = unname(c(x$se, x$prevalence_se)),
                    stringsAsFactors = FALSE)
  if (conf.int) {
    ci <- confint(x, names(est), level = conf.level, method = conf.method)
    out$conf.low <- unname(ci[, 1])
    out$conf.high <- unname(ci[, 2])
  }
  out
}

glance.pg_fit <- function(x, ...) {
  pg_refuse_dots(...)
  exact <- x$method == "exact"
  data.frame(method = x$method, nobs = x$individuals, pools = x$pools,
             logLik = if (exact) x$loglik else NA_real_,
             AIC = if (exact) stats::AIC(x) else NA_real_,
             BIC = if (exact) stats::BIC(x) else NA_real_,
             deviance = if (exact) stats::deviance(x) else NA_real_,
             df = if (exact) attr(logLik(x), "df") else NA_integer_,
             converged = x$converged, identified = x$identified,
             iterations = x$iterations, stringsAsFactors = FALSE)
}
