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

# The texts of a result in R's words.
pg_r_text <- function(raw, fields) {
  for (f in fields) raw[[f]] <- pg_r_words(raw[[f]])
  raw
}

# Each "warning: " line of the tool's words as an R warning, as the tool
# prints it.
pg_warn_lines <- function(text) {
  for (w in strsplit(text, "\n", fixed = TRUE)[[1]])
    if (startsWith(w, "warning: ")) warning(sub("^warning: ", "", w), call. = FALSE)
}

# A warning that names the user's call, as pg_stop does for errors.
pg_warn <- function(message, call = pg_user_call()) {
  warning(structure(class = c("pairgibbs_warning", "warning", "condition"),
                    list(message = message, call = call)))
}

# .Call, with a failure of the C API raised as the classed condition.
pg_call <- function(fun, ...) pg_result(.Call(fun, ...))

# A value of the C glue, or its failure raised as the classed condition.
pg_result <- function(out) {
  if (inherits(out, "pairgibbs_failure")) {
    if (identical(attr(out, "code"), pg_interrupt_code)) pg_interrupt()
    pg_stop(pg_r_words(as.vector(out)), attr(out, "code"))
  }
  out
}

# The toolkit's messages name the tool's options; R's name its own
# arguments, so the advice in them can be followed as it reads.
pg_r_options <- c("max_pool_size", "sweeps", "max_sweeps", "max_iter", "burn",
                  "chains", "seed", "threads", "libdir", "mcse", "tol", "kkt_tol",
                  "score_sweeps", "estimate_accuracy", "drop_missing")
pg_r_words <- function(text) {
  text <- gsub("--extra-columns ignore", 'extra_columns = "ignore"', text, fixed = TRUE)
  text <- gsub("--method (exact|gibbs|bayes)", 'method = "\\1"', text)
  text <- gsub("--cellp-prior", "pg_prior(cellp = )", text, fixed = TRUE)
  for (name in pg_r_options)
    text <- gsub(paste0("--", gsub("_", "-", name, fixed = TRUE), "\\b"), name, text)
  text
}

# A call the C glue stopped on the user's Ctrl-C (PAIRGIBBS_ERR_INTERRUPTED):
# the glue caught the interrupt to stop the call, and hands it back as R's
# own: tryCatch(interrupt = ) sees it, and unhandled it ends the evaluation
# as a Ctrl-C does (back to the prompt; in Rscript, "Execution halted").
pg_interrupt_code <- 6L
pg_interrupt <- function() {
  signalCondition(structure(class = c("interrupt", "condition"),
                            list(message = "", call = NULL)))
  invokeRestart("abort")
}

# The options `...` may pass, as the tool's commands name them, with '_'
# for '-'. Both commands have a --max-sweeps, of different meaning.
pg_run_options <- c("chains", "threads", "sweeps", "burn", "seed", "libdir")
pg_posterior_options <- c(pg_run_options, "mcse", "max_sweeps", "starts")
pg_estimate_options <- c(pg_run_options, "max_sweeps", "max_iter", "tol",
                         "score_sweeps", "kkt_tol", "starts")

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
# The options come after the data and the model, by name: a value given by
# position there is refused, saying which argument it looks like, rather
# than taken for another.
pg_dots <- function(dots, known) {
  nm <- names(dots)
  if (is.null(nm)) nm <- rep("", length(dots))
  if (any(!nzchar(nm))) pg_stray_positional(dots[[which(!nzchar(nm))[1L]]], known)
  unknown <- setdiff(nm, known)
  if (length(unknown))
    pg_stop(sprintf("unknown option%s %s; the options are %s",
                    if (length(unknown) > 1L) "s" else "",
                    paste(unknown, collapse = ", "),
                    paste(known, collapse = ", ")), 2L)
  # list() keeps both, and the glue would read the first: as the tool, an
  # option given twice is refused.
  twice <- nm[duplicated(nm)]
  if (length(twice))
    pg_stop(sprintf("%s is given twice; give each option once", twice[1]), 2L)
  dots
}

pg_stray_positional <- function(value, known = character()) {
  call <- pg_user_call()
  fun <- if (is.null(call)) "" else as.character(call[[1L]])
  fun <- fun[length(fun)]  # pairgibbs::pg_estimate
  takes <- c(known, if (nzchar(fun)) names(formals(get(fun, envir = asNamespace("pairgibbs")))))
  shown <- if (is.atomic(value) && length(value) <= 8L)
             paste(deparse(value, width.cutoff = 60L), collapse = "")
           else sprintf("a value of class %s", class(value)[1L])
  like <- function(name) if (name %in% takes) name else NULL
  guess <-
    if (is.character(value) && length(value) == 1L && value %in% c("exact", "gibbs", "bayes"))
      like("method")
    else if (inherits(value, "pg_prior")) like("prior")
    else if (is.numeric(value) && length(value) == 4L) c(like("cellp"), like("start"))[1L]
  hint <- if (!length(guess)) "give it as name = value"
          else if (inherits(value, "pg_prior")) "write prior = pg_prior(...)"
          else sprintf("write %s = %s", guess, shown)
  pg_stop(sprintf("%s takes the arguments after its data and model by name: %s was given by position; %s",
                  if (nzchar(fun)) paste0(fun, "()") else "the function", shown, hint),
          2L, call)
}

# Arguments a method was given that it does not take: an error naming
# them and the arguments it has, never silently dropped in `...`. Called as
# pg_refuse_dots(...) from the method.
pg_refuse_dots <- function(...) {
  if (!...length()) return(invisible())
  method <- sys.function(-1L)
  call <- sys.call(-1L)
  generic <- tryCatch(get(".Generic", envir = parent.frame(), inherits = FALSE),
                      error = function(e) deparse(call[[1L]]))
  given <- as.list(substitute(list(...)))[-1L]
  nm <- names(given)
  if (is.null(nm)) nm <- rep("", length(given))
  takes <- setdiff(names(formals(method)), "...")
  shown <- ifelse(nzchar(nm), nm, vapply(given, function(e)
    paste(deparse(e, nlines = 1L, width.cutoff = 40L), collapse = ""), ""))
  pg_stop(sprintf("%s() has no argument %s; its arguments are %s",
                  generic, paste(shown, collapse = ", "),
                  paste(takes, collapse = ", ")), 2L, call)
}

# An old argument's value, with a warning of class pairgibbs_deprecated,
# where the new one was not given.
pg_deprecated <- function(old, new, note = "", call = sys.call(-1L)) {
  warning(structure(
    class = c("pairgibbs_deprecated", "warning", "condition"),
    list(message = sprintf("%s is deprecated: use %s%s; the old name goes in a later release",
                           old, new, note),
         call = call)))
}

# A level for intervals: one number in (0, 1).
pg_level <- function(level, name = "level") {
  if (!is.numeric(level) || length(level) != 1L || is.na(level) ||
      !(level > 0 && level < 1))
    pg_stop(sprintf("%s must be one number between 0 and 1", name), 2L,
            sys.call(-1L))
  as.double(level)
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
