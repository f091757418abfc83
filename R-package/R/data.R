# data.R - screenings between R and the toolkit: data frames or files in,
# the tool's checks, data frames out.

pg_screening_columns <- c("id", "pool", "pooltest1", "pooltest2",
                          "indtest1", "indtest2")
pg_outcome_columns <- pg_screening_columns[3:6]

pg_read <- function(file, ..., extra_columns = c("error", "ignore"),
                    max_pool_size = 1000) {
  pg_dots(list(...), character())
  extra_columns <- match.arg(extra_columns)
  s <- pg_handle_from_file(file, extra_columns, reader = TRUE)
  on.exit(.Call(C_pg_screening_free, s))
  pg_call(C_pg_screening_check, s, max_pool_size)
  pg_frame(pg_call(C_pg_screening_columns, s))
}

# A screening file with every column, read and checked by the toolkit as
# the tool reads it: the six as pg_read gives them (ids as text, so that
# pools "7" and "07" stay two), and each other column as numbers when every
# value is a finite number as the tool reads a covariate, else as text;
# those named in `text` (factors, whose levels are the file's words) as
# text.
pg_read_all <- function(file, max_pool_size = 1000, text = character()) {
  if (!is.character(file) || length(file) != 1L || is.na(file))
    pg_stop("file must be one path", 1L)
  s <- pg_call(C_pg_screening_read_all, file)
  on.exit(.Call(C_pg_screening_free, s))
  pg_call(C_pg_screening_check, s, max_pool_size)
  columns <- pg_call(C_pg_screening_columns, s)
  data.frame(c(columns, .Call(C_pg_screening_extra, s, as.character(text))),
             stringsAsFactors = FALSE, check.names = FALSE)
}

pg_check <- function(data, ..., max_pool_size = 1000) {
  pg_dots(list(...), character())
  s <- pg_handle(data)
  on.exit(.Call(C_pg_screening_free, s))
  pg_call(C_pg_screening_check, s, max_pool_size)
  invisible(data)
}

# A checked screening handle from a data frame or a file path; freed at
# once when the check fails, not at the next garbage collection.
pg_checked_handle <- function(data, max_pool_size = 1000) {
  s <- pg_handle(data)
  checked <- FALSE
  on.exit(if (!checked) .Call(C_pg_screening_free, s))
  pg_call(C_pg_screening_check, s, max_pool_size)
  checked <- TRUE
  s
}

pg_handle <- function(data) {
  if (is.character(data) && length(data) == 1L)
    return(pg_handle_from_file(data, "error"))
  if (!is.data.frame(data))
    pg_stop("data must be a data frame with the screening's columns or a file path",
            1L)
  # Another layout goes to the toolkit's reader as the text of its CSV.
  if (pg_layout_of(data) != "two-stage")
    return(pg_call(C_pg_screening_parse, pg_csv_text(data), NULL))
  missing_columns <- setdiff(pg_screening_columns, names(data))
  if (length(missing_columns))
    pg_stop(sprintf("missing column%s %s; the columns are %s",
                    if (length(missing_columns) > 1L) "s" else "",
                    paste0('"', missing_columns, '"', collapse = ", "),
                    paste(pg_screening_columns, collapse = ", ")), 1L)
  twice <- intersect(names(data)[duplicated(names(data))], pg_screening_columns)
  if (length(twice))
    pg_stop(sprintf('column "%s" appears twice', twice[1]), 1L)
  for (col in c("id", "pool"))
    if (is.numeric(data[[col]]))
      pg_warn(sprintf('the %s column is numeric, so ids that differ as text but not as numbers ("07" and "7") have become one; read the file with pg_read(), or give its path, or read.csv(colClasses = c(%s = "character")), to keep them as text',
                      col, col))
  outcomes <- lapply(pg_outcome_columns, function(col) pg_outcome(data[[col]], col))
  pg_call(C_pg_screening_from_columns, pg_label(data$id, "id"), pg_label(data$pool, "pool"),
          outcomes[[1]], outcomes[[2]], outcomes[[3]], outcomes[[4]])
}

# The toolkit's words for the option, the tool's --extra-columns, become
# R's: pg_read's own argument, or for the functions that read a path
# themselves, pg_read with it.
pg_handle_from_file <- function(file, extra_columns, reader = FALSE) {
  if (!is.character(file) || length(file) != 1L || is.na(file))
    pg_stop("file must be one path", 1L)
  out <- .Call(C_pg_screening_read, file, extra_columns == "ignore")
  if (inherits(out, "pairgibbs_failure"))
    out[] <- sub("with --extra-columns ignore",
                 if (reader) 'with extra_columns = "ignore"'
                 else 'by pg_read(file, extra_columns = "ignore"), whose result this function takes',
                 out, fixed = TRUE)
  pg_result(out)
}

# Ids and pool ids as UTF-8 strings; whole numbers without exponents. Text
# in a declared encoding is translated; bytes that are no valid UTF-8 (a
# file read with the wrong encoding) are refused, never passed on mangled.
pg_label <- function(x, name) {
  if (is.numeric(x)) {
    whole <- !is.na(x) & x == floor(x) & abs(x) < 2^53
    out <- as.character(x)
    out[whole] <- sprintf("%.0f", x[whole])
    return(out)
  }
  out <- as.character(x)
  # Native strings are bytes as read; in a Latin-1 session they are Latin-1.
  translate <- Encoding(out) == "latin1" |
    (Encoding(out) == "unknown" & isTRUE(l10n_info()[["Latin-1"]]))
  out[translate] <- enc2utf8(out[translate])
  bad <- which(!is.na(out) & !validUTF8(out))
  if (length(bad))
    pg_stop(sprintf("row %d: %s is not valid UTF-8 text (read the file with its encoding, e.g. read.csv(fileEncoding = \"latin1\"))",
                    bad[1], name), 1L)
  # Marked, so that the C side takes the bytes as they are in any locale.
  Encoding(out) <- "UTF-8"
  out
}

# Outcomes as integers, NA where not retested; logical, numeric and
# integer columns, and character ones as read.csv(colClasses = "character")
# gives them ("" for empty). Values other than 0 and 1 go through as they
# are, for the toolkit's message; only what no integer can hold stops here.
pg_outcome <- function(x, name) {
  if (is.factor(x)) x <- as.character(x)
  if (is.character(x)) {
    x <- trimws(x)
    x[x == ""] <- NA
    number <- suppressWarnings(as.numeric(x))
    bad <- which(!is.na(x) & is.na(number))
    if (length(bad))
      pg_stop(sprintf('row %d: %s must be 0, 1 or empty, not "%s"',
                      bad[1], name, x[bad[1]]), 1L)
    x <- number
  }
  if (is.logical(x) || is.integer(x)) return(as.integer(x))
  if (!is.numeric(x))
    pg_stop(sprintf("%s must be an integer, logical or numeric column", name),
            1L)
  bad <- which(!is.na(x) & (x != floor(x) | abs(x) > .Machine$integer.max))
  if (length(bad))
    pg_stop(sprintf("row %d: %s must be 0, 1 or empty, not %s",
                    bad[1], name, format(x[bad[1]])), 1L)
  as.integer(x)
}

pg_frame <- function(columns) {
  data.frame(columns, stringsAsFactors = FALSE)
}

# The layout a data frame's columns name, as the toolkit finds it: arrays
# by array, row and col, hierarchies by a second pooled stage, individual
# testing by own tests without pools.
pg_layout_of <- function(data) {
  nm <- names(data)
  if (all(c("array", "row", "col") %in% nm)) return("array")
  if ("pool2" %in% nm) return("hierarchical")
  if (!"pool" %in% nm && all(c("id", "indtest1", "indtest2") %in% nm))
    return("individual")
  "two-stage"
}

# A data frame as the text of a CSV, as the toolkit's readers take it:
# fields quoted where they must be, NA as empty.
pg_csv_text <- function(data) {
  field <- function(x) {
    x <- if (is.numeric(x)) format(x, digits = 17, trim = TRUE, scientific = FALSE)
         else as.character(x)
    x[is.na(x) | x == "NA"] <- ""
    quote <- grepl('[",\r\n]', x) | grepl("^\\s|\\s$", x)
    x[quote] <- paste0('"', gsub('"', '""', x[quote], fixed = TRUE), '"')
    x
  }
  rows <- if (nrow(data)) do.call(paste, c(lapply(data, field), sep = ",")) else character()
  paste0(paste(c(paste(field(names(data)), collapse = ","), rows), collapse = "\n"), "\n")
}

# The CSV simulate writes in another layout as a data frame: ids and
# groups as text, each test's outcomes as integers, NA where not done. The
# writer's fields hold no commas or quotes.
pg_csv_frame <- function(text) {
  lines <- strsplit(text, "\n", fixed = TRUE)[[1]]
  header <- strsplit(lines[1L], ",", fixed = TRUE)[[1]]
  k <- length(header)
  # strsplit drops trailing empty fields: the tests not done.
  cells <- vapply(strsplit(lines[-1L], ",", fixed = TRUE),
                  function(f) c(f, rep("", k - length(f))), character(k))
  cells <- matrix(cells, nrow = k)
  out <- lapply(seq_len(k), function(j) {
    x <- cells[j, ]
    if (!grepl("test[12]$", header[j])) return(x)
    x[x == ""] <- NA
    as.integer(x)
  })
  names(out) <- header
  data.frame(out, stringsAsFactors = FALSE, check.names = FALSE)
}
