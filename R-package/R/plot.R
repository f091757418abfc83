# plot.R - plots of a fit and of a posterior, in base graphics.

# Points and intervals of one cell or trait per panel, as cells differ by
# orders of magnitude.
plot.pg_fit <- function(x, truth = NULL, ...) {
  if (!is.null(truth)) truth <- stats::setNames(pg_cells_arg(truth, "truth"), pg_cells)
  routes <- list(Wald = x$ci_wald, profile = x$ci_profile)
  routes <- routes[!vapply(routes, is.null, logical(1))]
  old <- graphics::par(mfrow = c(1L, 4L), mar = c(3, 4, 3, 1), oma = c(4, 0, 0, 0))
  on.exit(graphics::par(old))
  colours <- c(Wald = "black", profile = "steelblue")
  for (cell in pg_cells) {
    ends <- vapply(routes, function(ci) ci[cell, ], numeric(2))
    ylim <- range(c(ends, x$coefficients[cell], truth[cell]), na.rm = TRUE)
    if (!all(is.finite(ylim))) ylim <- c(0, 1)
    graphics::plot(seq_along(routes), rep(x$coefficients[cell], length(routes)),
                   xlim = c(0.5, length(routes) + 0.5), ylim = ylim, pch = 19,
                   xaxt = "n", xlab = "", ylab = "probability", main = cell,
                   col = colours[names(routes)], ...)
    graphics::axis(1, at = seq_along(routes), labels = names(routes))
    graphics::segments(seq_along(routes), ends[1, ], seq_along(routes), ends[2, ],
                       col = colours[names(routes)], lwd = 2)
    if (!is.null(truth)) graphics::abline(h = truth[cell], lty = 2, col = "firebrick")
  }
  labels <- c("estimate and 95% interval    ", if (!is.null(truth)) "truth")
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::legend("bottom", legend = labels, horiz = TRUE, bty = "n",
                   lty = c(1, if (!is.null(truth)) 2), pch = c(19, NA),
                   col = c("black", if (!is.null(truth)) "firebrick"))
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

# Each trait's posterior probability, individuals grouped by their test
# outcomes and coloured by their own outcome of that trait; the legend sits
# below the panels, clear of the points.
plot.pg_posterior <- function(x, ...) {
  pattern <- attr(x, "pattern")
  if (is.null(pattern)) pattern <- rep("all", nrow(x))
  groups <- sort(unique(pattern))
  old <- graphics::par(mfrow = c(1L, 2L), mar = c(5, 4, 3, 1), oma = c(3, 0, 0, 0))
  on.exit(graphics::par(old))
  own_colour <- c("-" = "grey50", "0" = "steelblue", "1" = "firebrick")
  for (trait in 1:2) {
    p <- x[[paste0("p", trait)]]
    group <- match(pattern, groups)
    own <- substr(pattern, 3L + trait, 3L + trait)
    graphics::plot(group + pg_spread(group, p), p, xlim = c(0.5, length(groups) + 0.5),
                   ylim = c(0, 1), xaxt = "n", pch = 19, col = own_colour[own],
                   xlab = "", ylab = sprintf("P(trait %d positive)", trait),
                   main = sprintf("Trait %d", trait), ...)
    graphics::axis(1, at = seq_along(groups), labels = groups, las = 2)
  }
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::legend("bottom", horiz = TRUE, bty = "n", pch = 19, col = own_colour,
                   title = "outcomes: pool 1, pool 2 / own 1, own 2; own outcome of the trait:",
                   legend = c("not retested", "0", "1"))
  invisible(x)
}
