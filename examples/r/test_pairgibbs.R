# test_pairgibbs.R - checks the R host (pairgibbs.R) against values known
# without it.
#   Rscript test_pairgibbs.R exact        worked call, split calls, tdata
#   Rscript test_pairgibbs.R enumeration  posterior, score and information
#                                         against exact enumeration
#   Rscript test_pairgibbs.R script DATA.csv OUT.png   the script end to end
#   Rscript test_pairgibbs.R tool TOOL WORKDIR   estimates against
#                                         `pairgibbs estimate`
# PAIRGIBBS_LIBDIR names the libraries' directory; PAIRGIBBS_EXAMPLES the
# examples/ source directory.
examples <- Sys.getenv("PAIRGIBBS_EXAMPLES", ".")
source(file.path(examples, "r", "pairgibbs.R"))

failures <- 0L
check <- function(ok, what) {
  if (!isTRUE(ok)) {
    failures <<- failures + 1L
    cat("FAIL:", what, "\n")
  }
}

# The worked call: three individuals in one pool positive for trait 1,
# retested as (1,0), (0,0), (0,1); two sweeps with fixed uniforms.
worked <- list(
  tdata = {
    td <- matrix(0L, 3, 10)
    td[, 3] <- 1L
    td[, 5:6] <- matrix(c(1L, 0L, 0L, 0L, 0L, 1L), 3)
    td[, 7] <- 3L
    td[, 8:10] <- matrix(1:3, 3, 3, byrow = TRUE)
    td
  },
  sens = c(0.9, 0.8), spec = c(0.95, 0.9), cellp = c(0.7, 0.1, 0.15, 0.05),
  unif = matrix(c(0.5, 0.3, 0.9, 0.2, 0.6, 0.05), 3))

test_exact <- function(lib) {
  w <- worked
  # Sweep 1 draws cells 2, 1, 3 and sweep 2 cells 2, 1, 1; only sweep 2
  # is counted.
  r <- pg_tally(lib, w$tdata, w$sens, w$spec, w$cellp, 2, 1, unif = w$unif)
  check(identical(r$tally, matrix(c(0L, 1L, 1L, 1L, 0L, 0L, 0L, 0L, 0L, 0L, 0L, 0L), 3)),
        "worked call: tally")
  final <- matrix(c(1L, 0L, 0L, 0L, 0L, 0L), 3)
  check(identical(r$tdata[, 1:2], final), "worked call: pairtally_ statuses")
  check(identical(r$tdata[, 3:10], w$tdata[, 3:10]), "worked call: outcome columns kept")
  s <- pg_score(lib, w$tdata, w$sens, w$spec, w$cellp, 2, unif = w$unif)
  check(identical(s$score, rbind(c(1 / 0.7, 1 / 0.1, 1 / 0.15), c(2 / 0.7, 1 / 0.1, 0))),
        "worked call: score rows")
  check(identical(s$tdata[, 1:2], final), "worked call: pairscore_ statuses")

  # The host splits long runs over calls; the burn-in must carry over.
  # Any split gives what one call gives.
  set.seed(3)
  d <- pg_read_screening(file.path(examples, "fixtures", "three-pools.csv"))
  td <- pg_tdata(d)
  u <- matrix(runif(nrow(td) * 40), nrow(td))
  one_t <- pg_tally(lib, td, w$sens, w$spec, w$cellp, 40, 7, unif = u)
  one_s <- pg_score(lib, td, w$sens, w$spec, w$cellp, 40, unif = u)
  for (chunk in c(1, 3, 7, 39)) {
    check(identical(pg_tally(lib, td, w$sens, w$spec, w$cellp, 40, 7, unif = u, chunk = chunk),
                    one_t), sprintf("tally split into calls of %d sweeps", chunk))
    check(identical(pg_score(lib, td, w$sens, w$spec, w$cellp, 40, unif = u, chunk = chunk),
                    one_s), sprintf("score split into calls of %d sweeps", chunk))
  }
  check(sum(one_t$tally) == 33L * nrow(td), "tally counts 40 - 7 sweeps per row")

  # CSV to tdata: members found by pool name wherever they are in the file;
  # own outcomes of a pool that was not retested read as 0; retested
  # individuals start from their own outcomes.
  want <- rbind(c(1, 0, 1, 0, 1, 0, 3, 1, 3, 4),
                c(0, 0, 0, 0, 0, 0, 2, 2, 5, 0),
                c(0, 0, 1, 0, 0, 0, 3, 1, 3, 4),
                c(0, 1, 1, 0, 0, 1, 3, 1, 3, 4),
                c(0, 0, 0, 0, 0, 0, 2, 2, 5, 0),
                c(0, 1, 1, 1, 0, 1, 2, 6, 7, 0),
                c(1, 0, 1, 1, 1, 0, 2, 6, 7, 0))
  storage.mode(want) <- "integer"
  check(identical(unname(td), want), "tdata built from the CSV")

  # Perfect tests leave nothing hidden: the estimate is the observed
  # frequencies and its variance the multinomial one, with no Monte-Carlo
  # error at all.
  cells <- c(1, 1, 1, 2, 1, 3, 4, 1, 1, 2, 3, 1, 1, 1, 4, 1, 2, 1, 1, 1, 3)
  pool <- rep(1:7, each = 3)
  s1 <- cells %in% c(2, 4)
  s2 <- cells %in% c(3, 4)
  pt1 <- ave(as.integer(s1), pool, FUN = max)
  pt2 <- ave(as.integer(s2), pool, FUN = max)
  re <- pt1 + pt2 > 0
  perfect <- data.frame(id = seq_along(cells), pool = pool, pooltest1 = pt1, pooltest2 = pt2,
                        indtest1 = ifelse(re, as.integer(s1), 0L),
                        indtest2 = ifelse(re, as.integer(s2), 0L))
  fit <- pg_estimate(lib, perfect, c(1, 1), c(1, 1), em_steps = 2, newton_steps = 2,
                     score_sweeps = 100)
  p <- tabulate(cells, 4) / length(cells)
  check(max(abs(fit$p - p)) < 1e-12, "perfect tests: estimate is the frequencies")
  check(max(abs(fit$se - sqrt(p * (1 - p) / length(cells)))) < 1e-12,
        "perfect tests: multinomial standard errors")
  check(all(fit$mcse == 0), "perfect tests: no Monte-Carlo error")
}

# Exact results for the three-pool fixture by enumerating all 4^n cell
# configurations: the likelihood of the outcomes given each configuration
# does not depend on the cell probabilities, so it is computed once.
enumerate_fixture <- function(d, sens, spec) {
  n <- nrow(d)
  conf <- as.matrix(expand.grid(rep(list(1:4), n)))
  st <- list((conf == 2 | conf == 4) * 1L, (conf == 3 | conf == 4) * 1L)
  lik <- rep(1, nrow(conf))
  test <- function(truth, outcome, t)
    ifelse(truth == 1, ifelse(outcome == 1, sens[t], 1 - sens[t]),
           ifelse(outcome == 1, 1 - spec[t], spec[t]))
  for (pool in unique(d$pool)) {
    m <- which(d$pool == pool)
    for (t in 1:2) {
      truth <- apply(st[[t]][, m, drop = FALSE], 1, max)
      lik <- lik * test(truth, d[[paste0("pooltest", t)]][m[1]], t)
    }
    if (d$pooltest1[m[1]] + d$pooltest2[m[1]] > 0)
      for (j in m) for (t in 1:2)
        lik <- lik * test(st[[t]][, j], d[[paste0("indtest", t)]][j], t)
  }
  counts <- sapply(1:4, function(k) rowSums(conf == k))
  list(conf = conf, lik = lik, counts = counts)
}

enum_loglik <- function(e, theta) {
  p <- c(theta, 1 - sum(theta))
  log(sum(e$lik * exp(e$counts %*% log(p))))
}

test_enumeration <- function(lib) {
  sens <- c(0.9, 0.8)
  spec <- c(0.95, 0.9)
  p <- c(0.6, 0.15, 0.15, 0.1)
  d <- pg_read_screening(file.path(examples, "fixtures", "three-pools.csv"))
  e <- enumerate_fixture(d, sens, spec)
  w <- e$lik * exp(e$counts %*% log(p))
  w <- drop(w / sum(w))
  exact <- sapply(1:4, function(k) colSums(w * (e$conf == k)))

  set.seed(11)
  sweeps <- 40000
  post <- pg_posterior(lib, pg_tdata(d), sens, spec, p, sweeps = sweeps)
  # A posterior probability from `sweeps` draws has a binomial standard
  # error of at most 0.5 / sqrt(sweeps) = 0.0025 for independent draws;
  # 0.015 leaves room for the chain's autocorrelation.
  check(max(abs(post - exact)) < 0.015,
        sprintf("posterior against enumeration: largest difference %.4f",
                max(abs(post - exact))))

  # Exact score and observed information of the observed-data likelihood,
  # by central differences of its logarithm.
  theta <- p[1:3]
  h <- 1e-4
  unit <- diag(3) * h
  grad <- sapply(1:3, function(a)
    (enum_loglik(e, theta + unit[a, ]) - enum_loglik(e, theta - unit[a, ])) / (2 * h))
  info <- matrix(0, 3, 3)
  for (a in 1:3) for (b in 1:3)
    info[a, b] <- -(enum_loglik(e, theta + unit[a, ] + unit[b, ]) -
                    enum_loglik(e, theta + unit[a, ] - unit[b, ]) -
                    enum_loglik(e, theta - unit[a, ] + unit[b, ]) +
                    enum_loglik(e, theta - unit[a, ] - unit[b, ])) / (4 * h * h)
  r <- pg_score(lib, pg_tdata(d), sens, spec, p, sweeps + 100)
  rows <- r$score[-(1:100), ]
  louis <- pg_louis(rows, p, nrow(d))
  # The complete-data information alone (no Var[score] term) misses the
  # exact information by far more than these tolerances, as does a score
  # taken at the wrong cell order; both are estimated from 40000
  # autocorrelated rows, whose Monte-Carlo error here is a few per cent of
  # the scale.
  scale <- max(abs(info))
  check(max(abs(louis$mean - grad)) < 0.05 * max(abs(grad), 1),
        sprintf("mean score row against the exact score: %s vs %s",
                paste(round(louis$mean, 3), collapse = " "), paste(round(grad, 3), collapse = " ")))
  check(max(abs(louis$observed - info)) < 0.05 * scale,
        sprintf("Louis information against the exact one: largest difference %.3f of %.3f",
                max(abs(louis$observed - info)), scale))
  check(max(abs(louis$complete - info)) > 0.2 * scale,
        "the fixture hides enough for the score variance to matter")
  exact_counts <- colSums(w * e$counts)
  check(max(abs(louis$counts - exact_counts)) < 0.05,
        "expected cell counts recovered from score rows")

  # The maximum of this likelihood is on the boundary: exact EM drives cell
  # 11 to 0 (below 1e-50 after 100 steps) and leaves the others at their
  # maximum. The host must find the same point, say that it has no standard
  # errors, and miss the other cells by Monte-Carlo error alone: its spread
  # over seeds is 0.008 per cell, and 0.04 is five times that.
  q <- rep(0.25, 4)
  for (it in 1:300) {
    v <- drop(e$lik * exp(e$counts %*% log(pmax(q, 1e-300))))
    q <- colSums(v / sum(v) * e$counts) / nrow(d)
  }
  set.seed(13)
  fit <- pg_estimate(lib, d, sens, spec)
  check(q[4] < 1e-50 && fit$p[4] == 0, "boundary maximum: cell 11 is 0")
  check(max(abs(fit$p - q)) < 0.04,
        sprintf("boundary maximum: %s, exact %s", paste(round(fit$p, 4), collapse = " "),
                paste(round(q, 4), collapse = " ")))
  check(all(is.na(fit$se)) && !is.null(fit$problem), "boundary maximum: no standard errors")
}

# The script end to end on data simulated by `pairgibbs simulate` with
# known cell probabilities (examples/fixtures/README.md).
test_script <- function(data, png_file) {
  unlink(png_file)
  set.seed(1)
  fit <- pg_main(c(data, "sens=0.95,0.92", "spec=0.98,0.97", paste0("plot=", png_file)))
  truth <- c(0.85, 0.07, 0.05, 0.03)
  check(abs(sum(fit$p) - 1) < 1e-12, "script: estimates sum to 1")
  check(all(fit$se > 0 & fit$se < 0.05), "script: standard errors")
  check(all(abs(fit$p - truth) < 4 * fit$se),
        sprintf("script: estimates %s within 4 SE of the truth",
                paste(round(fit$p, 4), collapse = " ")))
  sig <- readBin(png_file, "raw", 8)
  check(identical(sig, as.raw(c(0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a))),
        "script: the plot is a PNG file")
}

# Just enough JSON for the tool's output: objects, arrays, strings without
# escapes, numbers, true, false and null.
read_json <- function(text) {
  pos <- 1L
  peek <- function() { skip(); substr(text, pos, pos) }
  skip <- function() {
    while (pos <= nchar(text) && grepl("[[:space:]]", substr(text, pos, pos))) pos <<- pos + 1L
  }
  take <- function(pattern) {
    skip()
    m <- regmatches(substring(text, pos), regexpr(paste0("^", pattern), substring(text, pos)))
    if (!length(m)) stop("JSON: unexpected input at ", pos)
    pos <<- pos + nchar(m)
    m
  }
  value <- function() {
    c <- peek()
    if (c == "{") {
      take("\\{")
      out <- list()
      if (peek() == "}") { take("\\}"); return(out) }
      repeat {
        key <- value()
        take(":")
        out[[key]] <- value()
        if (take("[,}]") == "}") return(out)
      }
    }
    if (c == "[") {
      take("\\[")
      out <- list()
      if (peek() == "]") { take("\\]"); return(out) }
      repeat {
        out[[length(out) + 1L]] <- value()
        if (take("[],]") == "]") return(out)
      }
    }
    if (c == "\"") return(gsub('"', "", take('"[^"]*"')))
    tok <- take("(true|false|null|-?[0-9.eE+-]+)")
    switch(tok, true = TRUE, false = FALSE, null = NULL, as.double(tok))
  }
  value()
}

# On data drawn by `pairgibbs simulate`, this host's estimates and standard
# errors against those of `pairgibbs estimate`, which runs its own chains.
# Both aim at the same maximum of the same likelihood, so they differ by
# Monte-Carlo error: 3 combined MC standard errors, plus the distance from
# the maximum that the tool's stopping rule allows, a step of at most `tol`
# binomial SEs, which EM at missing-information rate r can leave up to
# 1/(1 - r) times further away. The standard errors differ only through the
# MC error of the score covariance, about 1% here; 5% is allowed.
test_tool <- function(tool, work) {
  dir.create(work, showWarnings = FALSE, recursive = TRUE)
  data <- file.path(work, "simulated.csv")
  json <- file.path(work, "estimate.json")
  run <- function(args) {
    status <- system2(tool, c("-q", args))
    if (status != 0) stop("pairgibbs ", args[1], " failed")
  }
  run(c("simulate", "-n", "2000", "--pool-size", "5", "--seed", "7", "-o", data))
  run(c("estimate", data, "--method", "gibbs", "--sens", "0.95,0.92", "--spec", "0.98,0.97", "--seed", "3",
        "--json", "-o", json))
  theirs <- read_json(paste(readLines(json), collapse = "\n"))
  set.seed(2)
  d <- pg_read_screening(data)
  mine <- pg_estimate(lib, d, c(0.95, 0.92), c(0.98, 0.97))
  est <- unlist(theirs$estimate)
  n <- theirs$individuals
  check(n == nrow(d), "tool and R read the same individuals")
  allowed <- 3 * sqrt(unlist(theirs$mc_se)^2 + mine$mcse^2) +
    theirs$tol * sqrt(est * (1 - est) / n) / (1 - theirs$missing_information)
  for (k in 1:4) {
    check(abs(mine$p[k] - est[k]) <= allowed[k],
          sprintf("cell %s: R %.5f, tool %.5f, allowed difference %.5f",
                  pg_cells[k], mine$p[k], est[k], allowed[k]))
    se <- unlist(theirs$se)[k]
    check(abs(mine$se[k] - se) <= 0.05 * se,
          sprintf("cell %s: SE R %.5f, tool %.5f", pg_cells[k], mine$se[k], se))
  }
  print(rbind(R = mine$p, tool = est, allowed = allowed, R_se = mine$se, tool_se = unlist(theirs$se)))
}

args <- commandArgs(trailingOnly = TRUE)
lib <- pg_load()
switch(args[1],
       exact = test_exact(lib),
       enumeration = test_enumeration(lib),
       script = test_script(args[2], args[3]),
       tool = test_tool(args[2], args[3]),
       stop("unknown case ", args[1]))
cat(sprintf("%s: %d failed checks\n", if (failures) "FAIL" else "ok", failures))
quit(status = if (failures) 1L else 0L)
