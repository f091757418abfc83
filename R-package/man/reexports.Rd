\name{reexports}
\docType{import}
\alias{reexports}
\alias{tidy}
\alias{glance}
\title{Objects exported from other packages}
\description{
  These objects are imported from other packages. Follow the links to see
  their documentation.
  \describe{
    \item{generics}{\code{\link[generics]{tidy}}, \code{\link[generics]{glance}}}
  }
}
