# simulate.R - pg_simulate: a screening drawn from a model, as the tool's
# simulate command draws it.

pg_simulate <- function(n, pool_size, cellp, sens, spec, ..., seed = NULL,
                        truth = FALSE) {
  pg_dots(list(...), character())
  if (!is.numeric(n) || length(n) != 1L || !is.finite(n) || n != floor(n) || n < 0)
    pg_stop("n must be one whole number, 0 or more", 2L)
  if (!is.numeric(pool_size) || length(pool_size) != 1L || !is.finite(pool_size) ||
      pool_size != floor(pool_size) || abs(pool_size) > .Machine$integer.max)
    pg_stop("pool_size must be one whole number", 2L)
  if (is.null(seed)) seed <- pg_default_seed()
  seed <- pg_seed_text(seed)
  s <- pg_call(C_pg_simulate, n, as.integer(pool_size), pg_cells_arg(cellp, "cellp"),
               pg_pair(sens, "sens"), pg_pair(spec, "spec"), seed)
  on.exit(.Call(C_pg_screening_free, s))
  out <- pg_frame(pg_call(C_pg_screening_columns, s))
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
