# design.R - pg_design: planning a screening, the two-stage protocol's
# exact operating characteristics by pool size, or every configuration of
# every protocol compared, as the tool's design command gives them; and
# their print and plot methods.

pg_design <- function(cellp, sens, spec, ..., newdata = NULL, pool_size = 1:30,
                      pool_cost = 1, individual_cost = 1, min_sensitivity = NULL,
                      max_pool_size = 1000, protocol = NULL, max_size = 32,
                      stage_sens = NULL, stage_spec = NULL, dilution = NULL) {
  pg_dots(list(...), character())
  if (!missing(cellp) && inherits(cellp, "pg_regfit")) {
    # pg_design(fit, newdata): the data frame comes second, where sens is.
    if (!missing(sens) && is.data.frame(sens)) {
      if (!is.null(newdata)) pg_stop("newdata is given twice", 2L)
      newdata <- sens
      sens <- NULL
    }
    for (name in c("pool_size", "min_sensitivity", "max_pool_size", "protocol"))
      if (!eval(call("missing", as.name(name))))
        pg_stop(sprintf("%s does not apply with a regression fit, whose pools of 1 to max_size are formed by risk",
                        name), 2L)
    return(pg_risk_pools(cellp, newdata, if (!missing(sens)) sens,
                         if (!missing(spec)) spec, max_size, pool_cost,
                         individual_cost, pg_pooled(stage_sens, stage_spec, dilution)))
  }
  if (!is.null(newdata))
    pg_stop("newdata goes with a regression fit of pg_regress, whose individuals' cells it gives: pg_design(fit, newdata)",
            2L)
  model <- pg_design_model(cellp, if (!missing(sens)) sens,
                           if (!missing(spec)) spec)
  level <- NA_real_  # the C API's "no level"
  if (!is.null(min_sensitivity)) {
    if (length(min_sensitivity) == 1L && is.na(min_sensitivity))
      pg_stop("min_sensitivity must be a probability in [0, 1], not NA", 2L)
    level <- pg_number(min_sensitivity, "min_sensitivity")
  }
  more <- pg_pooled(stage_sens, stage_spec, dilution)
  protocols <- NULL
  if (!is.null(protocol)) {
    if (!missing(pool_size) || !missing(max_pool_size))
      pg_stop("pool_size and max_pool_size apply to the two-stage table; with protocol, max_size sets the largest group compared", 2L)
    if (!is.character(protocol) || !length(protocol) || anyNA(protocol))
      pg_stop('protocol must be "all" or names of two-stage, hierarchical, array and individual', 2L)
    protocols <- if (identical(protocol, "all"))
      c("two-stage", "hierarchical", "array", "individual") else protocol
    more$protocols <- paste(protocol, collapse = ",")
    more$nprotocols <- length(protocols)
    more$max_size <- pg_whole_size(max_size, "max_size")
    pool_size <- 1L
  } else if (!missing(max_size)) {
    pg_stop("max_size applies with protocol; the two-stage table takes pool_size", 2L)
  }
  limit <- pg_max_pool_size(max_pool_size)
  raw <- pg_call(C_pg_design, model$cellp, model$sens, model$spec,
                 pg_pool_sizes(pool_size, limit),
                 c(pg_number(pool_cost, "pool_cost"),
                   pg_number(individual_cost, "individual_cost")),
                 level, limit, more)
  values <- raw$values
  values[is.nan(values)] <- NA_real_  # a ratio that does not exist
  out <- as.data.frame(values)
  names(out) <- raw$names
  out$pool_size <- as.integer(out$pool_size)
  if (!is.null(protocols))
    return(pg_design_comparison(out, raw, protocols, level, model))
  none <- function(k) if (k == 0L) NA_integer_ else k
  structure(out,
            class = c("pg_design", "data.frame"),
            best_pool_size = raw$choice[1L],
            min_sensitivity = if (!is.na(level)) list(
              level = level,
              smallest_pool_size = c(none(raw$choice[2L]), none(raw$choice[3L])),
              smallest_pool_size_both = none(raw$choice[4L]),
              best_pool_size = none(raw$choice[5L])),
            model = model, table = raw$table)
}

# Every configuration: its protocol and sizes ("16,4,1", "10x10"), the
# largest group it tests, its tests (pooled and own) and figures, and
# whether it is within 2% of its protocol's best; the best rows as
# attributes.
pg_design_comparison <- function(values, raw, protocols, level, model) {
  out <- data.frame(protocol = raw$protocol, configuration = raw$configuration,
                    largest_pool = values$pool_size,
                    tests_per_individual = values$tests_per_individual,
                    cost_per_individual = values$cost_per_individual,
                    pooled_tests = raw$pooled_tests, own_tests = raw$own_tests,
                    values[, -(1:4)], near_best = raw$near,
                    stringsAsFactors = FALSE)
  structure(out, class = c("pg_design", "data.frame"),
            best = raw$best[1L],
            best_by_protocol = stats::setNames(raw$best[-1L], protocols),
            min_sensitivity = if (!is.na(level)) level,
            model = model, table = raw$table)
}

# The model from four cell probabilities, from a fit of pg_estimate (a
# Bayesian one at its posterior means), or from the file of an estimate
# --json; sens and spec given replace a fit's.
pg_design_model <- function(cellp, sens, spec) {
  if (inherits(cellp, "pg_fit")) {
    model <- list(cellp = unname(coef(cellp)), sens = unname(cellp$sens),
                  spec = unname(cellp$spec))
  } else if (inherits(cellp, "pg_bayes")) {
    model <- list(cellp = unname(coef(cellp)[pg_cells]), sens = unname(cellp$sens),
                  spec = unname(cellp$spec))
  } else if (is.character(cellp) && length(cellp) == 1L) {
    model <- pg_call(C_pg_design_model_from_fit, path.expand(cellp))
  } else {
    if (!is.numeric(cellp) || length(cellp) != 4L)
      pg_stop("cellp must be four cell probabilities (p00, p10, p01, p11), a fit of pg_estimate, or the path of an estimate --json file",
              2L)
    return(list(cellp = pg_cells_arg(cellp, "cellp"), sens = pg_pair(sens, "sens"),
                spec = pg_pair(spec, "spec")))
  }
  if (!is.null(sens)) model$sens <- pg_pair(sens, "sens")
  if (!is.null(spec)) model$spec <- pg_pair(spec, "spec")
  model
}

# pg_design(fit, newdata): each individual's cells from the fit, then the
# pools formed by risk and random pools of the best common size through the
# toolkit. Two rows of figures; the assignment, the tool's table and JSON as
# attributes.
pg_risk_pools <- function(fit, newdata, sens, spec, max_size, pool_cost,
                          individual_cost, pooled) {
  if (is.null(newdata))
    pg_stop("a regression fit needs newdata: the covariates of the individuals to pool, pg_design(fit, newdata)",
            2L)
  if (!is.data.frame(newdata))
    pg_stop("newdata must be a data frame of the fit's covariates, one row per individual",
            2L)
  needed <- all.vars(stats::delete.response(fit$terms))
  missing_columns <- setdiff(needed, names(newdata))
  if (length(missing_columns))
    pg_stop(sprintf("newdata lacks the column %s; the fit's covariates are %s",
                    missing_columns[1L], paste(needed, collapse = ", ")), 1L)
  cells <- stats::predict(fit, newdata, type = "cell")
  storage.mode(cells) <- "double"
  raw <- pg_call(C_pg_risk_pools, unname(cells),
                 if (is.null(sens)) fit$sens else pg_pair(sens, "sens"),
                 if (is.null(spec)) fit$spec else pg_pair(spec, "spec"),
                 c(pg_number(pool_cost, "pool_cost"),
                   pg_number(individual_cost, "individual_cost")),
                 pg_whole_size(max_size, "max_size"), pooled)
  values <- raw$values
  values[is.nan(values)] <- NA_real_
  figures <- as.data.frame(values)
  names(figures) <- raw$names
  out <- data.frame(pool_size = as.integer(figures$pool_size),
                    tests_per_individual = figures$tests_per_individual,
                    cost_per_individual = figures$cost_per_individual,
                    pooled_tests = raw$pooled_tests, own_tests = raw$own_tests,
                    figures[, -(1:4)], row.names = c("risk-based", "random"))
  ids <- if ("id" %in% names(newdata)) as.character(newdata$id) else
    rownames(newdata)
  assignment <- data.frame(id = ids[raw$row], pool = paste0("P", raw$pool),
                           pool_size = raw$size, risk = raw$risk,
                           stringsAsFactors = FALSE)
  structure(out, class = c("pg_risk_pools", "data.frame"),
            assignment = assignment, common_size = out$pool_size[2L],
            model = list(sens = if (is.null(sens)) fit$sens else sens,
                         spec = if (is.null(spec)) fit$spec else spec),
            table = raw$table, json = raw$json)
}

# The tool's table: the strata and both rows, in words.
print.pg_risk_pools <- function(x, ...) {
  pg_cat_lines(attr(x, "table"))
  invisible(x)
}

pg_number <- function(x, name) {
  if (!is.numeric(x) || length(x) != 1L)
    pg_stop(sprintf("%s must be one number", name), 2L)
  as.double(x)
}

# A group size as --max-size takes it: a whole number from 1 to 1000 (the
# toolkit says so).
pg_whole_size <- function(x, name) {
  x <- pg_number(x, name)
  if (!is.finite(x) || x != floor(x) || abs(x) > .Machine$integer.max)
    pg_stop(sprintf("%s must be a whole number", name), 2L)
  as.integer(x)
}

# As the tool's --max-pool-size: a whole number, at least 1.
pg_max_pool_size <- function(x) {
  x <- pg_number(x, "max_pool_size")
  if (!is.finite(x) || x != floor(x) || x < 1 || x > 2^53)
    pg_stop("max_pool_size must be a whole number, at least 1", 2L)
  x
}

# Whole numbers that fit the C API's 32 bits; their range the toolkit
# checks, with its messages. Checked before a copy of them is made, as
# 1:1e9 takes no memory until it is: more sizes than the limit cannot all be
# distinct and within it, so the first limit + 1 show the fault; and the
# toolkit checks what the rest would need.
pg_pool_sizes <- function(x, limit) {
  if (!is.numeric(x))
    pg_stop("pool_size must be whole numbers, such as 1:30", 2L)
  if (length(x) > limit) x <- x[seq_len(limit + 1)]
  largest <- suppressWarnings(max(x))
  if (length(x) && is.finite(largest) && largest >= 1 && largest <= limit)
    pg_call(C_pg_design_check_size, length(x), largest, limit)
  if (anyNA(x) || any(x != floor(x)) || any(abs(x) > .Machine$integer.max))
    pg_stop("pool_size must be whole numbers, such as 1:30", 2L)
  as.integer(x)
}

# The data frame, then the choice in the tool's words; a comparison of
# protocols, with a row per configuration, as the tool's table of the best
# of each.
print.pg_design <- function(x, ...) {
  table <- attr(x, "table")
  if ("protocol" %in% names(x)) {
    if (!is.null(table)) pg_cat_lines(sub("(?s)^.*?\n\n", "", table, perl = TRUE))
    cat(sprintf("(%d configurations; the data frame holds every one)\n", nrow(x)))
    return(invisible(x))
  }
  print.data.frame(x, ...)
  if (!is.null(table)) pg_cat_lines(sub("(?s)^.*\n\n", "", table, perl = TRUE))
  invisible(x)
}

# Tests per individual against pool size (individual testing at 1, the
# cheapest size marked), then each trait's pooling sensitivity (with the
# level asked for) and specificity. A comparison of protocols: per
# protocol, its best configuration at each largest group size.
plot.pg_design <- function(x, ...) {
  if ("protocol" %in% names(x)) return(pg_plot_comparison(x, ...))
  best <- attr(x, "best_pool_size")
  level <- attr(x, "min_sensitivity")$level
  d <- x[order(x$pool_size), , drop = FALSE]
  k <- d$pool_size
  old <- graphics::par(mfrow = c(1L, 3L), mar = c(4, 4, 3, 1), oma = c(3, 0, 0, 0))
  on.exit(graphics::par(old))
  graphics::plot(k, d$tests_per_individual, type = "b", pch = 19,
                 ylim = c(0, max(1, d$tests_per_individual)), xlab = "pool size",
                 ylab = "expected tests per individual", main = "Tests per individual", ...)
  graphics::abline(h = 1, lty = 3)
  if (!is.null(best) && best %in% k)
    graphics::points(best, d$tests_per_individual[k == best], cex = 2.5,
                     col = "firebrick")
  colours <- c("black", "steelblue")
  for (figure in c("sensitivity", "specificity")) {
    y <- cbind(d[[paste0(figure, 1L)]], d[[paste0(figure, 2L)]])
    shown <- c(y, if (figure == "sensitivity") level)
    shown <- shown[is.finite(shown)]
    ylim <- if (length(shown)) range(shown) else c(0, 1)
    graphics::matplot(k, y, type = "b", pch = c(19, 17), lty = 1, col = colours,
                      ylim = ylim, xlab = "pool size", ylab = figure,
                      main = paste("Pooling", figure))
    if (figure == "sensitivity" && !is.null(level))
      graphics::abline(h = level, lty = 2, col = "firebrick")
  }
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::legend("bottom", legend = c("trait 1", "trait 2"), horiz = TRUE,
                   bty = "n", pch = c(19, 17), lty = 1, col = colours)
  invisible(x)
}

# Tests per individual and each trait's sensitivity against the largest
# group tested, one line per protocol through its cheapest configuration
# at each size; the best of all ringed.
pg_plot_comparison <- function(x, ...) {
  protocols <- unique(x$protocol)
  colours <- c("two-stage" = "black", hierarchical = "firebrick",
               array = "steelblue", individual = "darkgreen")
  colours <- colours[protocols]
  colours[is.na(colours)] <- "grey40"
  # Per protocol and largest group: the cheapest row.
  pick <- do.call(rbind, lapply(split(seq_len(nrow(x)),
                                      list(x$protocol, x$largest_pool), drop = TRUE),
                                function(i) x[i[which.min(x$cost_per_individual[i])], ]))
  pick <- pick[order(pick$protocol, pick$largest_pool), ]
  old <- graphics::par(mfrow = c(1L, 3L), mar = c(4, 4, 3, 1), oma = c(3, 0, 0, 0))
  on.exit(graphics::par(old))
  panel <- function(y, ylab, main, ylim) {
    graphics::plot(NA, xlim = range(x$largest_pool), ylim = ylim,
                   xlab = "largest group tested", ylab = ylab, main = main, ...)
    for (p in protocols) {
      d <- pick[pick$protocol == p, ]
      graphics::lines(d$largest_pool, d[[y]], type = "b", pch = 19, cex = 0.6,
                      col = colours[[p]])
    }
  }
  panel("tests_per_individual", "expected tests per individual",
        "Tests per individual", c(0, max(1, pick$tests_per_individual)))
  graphics::abline(h = 1, lty = 3)
  best <- attr(x, "best")
  if (!is.na(best))
    graphics::points(x$largest_pool[best], x$tests_per_individual[best],
                     cex = 2.5, col = "darkorange")
  for (t in 1:2) {
    y <- paste0("sensitivity", t)
    shown <- c(pick[[y]], attr(x, "min_sensitivity"))
    shown <- shown[is.finite(shown)]
    panel(y, "sensitivity", paste("Sensitivity, trait", t),
          if (length(shown)) range(shown) else c(0, 1))
    if (!is.null(attr(x, "min_sensitivity")))
      graphics::abline(h = attr(x, "min_sensitivity"), lty = 2, col = "firebrick")
  }
  graphics::par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  graphics::plot.new()
  graphics::legend("bottom", legend = protocols, horiz = TRUE, bty = "n",
                   pch = 19, lty = 1, col = unname(colours))
  invisible(x)
}
