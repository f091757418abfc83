# pairgibbs.R - the two sampler libraries used from R through .C: posterior
# probabilities of every individual's status pair, maximum-likelihood cell
# probabilities with Louis-method standard errors, and a plot.
#
# As a script:
#   Rscript pairgibbs.R DATA.csv [sens=0.95,0.95] [spec=0.98,0.98]
#                       [seed=1] [plot=posterior.png]
# DATA.csv has the columns id, pool, pooltest1, pooltest2, indtest1 and
# indtest2 (the own outcomes empty where the pool was not retested), as
# `pairgibbs simulate` writes them. Set PAIRGIBBS_LIBDIR to the directory of
# libpairtally.so.0 and libpairscore.so.0 (an installed prefix's lib/), or
# leave it unset to use the system's library search.
#
# Sourced, it defines the pg_* functions and runs nothing.

# Cells, in the samplers' order (trait 1 varies fastest).
pg_cells <- c("00", "10", "01", "11")

# Loads both libraries and returns their entry points as native symbols.
# dyn.load wants a path, so the directory is PAIRGIBBS_LIBDIR or else the
# first of LD_LIBRARY_PATH, /usr/local/lib and /usr/lib that has them.
pg_load <- function(libdir = Sys.getenv("PAIRGIBBS_LIBDIR")) {
  if (!nzchar(libdir)) {
    dirs <- c(strsplit(Sys.getenv("LD_LIBRARY_PATH"), ":")[[1]],
              "/usr/local/lib", "/usr/lib")
    found <- dirs[file.exists(file.path(dirs, "libpairtally.so.0"))]
    if (!length(found)) stop("libpairtally.so.0 not found: set PAIRGIBBS_LIBDIR")
    libdir <- found[1]
  }
  entry <- function(name) {
    dll <- dyn.load(file.path(libdir, paste0("lib", name, ".so.0")))
    getNativeSymbolInfo(paste0(name, "_"), dll)
  }
  list(tally = entry("pairtally"), score = entry("pairscore"))
}

# Reads the screening CSV; own outcomes of rows that were not retested are 0.
pg_read_screening <- function(file) {
  d <- read.csv(file, colClasses = "character", strip.white = TRUE)
  need <- c("id", "pool", "pooltest1", "pooltest2", "indtest1", "indtest2")
  missing <- setdiff(need, names(d))
  if (length(missing)) stop("missing columns: ", paste(missing, collapse = ", "))
  outcome <- function(x) { x <- as.integer(x); x[is.na(x)] <- 0L; x }
  data.frame(id = d$id, pool = d$pool,
             pooltest1 = outcome(d$pooltest1), pooltest2 = outcome(d$pooltest2),
             indtest1 = outcome(d$indtest1), indtest2 = outcome(d$indtest2))
}

# The testing-data matrix: one row per individual, the starting statuses,
# the four outcomes, the pool size and the row numbers of every pool member.
# The chain starts from the own outcomes of the retested individuals (0
# elsewhere): a start that contradicts the outcomes can be a state that
# perfect tests never leave.
pg_tdata <- function(d) {
  n <- nrow(d)
  members <- split(seq_len(n), factor(d$pool, levels = unique(d$pool)))
  td <- matrix(0L, n, 7L + max(lengths(members)))
  td[, 3:6] <- as.matrix(d[, c("pooltest1", "pooltest2", "indtest1", "indtest2")])
  td[, 1:2] <- td[, 5:6] * (td[, 3] + td[, 4] > 0)
  for (m in members) {
    td[m, 7L] <- length(m)
    td[m, 7L + seq_along(m)] <- matrix(m, length(m), length(m), byrow = TRUE)
  }
  storage.mode(td) <- "integer"
  td
}

# Sweeps per library call, so that one call's uniforms stay near 2^20 doubles.
pg_chunk <- function(nind, max_unif = 2^20) max(1L, as.integer(max_unif %/% nind))

# Runs `niter` sweeps of pairtally_ from the statuses in td, counting those
# after the first `nburn`. `unif` (nind x niter) defaults to runif(). Long
# runs are split over calls; the chain goes on from call to call.
pg_tally <- function(lib, td, sens, spec, cellp, niter, nburn = 0,
                     unif = NULL, chunk = pg_chunk(nrow(td))) {
  n <- nrow(td)
  tally <- matrix(0L, n, 4L)
  done <- 0L
  while (done < niter) {
    m <- min(chunk, niter - done)
    u <- if (is.null(unif)) runif(n * m) else unif[, done + seq_len(m)]
    r <- .C(lib$tally, nind = as.integer(n), tdata = td, nspare = 0L,
            niter = as.integer(m), nburn = as.integer(nburn - done),
            sens = as.double(sens), spec = as.double(spec),
            cellp = as.double(cellp), tally = tally, unif = as.double(u))
    td <- matrix(r$tdata, n)
    tally <- matrix(r$tally, n)
    done <- done + m
  }
  list(tally = tally, tdata = td)
}

# Runs `niter` sweeps of pairscore_ and returns one score row per sweep.
pg_score <- function(lib, td, sens, spec, cellp, niter, unif = NULL,
                     chunk = pg_chunk(nrow(td))) {
  n <- nrow(td)
  rows <- vector("list", 0)
  done <- 0L
  while (done < niter) {
    m <- min(chunk, niter - done)
    u <- if (is.null(unif)) runif(n * m) else unif[, done + seq_len(m)]
    r <- .C(lib$score, nind = as.integer(n), tdata = td, nspare = 0L,
            niter = as.integer(m), nburn = 0L,
            sens = as.double(sens), spec = as.double(spec),
            cellp = as.double(cellp), score = matrix(0, m, 3L),
            unif = as.double(u))
    td <- matrix(r$tdata, n)
    rows[[length(rows) + 1L]] <- matrix(r$score, m)
    done <- done + m
  }
  list(score = do.call(rbind, rows), tdata = td)
}

# Louis's method from score rows drawn at p over n individuals. A row is
# n(k)/p(k) - n(4)/p(4), so the mean row also gives E[n(k)]:
# n(4) = p(4) (n - sum p(k) s(k)), n(k) = p(k) (s(k) + n(4)/p(4)).
# Observed information = E[complete-data information] - Var[score].
pg_louis <- function(score, p, n) {
  sbar <- colMeans(score)
  n4 <- p[4] * (n - sum(p[1:3] * sbar))
  counts <- c(p[1:3] * (sbar + n4 / p[4]), n4)
  complete <- diag(counts[1:3] / p[1:3]^2) + n4 / p[4]^2
  observed <- complete - cov(score)
  list(mean = sbar, counts = counts, complete = complete, observed = observed)
}

# Covariance of (p1, p2, p3, p4) from that of (p1, p2, p3).
pg_cov4 <- function(v3) {
  a <- rbind(diag(3), -1)
  a %*% v3 %*% t(a)
}

# A start for the iterations: own outcomes of the retested individuals taken
# at face value, everyone else in cell 1, no cell below 1%.
pg_start <- function(d) {
  retested <- d$pooltest1 + d$pooltest2 > 0
  cell <- ifelse(retested, 1L + d$indtest1 + 2L * d$indtest2, 1L)
  p <- pmax(tabulate(cell, 4L) / nrow(d), 0.01)
  p / sum(p)
}

# Maximum-likelihood cell probabilities. A few Monte-Carlo EM steps with
# pairtally_ bring p near the maximum; then Newton steps with pairscore_
# rows: the mean row is the observed-data score and Louis's observed
# information its negative derivative, so p + I^-1 s-bar converges
# quadratically and its Monte-Carlo error comes from the batch means of the
# last step's rows alone.
pg_estimate <- function(lib, d, sens, spec, em_steps = 20, em_sweeps = 50,
                        newton_steps = 4, score_sweeps = 2000, burn = 50,
                        batches = 20) {
  n <- nrow(d)
  td <- pg_tdata(d)
  p <- pg_start(d)
  for (it in seq_len(em_steps)) {
    r <- pg_tally(lib, td, sens, spec, p, burn + em_sweeps, burn)
    td <- r$tdata
    p <- colSums(r$tally) / (n * em_sweeps)
  }
  if (any(p == 0)) {
    # A cell that no draw reaches stays there: the maximum is on the
    # boundary, where Louis's standard errors do not apply and only EM,
    # slowly, gets the other cells there.
    for (it in seq_len(10 * em_steps)) {
      r <- pg_tally(lib, td, sens, spec, p, burn + 4 * em_sweeps, burn)
      td <- r$tdata
      p <- colSums(r$tally) / (n * 4 * em_sweeps)
    }
    na <- setNames(rep(NA_real_, 4), pg_cells)
    return(list(p = setNames(p, pg_cells), se = na, mcse = na, cov = NULL, at = p,
                tdata = td, problem = "a cell probability is 0: no standard errors"))
  }
  v3 <- NULL
  for (it in seq_len(newton_steps)) {
    r <- pg_score(lib, td, sens, spec, p, burn + score_sweeps)
    td <- r$tdata
    rows <- r$score[-seq_len(burn), , drop = FALSE]
    louis <- pg_louis(rows, p, n)
    if (min(eigen(louis$observed, symmetric = TRUE)$values) <= 0) {
      p <- louis$counts / n  # not concave here: an EM step instead
      v3 <- NULL
      next
    }
    v3 <- solve(louis$observed)
    step <- drop(v3 %*% louis$mean)
    # Halve the step until every cell stays inside (0, 1).
    while (any(c(p[1:3] + step, p[4] - sum(step)) <= 0)) step <- step / 2
    at <- p
    p <- c(p[1:3] + step, p[4] - sum(step))
  }
  if (is.null(v3)) stop("observed information is not positive definite")
  # Monte-Carlo error of the last step: s-bar's batch-means covariance
  # carried through I^-1.
  b <- rep(seq_len(batches), each = nrow(rows) %/% batches,
           length.out = nrow(rows))
  bm <- apply(rows, 2, function(col) tapply(col, b, mean))
  mc <- pg_cov4(v3 %*% (cov(bm) / batches) %*% v3)
  cov4 <- pg_cov4(v3)
  list(p = setNames(p, pg_cells), se = setNames(sqrt(diag(cov4)), pg_cells),
       mcse = setNames(sqrt(diag(mc)), pg_cells), cov = cov4, at = at,
       tdata = td, problem = NULL)
}

# Posterior probability of every cell for every individual at p.
pg_posterior <- function(lib, td, sens, spec, p, sweeps = 2000, burn = 100) {
  r <- pg_tally(lib, td, sens, spec, p, burn + sweeps, burn)
  post <- r$tally / sweeps
  colnames(post) <- pg_cells
  post
}

# Each individual's posterior probability of each trait, marked by its pool
# outcome (shape) and its own outcome (colour) for that trait.
pg_plot <- function(d, post, file, width = 1000, height = 700) {
  png(file, width = width, height = height, type = "cairo")
  on.exit(dev.off())
  par(mfrow = c(2, 1), mar = c(4, 4, 2, 1))
  retested <- d$pooltest1 + d$pooltest2 > 0
  for (t in 1:2) {
    prob <- if (t == 1) post[, "10"] + post[, "11"] else post[, "01"] + post[, "11"]
    pool <- d[[paste0("pooltest", t)]]
    own <- ifelse(retested, d[[paste0("indtest", t)]], NA)
    col <- ifelse(is.na(own), "grey60", ifelse(own == 1, "red3", "blue3"))
    plot(seq_along(prob), prob, pch = ifelse(pool == 1, 17, 1), col = col,
         ylim = c(0, 1), xlab = "individual (file order)",
         ylab = "posterior probability",
         main = sprintf("Trait %d: P(positive | all outcomes)", t))
    legend("right", bg = "white", cex = 0.8,
           legend = c("pool negative", "pool positive", "not retested",
                      "own test negative", "own test positive"),
           pch = c(1, 17, 15, 15, 15),
           col = c("black", "black", "grey60", "blue3", "red3"))
  }
  invisible(file)
}

pg_parse_pair <- function(x) as.double(strsplit(x, ",", fixed = TRUE)[[1]])

pg_main <- function(args) {
  if (!length(args)) stop("usage: Rscript pairgibbs.R DATA.csv [sens=a,b] [spec=a,b] [seed=N] [plot=FILE]")
  opt <- list(sens = "0.95,0.95", spec = "0.98,0.98", seed = "1",
              plot = "posterior.png")
  for (a in args[-1]) {
    kv <- strsplit(a, "=", fixed = TRUE)[[1]]
    if (length(kv) != 2 || !kv[1] %in% names(opt)) stop("unknown argument: ", a)
    opt[[kv[1]]] <- kv[2]
  }
  sens <- pg_parse_pair(opt$sens)
  spec <- pg_parse_pair(opt$spec)
  set.seed(as.integer(opt$seed))
  lib <- pg_load()
  d <- pg_read_screening(args[1])
  fit <- pg_estimate(lib, d, sens, spec)
  print(round(rbind(estimate = fit$p, se = fit$se, mcse = fit$mcse), 5))
  if (!is.null(fit$problem)) cat("note:", fit$problem, "\n")
  post <- pg_posterior(lib, fit$tdata, sens, spec, fit$p)
  pg_plot(d, post, opt$plot)
  cat("plot written to", opt$plot, "\n")
  invisible(fit)
}

if (sys.nframe() == 0L) pg_main(commandArgs(trailingOnly = TRUE))
