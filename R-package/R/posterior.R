# posterior.R - pg_posterior: each individual's posterior probabilities, as
# a data frame that keeps what its plot needs through any row selection.

pg_posterior <- function(data, sens, spec, ..., cellp = NULL,
                         method = c("exact", "gibbs", "bayes"),
                         prior = NULL, estimate_accuracy = NULL,
                         stage_sens = NULL, stage_spec = NULL, dilution = NULL) {
  method <- match.arg(method)
  dots <- pg_dots(list(...), c(pg_posterior_options, "max_pool_size"))
  pg_refuse_gibbs_options(method, dots, pg_gibbs_posterior_options)
  max_pool_size <- if (is.null(dots$max_pool_size)) 1000 else dots$max_pool_size
  dots$max_pool_size <- NULL
  # The C options' fields of the posterior's --mcse and --max-sweeps.
  names(dots)[names(dots) == "mcse"] <- "mcse_target"
  names(dots)[names(dots) == "max_sweeps"] <- "posterior_max_sweeps"
  options <- pg_accuracy_options(pg_options(method, sens, spec, cellp, dots),
                                 method, prior, estimate_accuracy)
  options <- c(options, pg_pooled(stage_sens, stage_spec, dilution))
  s <- pg_checked_handle(data, max_pool_size)
  on.exit(.Call(C_pg_screening_free, s))
  raw <- pg_r_text(pg_call(C_pg_posterior, s, options), c("warning", "summary"))
  # Exactly the summary's warning lines, as the tool prints them.
  pg_warn_lines(raw$warning)
  screening <- pg_call(C_pg_screening_columns, s)
  probs <- c("p00", "p10", "p01", "p11", "p1", "p2")
  colnames(raw$prob) <- probs
  out <- data.frame(id = screening$id, pool = screening$pool, raw$prob,
                    stringsAsFactors = FALSE)
  if (!is.null(raw$mcse)) {
    colnames(raw$mcse) <- sub("^p", "se", probs)
    out <- cbind(out, raw$mcse)
  }
  # Each individual's test outcomes, by id, so that any selection or order
  # of the rows keeps them (ids are unique).
  if (!is.null(screening$pooltest1))
    attr(out, "pattern") <- stats::setNames(pg_pattern(screening), screening$id)
  attr(out, "cellp") <- stats::setNames(raw$cellp, pg_cells)
  attr(out, "summary") <- raw$summary
  attr(out, "method") <- method
  if (method != "exact") attr(out, "seed") <- options$seed
  if (!is.null(raw$bayes))
    attr(out, "bayes") <- list(parameters = pg_parameters_frame(raw$bayes),
                               draws = pg_draws_frame(raw$bayes))
  class(out) <- c("pg_posterior", "data.frame")
  out
}

pg_posterior_attributes <- c("pattern", "cellp", "summary", "method", "seed", "bayes")

# Rows and columns as for any data frame; the result stays a posterior, with
# its attributes, while it has the columns a posterior's plot reads.
`[.pg_posterior` <- function(x, ...) {
  out <- NextMethod()
  if (!is.data.frame(out) || !all(c("id", "p1", "p2") %in% names(out)))
    return(if (is.data.frame(out)) pg_plain_frame(out) else out)
  for (a in pg_posterior_attributes) attr(out, a) <- attr(x, a)
  class(out) <- c("pg_posterior", "data.frame")
  out
}

pg_plain_frame <- function(x) {
  for (a in pg_posterior_attributes) attr(x, a) <- NULL
  class(x) <- "data.frame"
  x
}

# Each individual's test outcomes as one label: the pool's two, then the
# own two, "-" where not retested; e.g. "10/10".
pg_pattern <- function(screening) {
  own <- function(x) ifelse(is.na(x), "-", x)
  paste0(screening$pooltest1, screening$pooltest2, "/",
         own(screening$indtest1), own(screening$indtest2))
}
