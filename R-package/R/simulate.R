# simulate.R - pg_simulate: a screening drawn from a model, as the tool's
# simulate command draws it.

pg_simulate <- function(n, pool_size, cellp, sens, spec, ..., seed = NULL,
                        truth = FALSE,
                        protocol = c("two-stage", "hierarchical", "array"),
                        pool_sizes = c(16, 4, 1), array = c(8, 8),
                        stage_sens = NULL, stage_spec = NULL, dilution = NULL) {
  pg_dots(list(...), character())
  protocol <- match.arg(protocol)
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n != floor(n) || n < 0)
    pg_stop("n must be one whole number, 0 or more", 2L)
  whole <- function(x, name, k) {
    if (!is.numeric(x) || length(x) != k || any(!is.finite(x)) ||
        any(x != floor(x)) || any(abs(x) > .Machine$integer.max))
      pg_stop(sprintf("%s must be %s", name,
                      if (k == 1L) "one whole number" else sprintf("%d whole numbers", k)),
              2L)
    as.integer(x)
  }
  if (protocol == "two-stage") pool_size <- whole(pool_size, "pool_size", 1L)
  else if (!missing(pool_size))
    pg_stop(sprintf("pool_size applies to the two-stage protocol; protocol = \"%s\" takes %s",
                    protocol, if (protocol == "array") "array" else "pool_sizes"), 2L)
  if (is.null(seed)) seed <- pg_default_seed()
  seed <- pg_seed_text(seed)
  pooled <- pg_pooled(stage_sens, stage_spec, dilution)
  if (protocol == "two-stage" && !length(pooled)) {
    s <- pg_call(C_pg_simulate, n, pool_size, pg_cells_arg(cellp, "cellp"),
                 pg_pair(sens, "sens"), pg_pair(spec, "spec"), seed)
  } else {
    o <- c(list(protocol = match(protocol, c("two-stage", "hierarchical", "array")) - 1L,
                n = as.double(n), cellp = pg_cells_arg(cellp, "cellp"),
                sens = pg_pair(sens, "sens"), spec = pg_pair(spec, "spec"),
                seed = seed), pooled)
    if (protocol == "two-stage") o$pool_size <- pool_size
    if (protocol == "hierarchical")
      o$pool_sizes <- whole(pool_sizes, "pool_sizes", length(pool_sizes))
    if (protocol == "array") {
      shape <- whole(array, "array", 2L)
      o$rows <- shape[1L]
      o$cols <- shape[2L]
    }
    s <- pg_call(C_pg_simulate_protocol, o)
  }
  on.exit(.Call(C_pg_screening_free, s))
  out <- if (protocol == "two-stage") pg_frame(pg_call(C_pg_screening_columns, s))
         else pg_csv_frame(pg_call(C_pg_screening_layout, s)$csv)
  if (truth) out <- pg_add_truth(out, s)
  attr(out, "seed") <- seed
  out
}

# As the tool's truth file: the cell as text ("s00" reads back as text, "00"
# as the number 0) and each trait's status.
pg_add_truth <- function(out, s) {
  cell <- pg_call(C_pg_screening_truth, s)
  out$cell <- c("s00", "s10", "s01", "s11")[cell + 1L]
  out$stat1 <- cell %% 2L
  out$stat2 <- cell %/% 2L
  out
}
