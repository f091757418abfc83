# regress.R - pg_regress: the status pair regressed on covariates through
# model.matrix, and the pg_regfit object with its methods.

pg_regress_cells <- c("10", "01", "11")
pg_cell_words <- c("10" = "trait 1 only", "01" = "trait 2 only",
                   "11" = "both traits")
pg_regress_options <- c("tol", "max_iter", "threads")
# The columns of fitted cells and posteriors: the cells, then each trait's
# probability for the individual.
pg_regress_rows <- c("p00", "p10", "p01", "p11", "p1", "p2")

pg_regress <- function(formula, data, sens, spec, ..., start = c("intercept", "zero"),
                       profile = FALSE, drop_missing = FALSE,
                       max_pool_size = 1000, nagq = 7L, check_nagq = FALSE,
                       estimate_accuracy = NULL) {
  start <- match.arg(start)
  dots <- pg_dots(list(...), pg_regress_options)
  if (!inherits(formula, "formula") || length(formula) != 2L)
    pg_stop("formula must be one-sided, as ~ age + sex: the status pair is the response",
            2L)
  bars <- pg_split_bars(formula)
  formula <- bars$fixed
  group <- bars$group
  # A file is read by the toolkit, as the tool reads it: read.csv would
  # take pool ids "7" and "07" for one pool. The cluster is read as text.
  if (is.character(data) && length(data) == 1L)
    data <- pg_read_all(data, max_pool_size,
                        c(pg_factor_variables(formula), group))
  if (!is.data.frame(data))
    pg_stop("data must be a data frame with the screening's columns and the covariates, or a file path",
            1L)
  if (!is.null(group) && !group %in% names(data))
    pg_stop(sprintf('missing column "%s", the cluster of (1 | %s)', group, group),
            1L)
  pg_refuse_stray_text(formula, data)
  mf <- stats::model.frame(formula, data, na.action = stats::na.pass,
                           drop.unused.levels = TRUE)
  # The model frame's terms keep poly() and friends' bases for predict().
  tt <- attr(mf, "terms")
  x <- stats::model.matrix(tt, mf)
  # A missing cluster is missing like a covariate.
  checked <- if (is.null(group)) x else
    cbind(x, stats::setNames(data.frame(ifelse(is.na(data[[group]]), NA, 0)),
                             group))
  keep <- pg_complete_pools(as.matrix(checked), data, drop_missing)
  # The rows fitted, with the columns' terms and contrasts, which `[` drops,
  # for drop1() and predict().
  x <- structure(x[keep, , drop = FALSE], assign = attr(x, "assign"),
                 contrasts = attr(x, "contrasts"))
  storage.mode(x) <- "double"
  options <- c(dots, list(sens = pg_pair(sens, "sens"), spec = pg_pair(spec, "spec"),
                          start_from_zero = as.integer(start == "zero"),
                          profile = as.integer(isTRUE(profile))))
  # As estimate's: "all" or names of accuracies, estimated with the
  # coefficients; sens and spec then give their starts.
  options$estimate_accuracy <- pg_accuracy_flags(estimate_accuracy)
  clusters <- NULL
  if (!is.null(group)) {
    options$nagq <- nagq
    options$check_nagq <- as.integer(isTRUE(check_nagq))
    clusters <- as.character(data[[group]][keep])
  }
  s <- pg_checked_handle(data[keep, , drop = FALSE], max_pool_size)
  on.exit(.Call(C_pg_screening_free, s))
  raw <- pg_r_text(pg_call(C_pg_regress, s, x, colnames(x), options, clusters),
                   c("note", "table"))
  pg_warn_lines(raw$note)
  fit <- pg_new_regfit(raw, x, tt, mf, keep, options, match.call())
  # The screening as checked, for the ids of fitted() and for the refits of
  # drop1().
  fit$screening <- pg_frame(pg_call(C_pg_screening_columns, s))
  fit$max_pool_size <- max_pool_size
  rownames(fit$fitted) <- rownames(fit$posterior) <-
    if (nrow(fit$fitted)) fit$screening$id
  if (!is.null(group)) fit <- pg_add_clusters(fit, raw$sigma, group, clusters)
  fit
}

# lme4's notation: the fixed part of ~ age + sex + (1 | clinic), and the
# grouping variable of its one random-intercept term ("clinic"); NULL when
# there is none. Random slopes and more than one grouping are refused.
pg_split_bars <- function(formula) {
  group <- NULL
  strip <- function(e) {
    if (is.call(e) && identical(e[[1L]], as.name("+")) && length(e) == 3L) {
      left <- strip(e[[2L]])
      right <- strip(e[[3L]])
      if (is.null(left)) return(right)
      if (is.null(right)) return(left)
      return(call("+", left, right))
    }
    bar <- e
    while (is.call(bar) && identical(bar[[1L]], as.name("("))) bar <- bar[[2L]]
    if (is.call(bar) && (identical(bar[[1L]], as.name("|")) ||
                         identical(bar[[1L]], as.name("||")))) {
      if (!identical(bar[[2L]], 1) && !identical(bar[[2L]], 1L))
        pg_stop(sprintf("(%s) asks for random slopes; only a random intercept per trait and cluster, (1 | cluster), is fitted",
                        paste(deparse(bar), collapse = " ")), 2L)
      if (!is.name(bar[[3L]]))
        pg_stop(sprintf("(%s): the cluster must be one column, as (1 | clinic)",
                        paste(deparse(bar), collapse = " ")), 2L)
      if (!is.null(group))
        pg_stop("more than one (1 | cluster) term: one grouping is fitted", 2L)
      group <<- as.character(bar[[3L]])
      return(NULL)
    }
    e
  }
  rhs <- strip(formula[[2L]])
  fixed <- formula
  fixed[[2L]] <- if (is.null(rhs)) 1 else rhs
  list(fixed = fixed, group = group)
}

# The clustered fit's Sigma, test and clusters beside the fixed effects.
pg_add_clusters <- function(fit, sigma, group, clusters) {
  sd <- stats::setNames(sigma$sd, c("trait1", "trait2"))
  ci <- rbind(sd1 = sigma$sd_ci95_profile[1L, ], sd2 = sigma$sd_ci95_profile[2L, ],
              cor = sigma$cor_ci95_profile)
  colnames(ci) <- c("2.5 %", "97.5 %")
  effects <- data.frame(trait1 = sigma$mode[, 1L], trait2 = sigma$mode[, 2L],
                        row.names = sigma$clusters, check.names = FALSE)
  se <- data.frame(trait1 = sigma$mode_se[, 1L], trait2 = sigma$mode_se[, 2L],
                   row.names = sigma$clusters, check.names = FALSE)
  fit$group <- group
  # Each fitted individual's cluster, for the refits of drop1().
  fit$clusters <- clusters
  fit$sigma <- list(sd = sd, cor = sigma$cor,
                    se = c(sd1 = sigma$sd_se[1L], sd2 = sigma$sd_se[2L],
                           cor = sigma$cor_se),
                    ci_profile = ci,
                    boundary = c("sd1", "sd2", "cor")[sigma$boundary])
  fit$nagq <- sigma$nagq
  fit$nclusters <- nrow(effects)
  fit$lr_clusters <- stats::setNames(sigma$lr_clusters,
                                     c("statistic", "p", "loglik_fixed"))
  fit$loglik_check <- sigma$loglik_check
  fit$cluster_effects <- effects
  fit$cluster_se <- se
  fit$cluster_sizes <- stats::setNames(sigma$individuals, sigma$clusters)
  fit
}

# The variables the formula reads as categories, inside factor(),
# as.factor(), ordered() or C(): read from a file as text, so that their
# levels are the file's words ("01" and "1" two levels, as the tool's
# --factor has them).
pg_factor_variables <- function(formula) {
  found <- character()
  walk <- function(e) {
    if (!is.call(e)) return()
    head <- e[[1L]]
    if (is.name(head) && as.character(head) %in%
        c("factor", "as.factor", "ordered", "C") && length(e) >= 2L)
      found <<- c(found, all.vars(e[[2L]]))
    for (part in as.list(e)[-1L]) walk(part)
  }
  walk(formula)
  unique(found)
}

# A text column that holds numbers and words alike, as one stray word
# makes of a numeric column, entering the formula as it is: refused, as the
# tool refuses it, naming the value, rather than made a factor of as many
# levels as there are numbers. Words alone make a factor as R makes one.
pg_refuse_stray_text <- function(formula, data) {
  terms <- attr(stats::terms(formula, data = data), "term.labels")
  for (name in intersect(terms, names(data))) {
    x <- data[[name]]
    if (!is.character(x)) next
    present <- !is.na(x)
    number <- present &
      grepl("^[+-]?([0-9]+\\.?[0-9]*|\\.[0-9]+)([eE][+-]?[0-9]+)?$", x) &
      is.finite(suppressWarnings(as.numeric(x)))
    word <- present & !number
    if (any(number) && any(word)) {
      i <- which(word)[1L]
      pg_stop(sprintf('row %d: individual "%s" (pool "%s"): the covariate %s must be a finite number, not "%s" (write factor(%s) in the formula to read it as categories)',
                      i, pg_label(data$id[i], "id"), pg_label(data$pool[i], "pool"),
                      name, x[i], name), 1L)
    }
  }
}

# The rows to fit: every row, or with drop_missing those outside the pools
# that have an individual with a missing covariate; a pool that would lose
# only some members stops, as the tool's --drop-missing does.
pg_complete_pools <- function(x, data, drop_missing) {
  missing <- !stats::complete.cases(x)
  if (!any(missing)) return(rep(TRUE, nrow(x)))
  first <- which(missing)[1L]
  column <- colnames(x)[is.na(x[first, ])][1L]
  where <- sprintf('row %d: individual "%s" (pool "%s")', first,
                   pg_label(data$id[first]), pg_label(data$pool[first]))
  if (!isTRUE(drop_missing))
    pg_stop(sprintf("%s: the covariate %s is missing; give every individual a value, or drop_missing = TRUE to leave out the pools of individuals with a missing covariate",
                    where, column), 1L)
  pools <- pg_label(data$pool)
  partial <- which(!missing & pools %in% pools[missing])
  if (length(partial)) {
    gone <- which(missing & pools == pools[partial[1L]])[1L]
    pg_stop(sprintf('row %d: individual "%s" (pool "%s"): a covariate is missing, but individual "%s" of the same pool has all its covariates; drop_missing leaves out whole pools only, since a pool\'s outcome is that of all its members',
                    gone, pg_label(data$id[gone]), pools[gone],
                    pg_label(data$id[partial[1L]])), 1L)
  }
  message(sprintf("pg_regress: left out %d individuals in %d pools with a missing covariate",
                  sum(missing), length(unique(pools[missing]))))
  !missing
}

pg_new_regfit <- function(raw, x, tt, mf, keep, options, call) {
  terms <- colnames(x)
  names <- paste(rep(pg_regress_cells, each = length(terms)), terms, sep = ":")
  named <- function(v) stats::setNames(v, names)
  interval <- function(m) {
    dimnames(m) <- list(names, c("2.5 %", "97.5 %"))
    m
  }
  rows <- function(m) {
    if (nrow(m)) colnames(m) <- pg_regress_rows
    m
  }
  structure(list(
    coefficients = named(raw$estimate), se = named(raw$se), z = named(raw$z),
    p = named(raw$p), ci_wald = interval(raw$ci95),
    ci_profile = if (options$profile == 1L) interval(raw$ci95_profile),
    vcov = matrix(raw$covariance, length(names), length(names),
                  dimnames = list(names, names)),
    loglik = raw$loglik, deviance = raw$deviance, aic = raw$aic, bic = raw$bic,
    df = raw$parameters, nobs = raw$nobs, individuals = raw$individuals,
    pools = raw$pools,
    lr_test = if (raw$has_lr_test)
      stats::setNames(raw$lr_test, c("statistic", "df", "p", "loglik_null")),
    converged = raw$converged, iterations = raw$iterations,
    fitted = rows(raw$fitted), posterior = rows(raw$posterior),
    terms = tt, design_terms = terms, xlevels = stats::.getXlevels(tt, mf),
    contrasts = attr(x, "contrasts"), rows_used = which(keep), x = x,
    sens = stats::setNames(raw$accuracy$sens, c("sens1", "sens2")),
    spec = stats::setNames(raw$accuracy$spec, c("spec1", "spec2")),
    free = pg_accuracies[raw$accuracy$free],
    accuracy = pg_regfit_accuracy(raw$accuracy), options = options,
    table = raw$table, note = raw$note, json = raw$json, call = call),
    class = "pg_regfit")
}

# The estimated accuracies' SEs, profile intervals (with profile = TRUE),
# bounds and constraint, named as estimate's fits name them; NULL when
# every accuracy was given.
pg_regfit_accuracy <- function(a) {
  if (!any(a$free)) return(NULL)
  ci <- rbind(a$sens_ci95_profile, a$spec_ci95_profile)
  dimnames(ci) <- list(pg_accuracies, c("2.5 %", "97.5 %"))
  list(se = stats::setNames(c(a$sens_se, a$spec_se), pg_accuracies),
       ci_profile = ci[a$free, , drop = FALSE],
       boundary = stats::setNames(a$boundary, pg_accuracies)[a$free],
       constraint_active = a$constraint_active)
}

print.pg_regfit <- function(x, ...) {
  pg_refuse_dots(...)
  pg_cat_lines(x$table)
  pg_cat_notes(x$note)
  invisible(x)
}

coef.pg_regfit <- function(object, ...) {
  pg_refuse_dots(...)
  object$coefficients
}

vcov.pg_regfit <- function(object, ...) {
  pg_refuse_dots(...)
  object$vcov
}

nobs.pg_regfit <- function(object, ...) {
  pg_refuse_dots(...)
  object$nobs
}

logLik.pg_regfit <- function(object, ...) {
  pg_refuse_dots(...)
  structure(object$loglik, df = object$df, nobs = object$nobs,
            class = "logLik")
}

# Each individual's fitted cell probabilities given its covariates, a row
# per individual fitted (named by id).
fitted.pg_regfit <- function(object, ...) {
  pg_refuse_dots(...)
  if (!nrow(object$fitted)) pg_stop("the fit kept no rows of its individuals", 2L)
  object$fitted[, pg_cells, drop = FALSE]
}

# The design the fit was made on, its rows the individuals fitted.
model.matrix.pg_regfit <- function(object, ...) {
  pg_refuse_dots(...)
  object$x
}

confint.pg_regfit <- function(object, parm, level = 0.95,
                              method = c("wald", "profile"), ..., type) {
  pg_refuse_dots(...)
  method <- pg_interval_method(method, missing(method), type, missing(type))
  level <- pg_level(level)
  parm <- pg_parm(parm, missing(parm), names(object$coefficients))
  if (method == "profile") {
    if (is.null(object$ci_profile))
      pg_stop("no profile intervals: fit with profile = TRUE", 2L, sys.call())
    if (!isTRUE(all.equal(level, 0.95)))
      pg_stop("profile intervals are at level = 0.95 only", 2L, sys.call())
    return(object$ci_profile[parm, , drop = FALSE])
  }
  if (isTRUE(all.equal(level, 0.95))) return(object$ci_wald[parm, , drop = FALSE])
  q <- stats::qnorm((1 + level) / 2)
  est <- object$coefficients[parm]
  se <- object$se[parm]
  ci <- cbind(est - q * se, est + q * se)
  dimnames(ci) <- list(parm, sprintf("%s %%", format(100 * c(1 - level, 1 + level) / 2,
                                                     trim = TRUE)))
  ci
}

# As summary.glm: coefficients the matrix of estimates, standard errors, z
# and p (coef(summary(fit))), in the order of coef(fit); cells the same by
# cell, as print shows them.
summary.pg_regfit <- function(object, ...) {
  pg_refuse_dots(...)
  table <- cbind(Estimate = object$coefficients, "Std. Error" = object$se,
                 "z value" = object$z, "Pr(>|z|)" = object$p)
  p <- length(object$design_terms)
  cells <- lapply(seq_along(pg_regress_cells), function(c) {
    m <- table[(c - 1L) * p + seq_len(p), , drop = FALSE]
    rownames(m) <- object$design_terms
    m
  })
  names(cells) <- pg_regress_cells
  structure(list(call = object$call, coefficients = table, cells = cells,
                 loglik = object$loglik, df = object$df, aic = object$aic,
                 bic = object$bic, deviance = object$deviance,
                 nobs = object$nobs, lr_test = object$lr_test,
                 converged = object$converged, iterations = object$iterations,
                 note = object$note,
                 varcor = if (!is.null(object$sigma)) VarCorr(object),
                 lr_clusters = object$lr_clusters, nagq = object$nagq,
                 nclusters = object$nclusters),
            class = "summary.pg_regfit")
}

print.summary.pg_regfit <- function(x, digits = max(3L, getOption("digits") - 3L),
                                    ...) {
  pg_refuse_dots(...)
  cat("\nCall:\n", paste(deparse(x$call), sep = "\n", collapse = "\n"),
      "\n\nBaseline-category logit, reference cell 00: log(p_c / p_00) = x' beta_c\n",
      sep = "")
  for (cell in names(x$cells)) {
    cat(sprintf("\nCell %s (%s) against 00:\n", cell, pg_cell_words[[cell]]))
    stats::printCoefmat(x$cells[[cell]], digits = digits,
                        has.Pvalue = TRUE, P.values = TRUE)
  }
  cat(sprintf("\nLog-likelihood: %s on %d parameters; deviance %s; AIC %s; BIC %s (nobs %d)\n",
              format(x$loglik, digits = digits + 3L), x$df,
              format(x$deviance, digits = digits + 3L),
              format(x$aic, digits = digits + 3L),
              format(x$bic, digits = digits + 3L), as.integer(x$nobs)))
  if (!is.null(x$lr_test))
    cat(sprintf("Likelihood-ratio test against the intercept-only model: %s on %d df, p %s\n",
                format(x$lr_test[["statistic"]], digits = digits + 1L),
                as.integer(x$lr_test[["df"]]),
                format.pval(x$lr_test[["p"]], digits = digits)))
  if (!is.null(x$varcor)) {
    cat(sprintf("\nRandom intercepts per trait (%d clusters; adaptive Gauss-Hermite quadrature, nagq %d):\n",
                as.integer(x$nclusters), as.integer(x$nagq)))
    print(x$varcor, digits = digits)
    cat(sprintf("Likelihood-ratio test of no cluster variation: %s, p %s (50:50 chi-square(2) and chi-square(3))\n",
                format(x$lr_clusters[["statistic"]], digits = digits + 1L),
                format.pval(x$lr_clusters[["p"]], digits = digits)))
  }
  cat(if (x$converged) sprintf("Newton's method converged after %d iterations\n",
                               x$iterations)
      else "Newton's method did NOT converge\n")
  pg_cat_notes(x$note)
  invisible(x)
}

# Likelihood-ratio tests: of one fit against the intercept-only model, or
# between nested fits on the same individuals, in order of their size,
# each model labelled by its formula. test is glm's argument: the tests
# here are likelihood-ratio (chi-square) tests, "Chisq" or "LRT".
anova.pg_regfit <- function(object, ..., test = c("Chisq", "LRT")) {
  test <- match.arg(test)
  others <- list(...)
  named <- names(others)
  if (!is.null(named) && any(nzchar(named)))
    pg_stop(sprintf("anova() has no argument %s; give the fits to compare, and test",
                    paste(named[nzchar(named)], collapse = ", ")), 2L, sys.call())
  fits <- c(list(object), others)
  if (!all(vapply(fits, inherits, logical(1), "pg_regfit")))
    pg_stop("anova compares pg_regfit objects", 2L, sys.call())
  labels <- vapply(fits, pg_formula_label, "")
  if (length(fits) == 1L) {
    if (is.null(object$lr_test))
      pg_stop("the fit has no likelihood-ratio test: its design holds no intercept or no covariate",
              2L, sys.call())
    lr <- object$lr_test
    out <- data.frame(Model = c("~1", labels), Df = c(3L, object$df),
                      logLik = c(lr[["loglik_null"]], object$loglik),
                      "Test df" = c(NA, lr[["df"]]), "LR stat." = c(NA, lr[["statistic"]]),
                      "Pr(>Chi)" = c(NA, lr[["p"]]), check.names = FALSE)
  } else {
    if (length(unique(vapply(fits, function(f) f$nobs, 0))) != 1L)
      pg_stop("the fits are on different numbers of individuals", 2L, sys.call())
    order <- order(vapply(fits, function(f) f$df, 0))
    fits <- fits[order]
    labels <- labels[order]
    ll <- vapply(fits, function(f) f$loglik, 0)
    df <- vapply(fits, function(f) f$df, 0)
    stat <- c(NA, pmax(0, 2 * diff(ll)))
    ddf <- c(NA, diff(df))
    p <- pg_lr_p(stat, ddf)
    # Random intercepts added to the same fixed effects: Sigma = 0 lies on
    # its boundary, where the p-value is the 50:50 mixture of chi-square(2)
    # and chi-square(3), which bounds the boundary's chi-bar-square.
    clustered <- vapply(fits, function(f) !is.null(f$sigma), NA)
    mixture <- c(FALSE, !clustered[-length(fits)] & clustered[-1L] &
                   ddf[-1L] == 3)
    p[mixture] <- ifelse(stat[mixture] > 0,
                         0.5 * pg_lr_p(stat[mixture], rep(2, sum(mixture))) +
                           0.5 * pg_lr_p(stat[mixture], rep(3, sum(mixture))),
                         1)
    labels <- paste0(labels, ifelse(clustered,
                                    vapply(fits, function(f)
                                      if (is.null(f$group)) "" else
                                        sprintf(" + (1 | %s)", f$group), ""),
                                    ""))
    out <- data.frame(Model = labels, Df = as.integer(df), logLik = ll,
                      "Test df" = ddf, "LR stat." = stat, "Pr(>Chi)" = p,
                      check.names = FALSE)
    if (any(mixture))
      attr(out, "mixture") <- which(mixture)
  }
  mixed <- !is.null(attr(out, "mixture"))
  rownames(out) <- out$Model
  out$Model <- NULL
  heading <- "Likelihood-ratio tests of pg_regress fits (chi-square)\n"
  if (mixed)
    heading <- paste0(heading, "Adding the random intercepts: Pr(>Chi) from the 50:50 mixture of chi-square(2) and chi-square(3), Sigma = 0 being on its boundary\n")
  structure(out, heading = heading, class = c("anova", "data.frame"))
}

# The chi-square upper tail of each likelihood-ratio statistic on its df,
# from the toolkit, so that the p-values are the tool's and Python's bit for
# bit; NA where there is no test (no statistic, or no coefficient between
# the two models).
pg_lr_p <- function(statistic, df) {
  p <- rep(NA_real_, length(statistic))
  tested <- !is.na(statistic) & !is.na(df) & df > 0
  if (any(tested))
    p[tested] <- pg_call(C_pg_chi_square_upper_tail, as.double(statistic[tested]),
                         as.double(df[tested]))
  p
}

pg_formula_label <- function(fit) {
  paste(trimws(deparse(stats::formula(fit$terms), width.cutoff = 500L)), collapse = " ")
}

# Each term of the formula dropped in turn (those whose removal keeps the
# model's marginality, as drop1 for glm), refitted on the same individuals:
# the coefficients lost (three per design column, one per cell), the
# deviance (-2 log-likelihood), AIC, and with test = "Chisq" the
# likelihood-ratio test.
drop1.pg_regfit <- function(object, scope, test = c("none", "Chisq", "LRT"), k = 2,
                            ...) {
  pg_refuse_dots(...)
  test <- match.arg(test)
  labels <- attr(object$terms, "term.labels")
  scope <- if (missing(scope)) stats::drop.scope(object$terms)
           else if (inherits(scope, "formula")) attr(stats::terms(scope), "term.labels")
           else scope
  unknown <- setdiff(scope, labels)
  if (!is.character(scope) || length(unknown))
    pg_stop(sprintf("scope must name terms of the model among %s, not %s",
                    paste(labels, collapse = ", "), paste(unknown, collapse = ", ")),
            2L, sys.call())
  assign <- attr(object$x, "assign")
  s <- pg_checked_handle(object$screening, object$max_pool_size)
  on.exit(.Call(C_pg_screening_free, s))
  options <- object$options
  options$profile <- 0L
  if (!is.null(options$check_nagq)) options$check_nagq <- 0L
  refit <- vapply(scope, function(term) {
    keep <- assign != match(term, labels)
    if (!any(keep))
      pg_stop(sprintf("dropping %s leaves no column to fit", term), 2L)
    x <- object$x[, keep, drop = FALSE]
    raw <- pg_r_text(pg_call(C_pg_regress, s, x, colnames(x), options,
                             object$clusters), c("note", "table"))
    pg_warn_lines(raw$note)
    c(3 * sum(!keep), raw$loglik)
  }, numeric(2))
  df <- c(NA, refit[1L, ])
  loglik <- c(object$loglik, refit[2L, ])
  params <- object$df - c(0, refit[1L, ])
  out <- data.frame(Df = df, Deviance = -2 * loglik, AIC = -2 * loglik + k * params,
                    row.names = c("<none>", scope), check.names = FALSE)
  if (test != "none") {
    out$LRT <- c(NA, pmax(0, 2 * (object$loglik - refit[2L, ])))
    out[["Pr(>Chi)"]] <- pg_lr_p(out$LRT, out$Df)
  }
  structure(out, heading = c("Single term deletions\n",
                             paste("Model:", pg_formula_label(object))),
            class = c("anova", "data.frame"))
}

# The fitted cells (type "cell"), trait probabilities ("trait") or, for the
# fit's own individuals, the exact posterior given the covariates and the
# outcomes ("posterior"); with se.fit, as predict.glm, a list of fit and
# se.fit, the cells' and traits' delta-method standard errors from the
# coefficients' covariance.
predict.pg_regfit <- function(object, newdata, type = c("cell", "trait", "posterior"),
                              se.fit = FALSE, ...) {
  pg_refuse_dots(...)
  type <- match.arg(type)
  if (!is.logical(se.fit) || length(se.fit) != 1L || is.na(se.fit))
    pg_stop("se.fit must be TRUE or FALSE", 2L, sys.call())
  columns <- switch(type, cell = 1:4, trait = 5:6, posterior = 1:6)
  if (se.fit && type == "posterior")
    pg_stop("se.fit is for the fitted cells and traits: the posterior given the outcomes has no delta-method standard error here",
            2L, sys.call())
  if (missing(newdata) || is.null(newdata)) {
    rows <- if (type == "posterior") object$posterior else object$fitted
    if (!nrow(rows))
      pg_stop("the fit kept no rows of its individuals", 2L, sys.call())
    fit <- rows[, columns, drop = FALSE]
    if (!se.fit) return(fit)
    x <- object$x
  } else {
    if (type == "posterior")
      pg_stop("the posterior needs the outcomes: it is for the fit's own individuals (no newdata)",
              2L, sys.call())
    tt <- stats::delete.response(object$terms)
    mf <- stats::model.frame(tt, newdata, na.action = stats::na.pass,
                             xlev = object$xlevels)
    x <- stats::model.matrix(tt, mf, contrasts.arg = object$contrasts)
    storage.mode(x) <- "double"
    if (!identical(colnames(x), object$design_terms))
      pg_stop(sprintf("newdata gives the columns %s, but the fit has %s",
                      paste(colnames(x), collapse = ", "),
                      paste(object$design_terms, collapse = ", ")), 1L, sys.call())
    fit <- pg_call(C_pg_regress_cells, x, unname(object$coefficients))
    dimnames(fit) <- list(rownames(newdata), pg_regress_rows)
    fit <- fit[, columns, drop = FALSE]
    if (!se.fit) return(fit)
  }
  se <- pg_call(C_pg_regress_cells_se, x, unname(object$coefficients),
                unname(object$vcov))
  dimnames(se) <- list(rownames(fit), pg_regress_rows)
  list(fit = fit, se.fit = se[, columns, drop = FALSE])
}

tidy.pg_regfit <- function(x, conf.int = TRUE, conf.level = 0.95,
                           conf.method = c("wald", "profile"),
                           exponentiate = FALSE, ...) {
  pg_refuse_dots(...)
  conf.method <- match.arg(conf.method)
  p <- length(x$design_terms)
  out <- data.frame(cell = rep(pg_regress_cells, each = p),
                    term = rep(x$design_terms, 3L),
                    estimate = unname(x$coefficients),
                    std.error = unname(x$se), statistic = unname(x$z),
                    p.value = unname(x$p), stringsAsFactors = FALSE)
  if (conf.int) {
    ci <- confint(x, level = conf.level, method = conf.method)
    out$conf.low <- unname(ci[, 1L])
    out$conf.high <- unname(ci[, 2L])
  }
  if (exponentiate) {
    out$estimate <- exp(out$estimate)
    if (conf.int) {
      out$conf.low <- exp(out$conf.low)
      out$conf.high <- exp(out$conf.high)
    }
  }
  out
}

glance.pg_regfit <- function(x, ...) {
  pg_refuse_dots(...)
  lr <- if (is.null(x$lr_test)) c(statistic = NA, df = NA, p = NA) else x$lr_test
  data.frame(logLik = x$loglik, AIC = x$aic, BIC = x$bic,
             deviance = x$deviance, df = x$df, nobs = as.integer(x$nobs),
             lr.statistic = unname(lr["statistic"]), lr.df = unname(lr["df"]),
             lr.p.value = unname(lr["p"]), converged = x$converged,
             iterations = x$iterations)
}

# A screening drawn from the regression model: the design from `formula`
# and `data` (one row per individual), each cell's coefficients as the rows
# of a 3 x p matrix (cells 10, 01, 11) or a vector of 3p, cell by cell.
# With cluster_sizes (one size, clusters of it in turn, the last one what is
# left; or every cluster's, adding up to the rows), each cluster's random
# intercepts b_k ~ N(0, Sigma), sigma = c(sd1, sd2, cor), shift its log
# odds, pools are nested in clusters, and the cluster ("C1", ...) is the
# column `cluster`.
pg_simulate_regression <- function(formula, data, coefficients, pool_size,
                                   sens, spec, ..., seed = NULL, truth = FALSE,
                                   cluster_sizes = NULL, sigma = c(0, 0, 0)) {
  pg_dots(list(...), character())
  if (!inherits(formula, "formula") || length(formula) != 2L)
    pg_stop("formula must be one-sided, as ~ age + sex", 2L)
  x <- stats::model.matrix(formula, data)
  storage.mode(x) <- "double"
  if (nrow(x) != nrow(data))
    pg_stop("every row of data needs all its covariates (no NA)", 1L)
  beta <- if (is.matrix(coefficients)) as.vector(t(coefficients)) else coefficients
  if (!is.numeric(beta) || length(beta) != 3L * ncol(x))
    pg_stop(sprintf("coefficients must be 3 x %d: one row per cell 10, 01, 11 over the columns %s",
                    ncol(x), paste(colnames(x), collapse = ", ")), 2L)
  sizes <- NULL
  if (!is.null(cluster_sizes)) {
    if (!is.numeric(cluster_sizes) || !length(cluster_sizes) ||
        anyNA(cluster_sizes) || any(cluster_sizes < 1))
      pg_stop("cluster_sizes must be one size or every cluster's, each at least 1",
              2L)
    if (!is.numeric(sigma) || length(sigma) != 3L)
      pg_stop("sigma must be c(sd1, sd2, cor)", 2L)
    n <- nrow(x)
    sizes <- as.double(cluster_sizes)
    if (length(sizes) == 1L)
      sizes <- c(rep(sizes, n %/% sizes), if (n %% sizes) n %% sizes)
  } else if (!identical(as.double(sigma), c(0, 0, 0))) {
    pg_stop("sigma applies with cluster_sizes only", 2L)
  }
  if (is.null(seed)) seed <- pg_default_seed()
  s <- pg_call(C_pg_simulate_regression, x, as.double(beta), as.integer(pool_size),
               pg_pair(sens, "sens"), pg_pair(spec, "spec"), pg_seed_text(seed),
               sizes, as.double(sigma))
  on.exit(.Call(C_pg_screening_free, s))
  out <- pg_frame(pg_call(C_pg_screening_columns, s))
  if (truth) out <- pg_add_truth(out, s)
  if (!is.null(sizes))
    out$cluster <- rep(sprintf("C%d", seq_along(sizes)), times = sizes)
  cbind(out, data[, setdiff(names(data), names(out)), drop = FALSE])
}

# lme4's accessors of the random effects. The generics are the package's
# own, and the methods are registered on nlme's too (lme4 uses those) when
# it is loaded, so that ranef(fit) works either way.
ranef <- function(object, ...) UseMethod("ranef")
VarCorr <- function(x, sigma = 1, ...) UseMethod("VarCorr")

# Each cluster's conditional modes: as lme4 gives them, a list with one
# data frame for the grouping, a row per cluster and a column per random
# intercept (trait1, trait2), with their standard errors as attribute
# "se" (a data frame alike) when condVar.
ranef.pg_regfit <- function(object, condVar = TRUE, ...) {
  pg_refuse_dots(...)
  if (is.null(object$sigma))
    pg_stop("the fit has no random effects: give the cluster as (1 | clinic) in the formula",
            2L)
  effects <- object$cluster_effects
  if (isTRUE(condVar)) attr(effects, "se") <- object$cluster_se
  structure(stats::setNames(list(effects), object$group),
            class = "ranef.pg_regfit")
}

print.ranef.pg_regfit <- function(x, ...) {
  for (g in names(x)) {
    cat(sprintf("$%s\n", g))
    print(as.data.frame(unclass(x[[g]])), ...)
  }
  invisible(x)
}

# Sigma as lme4's VarCorr gives it: the covariance matrix of the random
# intercepts for the grouping, with attributes "stddev" and "correlation".
VarCorr.pg_regfit <- function(x, sigma = 1, ...) {
  pg_refuse_dots(...)
  if (is.null(x$sigma))
    pg_stop("the fit has no random effects: give the cluster as (1 | clinic) in the formula",
            2L)
  sd <- x$sigma$sd
  cor <- if (is.na(x$sigma$cor)) 0 else x$sigma$cor
  r <- matrix(c(1, cor, cor, 1), 2L, 2L,
              dimnames = list(names(sd), names(sd)))
  v <- outer(sd, sd) * r
  attr(v, "stddev") <- sd
  attr(v, "correlation") <- r
  structure(stats::setNames(list(v), x$group), class = "VarCorr.pg_regfit")
}

print.VarCorr.pg_regfit <- function(x, digits = max(3L, getOption("digits") - 2L),
                                    ...) {
  for (g in names(x)) {
    sd <- attr(x[[g]], "stddev")
    r <- attr(x[[g]], "correlation")
    out <- data.frame(Groups = c(g, ""), Name = names(sd),
                      "Std.Dev." = format(sd, digits = digits),
                      Corr = c("", format(r[2L, 1L], digits = 2L)),
                      check.names = FALSE)
    print(out, row.names = FALSE, right = FALSE)
  }
  invisible(x)
}
