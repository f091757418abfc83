\name{pg_read}
\alias{pg_read}
\alias{pg_check}
\title{Read and check a screening}
\description{
  \code{pg_read} reads a screening CSV file as the \command{pairgibbs} tool
  does and checks it; \code{pg_check} checks a screening given as a data
  frame or a file path. The checks and their messages are the tool's.
}
\usage{
pg_read(file, ..., extra_columns = c("error", "ignore"), max_pool_size = 1000)
pg_check(data, ..., max_pool_size = 1000)
}
\arguments{
  \item{file}{path of a CSV file with a header line and the columns
    \code{id}, \code{pool}, \code{pooltest1}, \code{pooltest2},
    \code{indtest1}, \code{indtest2}, in any order.}
  \item{extra_columns}{\code{"error"}: any other column is an error (a
    misspelt column would otherwise be lost); \code{"ignore"}: other columns
    are skipped.}
  \item{max_pool_size}{the largest pool accepted.}
  \item{\dots}{nothing: the arguments after the file or data are given by name, so
    that none is taken for another; a value given by position is an error
    of class \code{"pairgibbs_usage_error"} that says what to write.}
  \item{data}{a data frame with those columns (other columns are ignored),
    or a file path. Ids and pool ids may be character, factor or numeric
    (numeric ones get a warning: ids that differ as text but not as
    numbers, \code{"07"} and \code{"7"}, have become one; read the file
    with \code{pg_read}, or give its path, to keep them as text);
    outcomes integer, logical, numeric or character 0/1, with \code{NA}
    where an individual was not retested.}
}
\details{
  The checks: outcomes are 0 or 1; own outcomes are present exactly when the
  pool tested positive for either trait; every member of a pool carries the
  pool's outcomes; ids are unique; pools are not too large. A message names
  the row (the file line for a file), the individual, the pool and the
  field.
}
\value{
  \code{pg_read}: a data frame with character \code{id} and \code{pool} and
  integer outcomes, \code{NA} where not retested. \code{pg_check}: \code{data},
  invisibly.

  Both raise a \code{"pairgibbs_error"} condition with the tool's message
  when the screening is invalid (see \code{\link{pairgibbs-package}}).
}
\examples{
file <- system.file("extdata", "screening.csv", package = "pairgibbs")
d <- pg_read(file)
head(d)
pg_check(read.csv(file))

bad <- d
bad$indtest1[5] <- NA
tryCatch(pg_check(bad), pairgibbs_error = function(e) conditionMessage(e))
}
