# What a run may take: memory, checked before the work, each case in a
# child R whose address space is capped (a check that fails to refuse runs
# into the cap, not into the machine's memory); and Ctrl-C, which stops a
# long call.

# Runs `code` in Rscript under `ulimit -v` (kB) with this build of the
# package; its output and status.
capped_r <- function(code, cap_kb = 4000000) {
  script <- tempfile(fileext = ".R")
  writeLines(c(sprintf('library(pairgibbs, lib.loc = "%s")',
                       dirname(find.package("pairgibbs"))),
               "sens <- c(0.95, 0.92); spec <- c(0.98, 0.97)",
               "cellp <- c(0.85, 0.07, 0.05, 0.03)",
               "r <- tryCatch({", code, "; 'ran'},",
               "  error = function(e) paste(class(e)[1], conditionMessage(e)))",
               "cat(r, '\\n')"), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  out <- suppressWarnings(system2(
    "sh", c("-c", shQuote(sprintf("ulimit -v %d && exec %s %s", cap_kb,
                                  shQuote(rscript), shQuote(script)))),
    stdout = TRUE, stderr = TRUE))
  paste(out, collapse = "\n")
}

test_that("memory is checked before the work, saying for what and how much", {
  cases <- list(
    list('d <- pg_simulate(400, pool_size = 5, sens = sens, spec = spec, cellp = cellp, seed = 1)
          pg_estimate(d, sens, spec, method = "bayes", chains = 100000, sweeps = 2e9, seed = 1)',
         "pairgibbs_memory_error the Bayesian route would need 24 PB (24 PB for 1999999500 kept iterations of 6 parameters in each of 100000 chains"),
    list("pg_design(cellp, sens, spec, pool_size = 1:999999999, max_pool_size = 1e9)",
         "pairgibbs_memory_error a design of 999999999 pool sizes up to 999999999 would need 2.4 TB"),
    # Past the limit: refused from its first 1001 sizes, not from a billion.
    list("pg_design(cellp, sens, spec, pool_size = 1:1e9)",
         "pairgibbs_usage_error pool size 1001 is above the largest accepted, 1000"))
  for (case in cases)
    expect_match(capped_r(case[[1]]), case[[2]], fixed = TRUE)
})

test_that("Ctrl-C stops a long call as R's own interrupt", {
  skip_on_os("windows")
  d <- pg_simulate(20000, pool_size = 5, sens = sens, spec = spec,
                   cellp = c(0.85, 0.07, 0.05, 0.03), seed = 1)
  # A forked R, whose own SIGINT handler is R's: the call would sweep for
  # minutes.
  job <- parallel::mcparallel({
    Sys.sleep(0.2)
    tryCatch(
      pg_posterior(d, sens, spec, method = "gibbs", sweeps = 1e8, burn = 0,
                   chains = 2, seed = 1),
      interrupt = function(e) class(e))
  })
  Sys.sleep(1.5)
  tools::pskill(job$pid, tools::SIGINT)
  got <- parallel::mccollect(job, wait = FALSE, timeout = 20)
  if (is.null(got)) tools::pskill(job$pid, tools::SIGKILL)
  expect_identical(got[[1]], c("interrupt", "condition"))
})
