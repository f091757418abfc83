# plot.R - plots of a fit and of a posterior, in base graphics.

pg_quantity_labels <- c(p00 = "00: negative for both", p10 = "10: trait 1 only",
                        p01 = "01: trait 2 only", p11 = "11: both traits",
                        prev1 = "trait 1 prevalence", prev2 = "trait 2 prevalence")

# The six quantities, each in a panel of its own (they differ by orders of
# magnitude): the estimate, its Wald and, on the exact route, profile
# interval side by side, and the truth when given; one legend for all.
plot.pg_fit <- function(x, truth = NULL, level = 0.95, ...) {
  level <- pg_level(level)
  if (!is.null(truth)) {
    truth <- stats::setNames(pg_cells_arg(truth, "truth"), pg_cells)
    truth <- c(truth, prev1 = truth[["p10"]] + truth[["p11"]],
               prev2 = truth[["p01"]] + truth[["p11"]])
  }
  types <- c("wald", if (x$method == "exact") "profile")
  names(types) <- c("Wald", "profile")[seq_along(types)]
  quantities <- names(pg_quantity_labels)
  ci <- lapply(types, function(t) confint(x, quantities, level = level, method = t))
  est <- c(x$coefficients, x$prevalence)
  colours <- c(Wald = "black", profile = "steelblue")
  old <- graphics::par(mfrow = c(2L, 3L), mar = c(2, 4.5, 3, 1), oma = c(3, 0, 0, 0))
  on.exit(graphics::par(old))
  for (q in quantities) {
    ends <- vapply(ci, function(m) m[q, ], numeric(2))
    ylim <- range(c(ends, est[[q]], truth[q]), na.rm = TRUE)
    if (!all(is.finite(ylim))) ylim <- c(0, 1)
    at <- seq_along(types)
    graphics::plot(at, rep(est[[q]], length(at)), xlim = c(0.5, length(at) + 0.5),
                   ylim = ylim, pch = 19, xaxt = "n", xlab = "", ylab = "probability",
                   main = pg_quantity_labels[[q]], col = colours[names(types)], ...)
    graphics::segments(at, ends[1, ], at, ends[2, ], col = colours[names(types)], lwd = 2)
    graphics::axis(1, at = at, labels = names(types))
    if (!is.null(truth)) graphics::abline(h = truth[[q]], lty = 2, col = "firebrick")
  }
  pct <- format(100 * level, trim = TRUE, digits = 3)
  labels <- c(sprintf("estimate and %s%% Wald interval", pct),
              if (length(types) > 1L) sprintf("%s%% profile interval", pct),
              if (!is.null(truth)) "truth")
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::legend("bottom", legend = labels, horiz = TRUE, bty = "n",
                   lty = c(rep(1, length(types)), if (!is.null(truth)) 2),
                   lwd = c(rep(2, length(types)), if (!is.null(truth)) 1),
                   col = c(colours[names(types)], if (!is.null(truth)) "firebrick"))
  invisible(x)
}

# A regression fit: a panel per cell (10, 01, 11 against 00), each term's
# odds ratio exp(beta) and its interval on a log axis, 1 marked; the
# intercepts, the baseline odds on another scale, only when asked for.
plot.pg_regfit <- function(x, level = 0.95, method = c("wald", "profile"),
                           exponentiate = TRUE, intercept = FALSE, ...) {
  method <- match.arg(method)
  ci <- confint(x, level = level, method = method)
  terms <- x$design_terms
  shown <- if (isTRUE(intercept)) terms else setdiff(terms, "(Intercept)")
  if (!length(shown))
    pg_stop("the model has no term besides the intercept to plot; use intercept = TRUE",
            2L, sys.call())
  scale <- if (isTRUE(exponentiate)) exp else identity
  est <- scale(x$coefficients)
  ci <- scale(ci)
  at <- rev(seq_along(shown))
  drawn <- paste(rep(pg_regress_cells, each = length(shown)), shown, sep = ":")
  xlim <- range(c(ci[drawn, ], est[drawn], if (isTRUE(exponentiate)) 1 else 0),
                finite = TRUE)
  old <- graphics::par(mfrow = c(1L, 3L), mar = c(4.5, 1, 3, 1),
                       oma = c(0, max(nchar(shown)) * 0.6 + 1.5, 0, 0))
  on.exit(graphics::par(old))
  pct <- format(100 * level, trim = TRUE, digits = 3)
  for (cell in pg_regress_cells) {
    k <- paste(cell, shown, sep = ":")
    graphics::plot(est[k], at, xlim = xlim, ylim = c(0.5, length(shown) + 0.5),
                   log = if (isTRUE(exponentiate)) "x" else "", pch = 19, yaxt = "n",
                   ylab = "", xlab = sprintf("%s (%s%% %s interval)",
                                             if (isTRUE(exponentiate)) "odds ratio" else "coefficient",
                                             pct, if (method == "wald") "Wald" else "profile"),
                   main = sprintf("%s against 00 (%s)", cell, pg_cell_words[[cell]]), ...)
    graphics::segments(ci[k, 1L], at, ci[k, 2L], at, lwd = 2)
    graphics::abline(v = if (isTRUE(exponentiate)) 1 else 0, lty = 3)
    if (cell == pg_regress_cells[1L])
      graphics::axis(2, at = at, labels = shown, las = 1, outer = TRUE, tick = FALSE,
                     line = -0.5)
  }
  invisible(x)
}

# A Bayesian fit: each parameter's trace (a line per chain) and posterior
# density (chains pooled, the credible interval dashed), four parameters a
# page; or each parameter's posterior mean and credible interval beside the
# maximum-likelihood estimate and its Wald interval, a panel each, as the
# cells differ by orders of magnitude.
plot.pg_bayes <- function(x, which = c("trace", "density"), parm, level = 0.95,
                          method = c("equal-tailed", "hpd"), mle = NULL,
                          ask = NULL, ...) {
  which <- match.arg(which, c("trace", "density", "intervals"), several.ok = TRUE)
  level <- pg_level(level)
  method <- match.arg(method)
  parm <- pg_parm(parm, missing(parm), rownames(x$parameters))
  ci <- confint(x, parm, level = level, method = method)
  if ("intervals" %in% which) {
    if (length(which) > 1L)
      pg_stop('which = "intervals" is a figure of its own: give it alone', 2L, sys.call())
    pg_plot_beside_mle(x, parm, ci, pg_bayes_mle(x, mle), level, method, ...)
    return(invisible(x))
  }
  values <- pg_draw_values(x)
  chains <- x$draws$chain
  colours <- grDevices::hcl.colors(max(2L, x$chains), "Dark 3")[seq_len(x$chains)]
  per_page <- min(4L, length(parm))
  if (is.null(ask)) ask <- length(parm) > per_page && grDevices::dev.interactive()
  old <- graphics::par(mfrow = c(per_page, length(which)), mar = c(4, 4, 2.5, 1))
  on.exit(graphics::par(old))
  if (ask) {
    old_ask <- grDevices::devAskNewPage(TRUE)
    on.exit(grDevices::devAskNewPage(old_ask), add = TRUE)
  }
  for (q in parm) {
    v <- values[, q]
    if ("trace" %in% which) {
      graphics::plot(range(x$draws$iteration), range(v), type = "n", xlab = "iteration",
                     ylab = q, main = paste("Trace of", q), ...)
      for (c in seq_len(x$chains)) {
        k <- chains == c
        graphics::lines(x$draws$iteration[k], v[k], col = colours[c])
      }
    }
    if ("density" %in% which) {
      d <- stats::density(v, from = min(v), to = max(v))
      graphics::plot(d, xlab = q, main = paste("Posterior of", q), ...)
      graphics::abline(v = ci[q, ], lty = 2, col = "firebrick")
      graphics::abline(v = mean(v), lty = 3)
    }
  }
  invisible(x)
}

# The maximum-likelihood fit a Bayesian fit is drawn beside: the one given,
# or the exact MLE of the same screening, with the accuracies the posterior
# drew estimated and the others fixed as there.
pg_bayes_mle <- function(x, mle) {
  if (!is.null(mle)) {
    if (!inherits(mle, "pg_fit"))
      pg_stop("mle must be a fit of pg_estimate (method = \"exact\" or \"gibbs\")", 2L)
    return(mle)
  }
  tryCatch(
    pg_estimate(x$screening, x$sens, x$spec,
                estimate_accuracy = if (length(x$free)) x$free,
                max_pool_size = x$max_pool_size),
    pairgibbs_error = function(e)
      pg_stop(sprintf("the maximum-likelihood estimate to draw beside the posterior failed: %s; give one as mle = pg_estimate(...)",
                      conditionMessage(e)), 2L))
}

pg_plot_beside_mle <- function(x, parm, ci, mle, level, method, ...) {
  acc <- mle$accuracy
  est <- c(mle$coefficients, mle$prevalence, stats::setNames(acc$estimate, rownames(acc)))
  se <- c(mle$se, mle$prevalence_se, stats::setNames(acc$se, rownames(acc)))
  # An accuracy the MLE held fixed has no interval there.
  se[rownames(acc)[!acc$free]] <- NaN
  wald <- matrix(pg_call(C_pg_wald, unname(est[parm]), unname(se[parm]), level),
                 ncol = 2L, byrow = TRUE, dimnames = list(parm, NULL))
  mean <- coef(x)
  colours <- c("black", "steelblue")
  cols <- min(3L, length(parm))
  old <- graphics::par(mfrow = c(ceiling(length(parm) / cols), cols),
                       mar = c(2, 4.5, 3, 1), oma = c(3, 0, 0, 0))
  on.exit(graphics::par(old))
  for (q in parm) {
    ylim <- range(c(ci[q, ], wald[q, ], mean[[q]], est[[q]]), na.rm = TRUE)
    graphics::plot(1:2, c(mean[[q]], est[[q]]), xlim = c(0.5, 2.5), ylim = ylim,
                   pch = 19, col = colours, xaxt = "n", xlab = "", ylab = q,
                   main = if (q %in% names(pg_quantity_labels)) pg_quantity_labels[[q]] else q,
                   ...)
    graphics::segments(1:2, c(ci[q, 1L], wald[q, 1L]), 1:2, c(ci[q, 2L], wald[q, 2L]),
                       col = colours, lwd = 2)
    graphics::axis(1, at = 1:2, labels = c("posterior", "MLE"))
  }
  pct <- format(100 * level, trim = TRUE, digits = 3)
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::legend("bottom", horiz = TRUE, bty = "n", lty = 1, lwd = 2, col = colours,
                   legend = c(sprintf("posterior mean and %s%% %s interval", pct,
                                      if (method == "hpd") "HPD" else "equal-tailed"),
                              sprintf("MLE and %s%% Wald interval", pct)))
}

# Offsets in (-0.4, 0.4) that spread each group's points in the order of
# their values, so that none hides another and no random number is drawn.
pg_spread <- function(group, value) {
  offset <- numeric(length(group))
  for (members in split(seq_along(group), group)) {
    rank <- order(order(value[members]))
    offset[members] <- 0.8 * ((rank - 0.5) / length(members) - 0.5)
  }
  offset
}

# What the posterior's plot draws, a row per individual: its outcome
# pattern (by id, so any selection or order of rows keeps it; "unknown"
# where the posterior lost it), each trait's own outcome and probability.
pg_posterior_points <- function(x) {
  pattern <- unname(attr(x, "pattern")[x$id])
  if (is.null(pattern)) pattern <- rep(NA_character_, nrow(x))
  pattern[is.na(pattern)] <- "unknown"
  own <- function(trait) {
    o <- ifelse(pattern == "unknown", "?", substr(pattern, 3L + trait, 3L + trait))
    ifelse(o %in% c("-", "0", "1"), o, "?")
  }
  data.frame(id = x$id, pattern = pattern, own1 = own(1L), own2 = own(2L),
             p1 = x$p1, p2 = x$p2, stringsAsFactors = FALSE)
}

# Each trait's posterior probability, individuals grouped by their test
# outcomes and coloured by their own outcome of that trait; the legend sits
# below the panels, clear of the points.
plot.pg_posterior <- function(x, ...) {
  points <- pg_posterior_points(x)
  groups <- sort(unique(points$pattern))
  old <- graphics::par(mfrow = c(1L, 2L), mar = c(5, 4, 3, 1), oma = c(3, 0, 0, 0))
  on.exit(graphics::par(old))
  own_colour <- c("-" = "grey50", "0" = "steelblue", "1" = "firebrick", "?" = "black")
  group <- match(points$pattern, groups)
  for (trait in 1:2) {
    p <- points[[paste0("p", trait)]]
    own <- points[[paste0("own", trait)]]
    graphics::plot(group + pg_spread(group, p), p, xlim = c(0.5, length(groups) + 0.5),
                   ylim = c(0, 1), xaxt = "n", pch = 19, col = own_colour[own],
                   xlab = "", ylab = sprintf("P(trait %d positive)", trait),
                   main = sprintf("Trait %d", trait), ...)
    graphics::axis(1, at = seq_along(groups), labels = groups, las = 2)
  }
  shown <- intersect(names(own_colour), c(points$own1, points$own2))
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::legend("bottom", horiz = TRUE, bty = "n", pch = 19, col = own_colour[shown],
                   title = "outcomes: pool 1, pool 2 / own 1, own 2; own outcome of the trait:",
                   legend = c("-" = "not retested", "0" = "0", "1" = "1",
                              "?" = "unknown")[shown])
  invisible(x)
}
