\name{pg_estimate}
\alias{pg_estimate}
\title{Estimate the prevalences of the four status pairs}
\description{
  Maximum-likelihood estimates of the cell probabilities \code{p00},
  \code{p10}, \code{p01}, \code{p11} (trait 1 first) of a screening, with
  standard errors, covariance and 95\% intervals, as
  \command{pairgibbs estimate} gives them.
}
\usage{
pg_estimate(data, sens, spec, ..., method = c("exact", "gibbs", "bayes"),
            prior = NULL, estimate_accuracy = NULL, stage_sens = NULL,
            stage_spec = NULL, dilution = NULL)
}
\arguments{
  \item{data}{a screening: a data frame or a file path, see
    \code{\link{pg_read}}; a data frame in the hierarchical or array
    layout (columns \code{pool2}, \ldots, or \code{array}, \code{row},
    \code{col}, as \code{\link{pg_simulate}} gives them) is read as the
    tool reads that layout, and takes the exact route with known
    accuracies.}
  \item{sens, spec}{sensitivity and specificity of the tests, one per trait;
    required, there are no defaults.}
  \item{method}{\code{"exact"}: the exact likelihood maximised by Newton
    steps on the simplex (EM steps where Newton cannot climb); standard
    errors from the observed information, Wald and profile likelihood
    intervals, and cells on the boundary reported as exactly 0.
    \code{"gibbs"}: Monte-Carlo EM over Gibbs chains, standard errors by
    Louis's method, Wald intervals.
    \code{"bayes"}: the posterior of the cells and of the accuracies that
    have a prior (see \code{prior}), by data augmentation with the
    samplers; returns a \code{"pg_bayes"} fit (see \code{\link{pg_prior}}).}
  \item{prior}{for \code{method = "bayes"}: the priors, made by
    \code{\link{pg_prior}}; an accuracy without one is fixed at
    \code{sens}/\code{spec}.}
  \item{estimate_accuracy}{\code{"all"} or names among \code{"sens1"},
    \code{"sens2"}, \code{"spec1"}, \code{"spec2"}: the accuracies to
    estimate with the cells (the tool's \code{--estimate-accuracy}).
    Exact route: the joint maximum-likelihood estimate, with \code{sens}
    and \code{spec} as starting values (and the fixed values of the rest);
    the fit's \code{accuracy} data frame holds the estimates, SEs and
    profile intervals. Bayesian route: those without a prior get a flat
    Beta(1, 1). The identifiability constraint sens + spec > 1 holds for
    every trait.}
  \item{stage_sens, stage_spec}{the pooled tests' own sensitivity and
    specificity, as the tool's \option{--sens STAGE=T1,T2}: a list of
    pairs named by stage, \code{pool} (pools, master pools and an array's
    row and column pools), \code{pool2} (subpools), \ldots; a stage not
    named takes \code{sens} (\code{spec}), every stage after the last named
    the last named, and \code{sens} and \code{spec} are the individual
    tests'. The exact route with known accuracies only.}
  \item{dilution}{the pooled tests' accuracy by pool size, as the tool's
    \option{--dilution}: a data frame with columns \code{size},
    \code{sens1}, \code{sens2}, \code{spec1}, \code{spec2}, or the path
    of such a CSV; linearly interpolated between the sizes, refused
    outside them. Not with \code{stage_sens}; the exact route with known
    accuracies only.}
  \item{\dots}{the tool's options, named as its long options with \code{_}
    for \code{-}: \code{chains}, \code{threads}, \code{sweeps}, \code{burn},
    \code{max_sweeps}, \code{max_iter}, \code{tol}, \code{score_sweeps},
    \code{seed} and \code{libdir} (the Gibbs route's), \code{kkt_tol} (the
    exact route's largest KKT residual accepted at the MLE; 1e-9),
    \code{starts} (with \code{estimate_accuracy} on the exact route: the
    joint MLE's starts, 8 by default; the given \code{sens}, \code{spec}
    and \code{start} first, then the tool's fixed Halton set; the estimate
    is the best maximum, and the fit's \code{starts} says how many reached
    it),
    \code{start} (four cell probabilities the maximisation starts from, on
    either route; the tool's \option{--cellp}) and \code{max_pool_size}
    (1000). The Gibbs route's defaults are the tool's: \code{chains = 4},
    \code{sweeps = 50} and \code{burn = 200} (the first E-step),
    \code{tol = 0.05}, \code{max_iter = 200}, \code{max_sweeps = 20000},
    \code{score_sweeps = 1000}; with \code{method = "bayes"},
    \code{sweeps = 4000} iterations per chain, burn-in included, and
    \code{burn = 500}. The Gibbs route's options given with
    \code{method = "exact"} are an error of class
    \code{"pairgibbs_usage_error"} naming the option, as the tool refuses
    them, rather than being ignored.
    Unset options take the tool's defaults, except \code{seed} on the Gibbs
    route, which is drawn from R's generator (see \code{\link{pg_simulate}}),
    so that \code{\link{set.seed}} makes a run reproducible; the seed used is
    kept in the fit. These, \code{method}, \code{prior} and
    \code{estimate_accuracy} come after \code{spec} by name: a value given
    by position (\code{pg_estimate(d, sens, spec, "gibbs")}) is an error of
    class \code{"pairgibbs_usage_error"} that says what to write
    (\code{method = "gibbs"}), never taken for another argument.}
}
\details{
  The computation runs in the toolkit's C++ code, in the same build the
  \command{pairgibbs} tool runs, so \code{coef} of a fit equals the tool's
  \code{--json} estimate for the same data and options, bit for bit (and,
  on the Gibbs route, the same seed). Ctrl-C stops a run within moments,
  as R's own interrupt (\code{tryCatch(interrupt = )} sees it): the call
  runs on a thread of its own while R's thread watches for the interrupt
  and asks the toolkit to stop.
}
\section{Model}{
  \emph{Data.} Individuals are pooled; each pool is tested once for each
  of two traits; every member of a pool that tested positive for either
  trait is then tested on its own for both (two-stage hierarchical
  testing for two infections).

  \emph{Assumptions.}
  \itemize{
    \item Individuals are independent, each with a hidden status pair
      (00, 10, 01 or 11; trait 1 first) drawn from the four cell
      probabilities \code{p00}, \code{p10}, \code{p01}, \code{p11}, the
      same for everyone (no covariates).
    \item Given the true statuses, tests err independently of each other.
    \item A pool tests positive for a trait with probability
      \code{sens} if any member carries the trait and \code{1 - spec}
      otherwise: one sensitivity and specificity per trait, shared by pool
      and individual tests, whatever the pool's size (no dilution).
    \item The accuracies are known, unless \code{estimate_accuracy} names
      some (they are then estimated with the cells, which needs
      \code{sens + spec > 1} for each trait to be identified) or
      \code{method = "bayes"} gives them priors. Known accuracies' own
      uncertainty is not in the standard errors.
  }

  \emph{Routes.} (\code{method = "bayes"}, the posterior over the cells
  and accuracies, is described under \code{\link{pg_prior}}.)
  \code{method = "exact"} maximises the exact likelihood:
  a pool's probability is a forward pass over its members in four states
  (whether any member so far carries trait 1, trait 2), carrying the first
  and second derivatives, so the estimate, its standard errors and
  intervals carry no Monte-Carlo error. \code{method = "gibbs"} estimates
  by Monte-Carlo EM over Gibbs chains of the members' status pairs, with
  standard errors by Louis's method; its numbers carry Monte-Carlo error
  (\code{mc_se}), which shrinks with more sweeps. The two routes estimate
  the same quantity and agree within that error.

  \emph{Standard errors and intervals.} Standard errors come from the
  observed information at the estimate, on the face of the simplex where
  the cells sum to 1 (and where cells estimated at 0 stay 0): they describe
  sampling variation for the given accuracies. Wald intervals are
  estimate \eqn{\pm z}{+- z} SE cut to [0, 1]. Profile intervals
  (exact route) hold the cell or prevalence fixed, maximise over the
  others, and keep the values where twice the log-likelihood ratio stays
  below the chi-square(1) point of the level; they follow the likelihood's
  asymmetry and stay inside [0, 1] by construction. Prefer them for rare
  cells, small screenings and estimates near or on the boundary, where
  the likelihood is far from quadratic and Wald intervals are too narrow
  on the side of 0 or cut off there; with many positives both agree. A
  cell estimated at exactly 0 into which the likelihood does not rise has
  no standard error and a profile interval \eqn{[0, upper]}{[0, upper]};
  the other cells' standard errors are then conditional on it being
  exactly 0 and may understate, and a Wald interval whose profile interval
  reaches more than twice as far from the estimate is marked unreliable
  (the notes name it). Where the observed information is not positive
  definite (a trait with sens + spec = 1), the data do not identify the
  cells: the fit says "not identified" and gives no standard errors.
  The Gibbs route's \code{mc_se} is the estimate's Monte-Carlo standard
  error, its spread over chain seeds on the same data, which adds to the
  standard error in quadrature.
}
\references{
  Dorfman, R. (1943). The detection of defective members of large
  populations. \emph{The Annals of Mathematical Statistics}, \bold{14}(4),
  436--440.

  Hughes-Oliver, J. M. and Rosenberger, W. F. (2000). Efficient estimation
  of the prevalence of multiple rare traits. \emph{Biometrika},
  \bold{87}(2), 315--327.

  Tebbs, J. M., McMahan, C. S. and Bilder, C. R. (2013). Two-stage
  hierarchical group testing for multiple infections with application to
  the Infertility Prevention Project. \emph{Biometrics}, \bold{69}(4),
  1064--1073.

  Warasi, M. S., Tebbs, J. M., McMahan, C. S. and Bilder, C. R. (2016).
  Estimating the prevalence of multiple diseases from two-stage
  hierarchical pooling. \emph{Statistics in Medicine}, \bold{35}(21),
  3851--3864.

  Louis, T. A. (1982). Finding the observed information matrix when using
  the EM algorithm. \emph{Journal of the Royal Statistical Society, Series
  B}, \bold{44}(2), 226--233.

  Wei, G. C. G. and Tanner, M. A. (1990). A Monte Carlo implementation of
  the EM algorithm and the poor man's data augmentation algorithms.
  \emph{Journal of the American Statistical Association}, \bold{85}(411),
  699--704.

  Venzon, D. J. and Moolgavkar, S. H. (1988). A method for computing
  profile-likelihood-based confidence intervals. \emph{Applied
  Statistics}, \bold{37}(1), 87--94.
}
\value{
  With \code{method = "bayes"}, a \code{"pg_bayes"} fit (see
  \code{\link{pg_bayes}}); otherwise an object of class \code{"pg_fit"}, with methods \code{print} (the tool's
  table and notes), \code{summary}, \code{coef}, \code{vcov},
  \code{confint} (any level, \code{method = "profile"} or \code{"wald"}), \code{logLik},
  \code{deviance}, \code{AIC} and \code{BIC} (exact route), \code{nobs},
  \code{fitted}, \code{tidy}, \code{glance} and \code{plot};
  see \code{\link{pg_fit}}. Invalid data or parameters raise a
  \code{"pairgibbs_error"} condition with the tool's message. The
  warnings among the tool's notes (known accuracies worse than chance,
  an estimate that did not converge, ...) are R warnings.
}
\examples{
file <- system.file("extdata", "screening.csv", package = "pairgibbs")
fit <- pg_estimate(file, sens = c(0.95, 0.92), spec = c(0.98, 0.97))
fit
coef(fit)
confint(fit)

d <- pg_simulate(500, 5, c(0.9, 0.05, 0.035, 0.015), c(0.95, 0.92),
                 c(0.98, 0.97), seed = 1)
gibbs <- pg_estimate(d, c(0.95, 0.92), c(0.98, 0.97), method = "gibbs",
                     chains = 2, seed = 1)
coef(gibbs)
}
