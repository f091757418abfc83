# plot.R - plots of a fit and of a posterior, in base graphics.

pg_quantity_labels <- c(p00 = "00: negative for both", p10 = "10: trait 1 only",
                        p01 = "01: trait 2 only", p11 = "11: both traits",
                        p1 = "trait 1 prevalence", p2 = "trait 2 prevalence")

# The six quantities, each in a panel of its own (they differ by orders of
# magnitude): the estimate, its Wald and, on the exact route, profile
# interval side by side, and the truth when given; one legend for all.
plot.pg_fit <- function(x, truth = NULL, level = 0.95, ...) {
  if (!is.null(truth)) {
    truth <- stats::setNames(pg_cells_arg(truth, "truth"), pg_cells)
    truth <- c(truth, p1 = truth[["p10"]] + truth[["p11"]],
               p2 = truth[["p01"]] + truth[["p11"]])
  }
  types <- c("wald", if (x$method == "exact") "profile")
  names(types) <- c("Wald", "profile")[seq_along(types)]
  quantities <- names(pg_quantity_labels)
  ci <- lapply(types, function(t) confint(x, quantities, level = level, type = t))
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
