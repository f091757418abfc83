\name{pg_version}
\alias{pg_version}
\title{Version of the pairgibbs toolkit}
\description{The version of the toolkit library the package runs on; the
  \command{pairgibbs} tool of the same version gives the same numbers.}
\usage{pg_version()}
\value{A string such as \code{"0.3.0"}.}
\examples{pg_version()}
