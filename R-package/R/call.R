# call.R - calls into the C API: its failures as classed R conditions, the
# tool's options from `...`, and the default seed.

# Condition classes by the C API's status codes, the tool's exit codes
# (the error table, host/util/errors.h): pairgibbs_<kind>_error.
pg_error_kinds <- c("input", "usage", "io", "memory", "internal")

# The outermost call of one of the package's functions, so that an error
# names what the user called, not a helper.
pg_user_call <- function() {
  for (call in sys.calls()) {
    fun <- call[[1L]]
    if (is.call(fun) && identical(fun[[1L]], as.name("::"))) fun <- fun[[3L]]
    if (is.name(fun) && startsWith(as.character(fun), "pg_") &&
        as.character(fun) %in% getNamespaceExports("pairgibbs"))
      return(call)
  }
  NULL
}

# Raises the tool's message as an error of class "pairgibbs_error" and of
# the kind, e.g. "pairgibbs_input_error".
pg_stop <- function(message, code = 1L, call = pg_user_call()) {
  kind <- pg_error_kinds[code]
  # A status outside the table is a bug, never the user's fault.
  if (is.na(kind)) kind <- "internal"
  stop(structure(
    class = c(paste0("pairgibbs_", kind, "_error"), "pairgibbs_error",
              "error", "condition"),
    list(message = message, code = as.integer(code), call = call)))
}

# Each "warning: " line of the tool's words as an R warning, as the tool
# prints it.
pg_warn_lines <- function(text) {
  for (w in strsplit(text, "\n", fixed = TRUE)[[1]])
    if (startsWith(w, "warning: ")) warning(sub("^warning: ", "", w), call. = FALSE)
}

# .Call, with a failure of the C API raised as the classed condition.
pg_call <- function(fun, ...) {
  out <- .Call(fun, ...)
  if (inherits(out, "pairgibbs_failure"))
    pg_stop(as.vector(out), attr(out, "code"))
  out
}

# The options `...` may pass, as the tool's commands name them, with '_'
# for '-'. Both commands have a --max-sweeps, of different meaning.
pg_run_options <- c("chains", "threads", "sweeps", "burn", "seed", "libdir")
pg_posterior_options <- c(pg_run_options, "mcse", "max_sweeps")
pg_estimate_options <- c(pg_run_options, "max_sweeps", "max_iter", "tol",
                         "score_sweeps", "kkt_tol")

# The options of the Gibbs route, which do nothing on the exact route and
# are refused there, as the tool refuses them.
pg_gibbs_posterior_options <- c("chains", "threads", "sweeps", "burn", "seed",
                                "mcse", "max_sweeps")
pg_gibbs_estimate_options <- c("chains", "threads", "sweeps", "burn", "seed",
                               "max_sweeps", "max_iter", "tol", "score_sweeps")

pg_refuse_gibbs_options <- function(method, dots, gibbs_only) {
  given <- intersect(names(dots), gibbs_only)
  if (method == "exact" && length(given))
    pg_stop(sprintf("%s applies to method = \"gibbs\" only; the exact route has no chains",
                    given[1]), 2L)
}

# Checks the names in `...` against `known` and returns them as a list.
pg_dots <- function(dots, known) {
  nm <- names(dots)
  if (length(dots) && (is.null(nm) || any(!nzchar(nm))))
    pg_stop("every option in ... must be named", 2L)
  unknown <- setdiff(nm, known)
  if (length(unknown))
    pg_stop(sprintf("unknown option%s %s; the options are %s",
                    if (length(unknown) > 1L) "s" else "",
                    paste(unknown, collapse = ", "),
                    paste(known, collapse = ", ")), 2L)
  dots
}

# A seed as decimal digits. Numbers must be whole and at most 2^53, where
# doubles stop being exact; larger seeds are given as strings.
pg_seed_text <- function(seed) {
  if (is.character(seed) && length(seed) == 1L && grepl("^[0-9]+$", seed))
    return(seed)
  if (!is.numeric(seed) || length(seed) != 1L || !is.finite(seed) ||
      seed != floor(seed) || seed < 0 || seed > 2^53)
    pg_stop("seed must be a whole number from 0 to 2^53, or a string of digits",
            2L)
  sprintf("%.0f", seed)
}

# A seed drawn from R's generator: 21 + 32 bits from two draws of
# sample.int, so that set.seed() fixes it; 53 bits keep it exact as a
# double.
pg_default_seed <- function() {
  high <- sample.int(2^21, 1L) - 1
  low <- sample.int(2^32, 1L) - 1
  sprintf("%.0f", high * 2^32 + low)
}

# The option list of the C glue: sens, spec and cellp as doubles, NA for
# unset, the run options as given, the seed as text.
pg_options <- function(method, sens, spec, cellp, dots) {
  o <- dots
  o$method <- match(method, c("exact", "gibbs", "bayes")) - 1L
  o$sens <- pg_pair(sens, "sens")
  o$spec <- pg_pair(spec, "spec")
  if (!is.null(cellp)) o$cellp <- pg_cells_arg(cellp, "cellp")
  if (method != "exact" && is.null(o$seed)) o$seed <- pg_default_seed()
  if (!is.null(o$seed)) o$seed <- pg_seed_text(o$seed)
  o
}

# Two numbers, one per trait; the values themselves the toolkit checks.
pg_pair <- function(x, name) {
  if (missing(x) || is.null(x))
    pg_stop(sprintf("%s is required: one number per trait", name), 2L)
  if (!is.numeric(x) || length(x) != 2L)
    pg_stop(sprintf("%s must be two numbers, one per trait", name), 2L)
  as.double(x)
}

pg_cells_arg <- function(x, name) {
  if (!is.numeric(x) || length(x) != 4L)
    pg_stop(sprintf("%s must be four numbers, cells 00, 10, 01, 11", name), 2L)
  as.double(x)
}

# The pooled tests' accuracy where it is not sens and spec: by stage (a
# list of pairs named pool, pool2, ...: a stage not named takes sens or
# spec, and those after the last named the last named) or from a dilution
# table (a data frame with columns size, sens1, sens2, spec1, spec2, or
# the path of its CSV); as the C glue's "stage_*" and "dilution_*".
pg_pooled <- function(stage_sens = NULL, stage_spec = NULL, dilution = NULL) {
  by_stage <- function(x, name) {
    if (is.null(x)) return(NULL)
    nm <- names(x)
    if (!is.list(x) || !length(x) || is.null(nm) || any(!nzchar(nm)))
      pg_stop(sprintf("%s must be a list of pairs named by stage: pool, pool2, ...",
                      name), 2L)
    stage <- ifelse(nm == "pool", 1L,
                    suppressWarnings(as.integer(sub("^pool([0-9]+)$", "\\1", nm))))
    bad <- which(is.na(stage) | stage < 1L | (nm != "pool" & stage < 2L))
    if (length(bad))
      pg_stop(sprintf('%s: unknown stage "%s"; the stages are pool, pool2, pool3, ...',
                      name, nm[bad[1L]]), 2L)
    if (anyDuplicated(stage))
      pg_stop(sprintf("%s names stage %s twice", name, nm[anyDuplicated(stage)]), 2L)
    list(stage = stage,
         values = lapply(seq_along(x), function(i)
           pg_pair(x[[i]], sprintf("%s$%s", name, nm[i]))))
  }
  a <- by_stage(stage_sens, "stage_sens")
  b <- by_stage(stage_spec, "stage_spec")
  out <- list()
  n <- max(0L, a$stage, b$stage)
  if (n > 0L) {
    fill <- function(z) {
      v <- rep(NA_real_, 2L * n)
      for (i in seq_along(z$stage)) v[2L * z$stage[i] - 1:0] <- z$values[[i]]
      v
    }
    out$stage_sens <- fill(a)
    out$stage_spec <- fill(b)
  }
  if (!is.null(dilution)) {
    if (is.character(dilution) && length(dilution) == 1L) {
      table <- pg_call(C_pg_dilution_read, dilution)
    } else if (is.data.frame(dilution)) {
      columns <- c("size", "sens1", "sens2", "spec1", "spec2")
      missing_columns <- setdiff(columns, names(dilution))
      if (length(missing_columns))
        pg_stop(sprintf("dilution: missing column \"%s\"; the columns are %s",
                        missing_columns[1L], paste(columns, collapse = ", ")), 2L)
      for (k in columns)
        if (!is.numeric(dilution[[k]]) || anyNA(dilution[[k]]))
          pg_stop(sprintf("dilution: %s must be numbers", k), 2L)
      table <- list(size = as.double(dilution$size),
                    sens = as.double(rbind(dilution$sens1, dilution$sens2)),
                    spec = as.double(rbind(dilution$spec1, dilution$spec2)))
    } else {
      pg_stop("dilution must be a data frame with columns size, sens1, sens2, spec1, spec2, or the path of its CSV", 2L)
    }
    out$dilution_size <- table$size
    out$dilution_sens <- table$sens
    out$dilution_spec <- table$spec
  }
  out
}

pg_version <- function() .Call(C_pg_version)
