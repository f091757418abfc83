\name{pg_regress}
\alias{pg_regress}
\title{Regression of the status pair on covariates}
\description{
  Exact maximum-likelihood fit of a baseline-category logit for the four
  status pairs, with cell 00 (negative for both traits) as the reference:
  \deqn{\log(p_{i,c} / p_{i,00}) = x_i' \beta_c, \quad c = 10, 01, 11,}{log(p_ic / p_i00) = x_i' beta_c, c = 10, 01, 11,}
  on the same exact likelihood of the pooled screening as
  \code{\link{pg_estimate}}, each individual with its own cell
  probabilities. The design \eqn{x_i} is \code{model.matrix(formula, data)},
  so factors, interactions and transformations work as in \code{glm}; the
  matrix is what the toolkit fits, so \code{pairgibbs regress}, this
  function and Python's \code{pairgibbs.regress} give the same numbers for
  the same design.

  A term \code{(1 | clinic)} in the formula, in lme4's notation, adds one
  random intercept per trait and cluster:
  \eqn{\log(p_{ic} / p_{i00}) = x_i' \beta_c + z_c' b_k}{log(p_ic / p_i00) = x_i' beta_c + z_c' b_k}
  for individual \eqn{i} of cluster \eqn{k}, with \eqn{z_{10} = (1, 0)},
  \eqn{z_{01} = (0, 1)}, \eqn{z_{11} = (1, 1)}: \eqn{b_{k1}} shifts
  trait 1's log odds, \eqn{b_{k2}} trait 2's, and
  \eqn{b_k \sim N(0, \Sigma)}{b_k ~ N(0, Sigma)}, \eqn{\Sigma}{Sigma}
  holding the two standard deviations and their correlation. The marginal
  likelihood is taken by adaptive Gauss-Hermite quadrature (\code{nagq}
  nodes per dimension on each cluster's grid, as \code{pairgibbs regress
  --cluster}); pools must be nested in clusters.
}
\usage{
pg_regress(formula, data, sens, spec, ..., start = c("intercept", "zero"),
           profile = FALSE, drop_missing = FALSE, max_pool_size = 1000,
           nagq = 7L, check_nagq = FALSE, estimate_accuracy = NULL)
}
\arguments{
  \item{formula}{a one-sided formula of the covariates, as
    \code{~ age + sex}; \code{~ 1} fits the intercept alone, which is
    \code{pg_estimate}'s model. \code{~ age + sex + (1 | clinic)} adds
    random intercepts per cluster of the column \code{clinic} (read as
    text); random slopes and more than one grouping are refused.}
  \item{data}{a data frame with the screening's columns (\code{id},
    \code{pool}, \code{pooltest1}, \code{pooltest2}, \code{indtest1},
    \code{indtest2}) and the covariates, or the path of such a CSV, which
    the toolkit reads as the tool reads it: ids as text (\code{read.csv}
    would take pools \code{"7"} and \code{"07"} for one), each other
    column as numbers when every value is one and as text when not or when
    the formula reads it through \code{factor()} (whose levels are then the
    file's words, as the tool's \code{--factor} has them).}
  \item{sens, spec}{sensitivity and specificity of the assay, one per
    trait, taken as known (with \code{estimate_accuracy}, the starting
    values of those estimated).}
  \item{start}{where Newton's method starts: the intercept-only fit (the
    exact estimate) or \eqn{\beta = 0}.}
  \item{profile}{also profile likelihood-ratio intervals (a constrained
    refit per end), for \code{confint(method = "profile")}.}
  \item{drop_missing}{leave out the pools of individuals with a missing
    covariate instead of stopping; a pool that would lose only some of its
    members is an error, since its outcome is that of all of them.}
  \item{max_pool_size}{the largest pool accepted, as the tool's
    \code{--max-pool-size}.}
  \item{nagq}{with \code{(1 | cluster)}: Gauss-Hermite nodes per dimension,
    1 to 25 (1: the Laplace approximation), as \code{--nagq}.}
  \item{check_nagq}{with \code{(1 | cluster)}: refit with twice
    \code{nagq} and warn when the log-likelihood moves by more than 1e-4,
    as \code{--check-nagq}.}
  \item{estimate_accuracy}{\code{"all"} or names among \code{"sens1"},
    \code{"sens2"}, \code{"spec1"}, \code{"spec2"}: those accuracies are
    estimated with the coefficients (the joint maximum likelihood, with
    sens + spec >= 1 for each trait and the boundaries of
    \code{\link{pg_estimate}}'s \code{estimate_accuracy}), as
    \code{--estimate-accuracy}. The fit's \code{sens} and \code{spec} are
    then the estimates, \code{free} names them and \code{accuracy} holds
    their \code{se}, \code{ci_profile} (with \code{profile = TRUE}),
    \code{boundary} and \code{constraint_active}; the coefficients' SEs
    come from the joint information. Not with \code{(1 | cluster)} yet.}
  \item{\dots}{\code{tol} (converged when no Newton step exceeds this many
    standard errors; 1e-10, a finite number in (0, 0.1]), \code{max_iter}
    (100) and \code{threads} (0: every core; the result does not depend on
    it). These and the arguments after \code{spec} are given by name: a
    value given by position is an error of class
    \code{"pairgibbs_usage_error"}, never taken for another argument.}
}
\value{
  A \code{"pg_regfit"}; see \code{\link{pg_regfit}} for its methods.
  The warnings among the tool's notes are R warnings.
}
\details{
  Standard errors come from the observed information (the exact Hessian
  of the log-likelihood); Wald intervals are estimate \eqn{\pm}{+-} 1.96
  SE, and \code{exp} of a coefficient is the factor by which the odds of
  its cell against 00 change. Every dataset with a finite maximum is
  fitted, however small some fitted probabilities are. Data without one
  stop with an error of class \code{pairgibbs_input_error} that says why:
  separation, when the log-likelihood keeps rising as coefficients run off
  to infinity (a cell empty within a level or range of a covariate; every
  such coefficient is named as \code{CELL:TERM}, as \code{"01:gB (to
  -infinity)"}, with the individuals whose cell is empty and how many), an
  information matrix singular at the maximum, or collinear columns of the
  design. A fit whose matrices would not fit in memory is refused before
  the work (\code{pairgibbs_memory_error}).

  The same doubles give the same bits as the tool. R's \code{read.csv}
  does not always round a long decimal to the nearest double (the tool
  does), so a covariate read from text may differ from the tool's in its
  last bit, and the fit then in its last bits too; a path has the tool's
  doubles. A character column of numbers with a word among them, which
  \code{model.matrix} would make a factor of as many levels as there are
  numbers, is an error of class \code{pairgibbs_input_error} naming the
  word and its row, as the tool's is; \code{factor(x)} in the formula
  reads such a column as categories. A numeric \code{id} or \code{pool}
  column gets a warning: ids that differ as text but not as numbers have
  become one.
}
\examples{
set.seed(1)
d <- data.frame(age = round(runif(2000, 20, 70)),
                sex = factor(sample(c("F", "M"), 2000, TRUE)))
beta <- rbind("10" = c(-3, 0.02, 0.3), "01" = c(-3.2, 0, -0.2),
              "11" = c(-4, 0.03, 0))
sim <- pg_simulate_regression(~ age + sex, d, beta, pool_size = 5,
                              sens = c(0.95, 0.92), spec = c(0.98, 0.97),
                              seed = 2)
fit <- pg_regress(~ age + sex, sim, c(0.95, 0.92), c(0.98, 0.97))
summary(fit)
# Random intercepts per clinic: 40 clinics of 50.
sim$clinic <- rep(sprintf("clinic\%02d", 1:40), each = 50)
mixed <- pg_regress(~ age + sex + (1 | clinic), sim, c(0.95, 0.92),
                    c(0.98, 0.97), nagq = 5)
VarCorr(mixed)
head(ranef(mixed)$clinic)
anova(fit, mixed)
head(predict(fit, data.frame(age = c(30, 60), sex = c("F", "M"))))
}
