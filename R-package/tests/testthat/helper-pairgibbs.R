# Shared by the tests: the example screening, its accuracies, and the
# pairgibbs tool the package's numbers are compared with.

example_file <- system.file("extdata", "screening.csv", package = "pairgibbs")
sens <- c(0.95, 0.92)
spec <- c(0.98, 0.97)

# The tool the package's numbers are compared with: $PAIRGIBBS_CLI, or ""
# when it is not set. With PAIRGIBBS_REQUIRE_CLI=1 (CI) its absence fails
# the comparisons instead of skipping them.
pairgibbs_cli <- function() {
  cli <- Sys.getenv("PAIRGIBBS_CLI")
  if (nzchar(cli) && !file.exists(cli)) stop("PAIRGIBBS_CLI names no file: ", cli)
  cli
}

skip_without_cli <- function() {
  if (nzchar(pairgibbs_cli())) return(invisible())
  if (Sys.getenv("PAIRGIBBS_REQUIRE_CLI") == "1")
    stop("PAIRGIBBS_REQUIRE_CLI=1 but PAIRGIBBS_CLI is not set")
  skip("the pairgibbs tool was not found: set PAIRGIBBS_CLI")
}

# Runs the tool and returns its standard output (and its standard error,
# which --quiet empties unless quiet is FALSE); fails the test on a
# non-zero exit.
run_cli <- function(args, quiet = TRUE) {
  out <- suppressWarnings(system2(pairgibbs_cli(), c(if (quiet) "--quiet", args),
                                  stdout = TRUE, stderr = TRUE))
  status <- attr(out, "status")
  if (!is.null(status) && status != 0)
    stop("pairgibbs ", paste(args, collapse = " "), " failed:\n",
         paste(out, collapse = "\n"))
  out
}

# The top-level "estimate" of the tool's --json output, read with
# as.numeric: the tool writes shortest round-trip decimals and R reads them
# correctly rounded, so equal doubles compare identical.
json_estimate <- function(lines) {
  text <- paste(lines, collapse = "\n")
  m <- regmatches(text, regexpr('"estimate"\\s*:\\s*\\[[^]]*\\]', text))
  values <- sub('^.*\\[', "", sub('\\]$', "", m))
  stats::setNames(as.numeric(strsplit(values, ",")[[1]]),
                  c("p00", "p10", "p01", "p11"))
}

# The numbers after each "key": in the tool's JSON, in order.
json_numbers <- function(lines, key) {
  text <- paste(lines, collapse = "\n")
  m <- regmatches(text, gregexpr(sprintf('"%s": [-0-9.eE+]+', key), text))[[1]]
  as.numeric(sub("^.*: ", "", m))
}

# A screening written as the tool reads it: NA as an empty field.
write_screening <- function(d, file = tempfile(fileext = ".csv")) {
  utils::write.csv(d, file, row.names = FALSE, na = "", quote = FALSE)
  file
}

accuracy_args <- c("--sens", paste(sens, collapse = ","),
                   "--spec", paste(spec, collapse = ","))

# The exact route may be missing from a toolkit built without it; its tests
# are then skipped, saying why.
exact_available <- local({
  known <- NULL
  function() {
    if (is.null(known))
      known <<- tryCatch({
        pg_estimate(example_file, sens, spec)
        TRUE
      }, pairgibbs_usage_error = function(e) !grepl("not available", conditionMessage(e)))
    known
  }
})

skip_without_exact <- function() {
  if (!exact_available()) skip("the toolkit was built without the exact route")
}

# Whether the tool chooses the route by --method; one without it runs the
# Gibbs route only.
cli_has_method <- function() {
  any(grepl("--method", run_cli(c("estimate", "--help")), fixed = TRUE))
}

method_args <- function(method) {
  if (cli_has_method()) return(c("--method", method))
  if (method == "exact") skip("the tool has no --method: it runs the Gibbs route only")
  character()
}

# A fixed Gibbs posterior, fast and sensitive to every value of the data.
gibbs_posterior <- function(data, ...) {
  pg_posterior(data, sens, spec, cellp = c(0.85, 0.07, 0.05, 0.03),
               method = "gibbs", chains = 2, sweeps = 300, burn = 50, seed = 4, ...)
}

# The values of `key` in each of the tool's designs, from its --json: the
# tool writes shortest round-trip decimals, which R reads back to the same
# doubles; null as NA. A key of two values (one per trait) gives a matrix
# with a row per design.
json_design_values <- function(lines, key) {
  text <- paste(lines, collapse = "\n")
  pattern <- sprintf('"%s": (\\[[^]]*\\]|[^,\n]+)', key)
  found <- regmatches(text, gregexpr(pattern, text))[[1]]
  values <- sub(sprintf('^"%s": ', key), "", found)
  items <- strsplit(gsub("[][[:space:]]", "", values), ",")
  numbers <- lapply(items, function(v) suppressWarnings(as.numeric(v)))
  if (length(numbers[[1]]) == 1L) unlist(numbers) else do.call(rbind, numbers)
}
