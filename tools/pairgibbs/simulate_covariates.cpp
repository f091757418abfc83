// simulate's covariates: the options and the screening drawn from the
// regression model.
#include "host/data/simulate_covariates.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "commands.h"

namespace pairgibbs::tool {

// Declares the covariate options of simulate and draws a screening from the regression model they
// describe. simulate_with_covariates first settles how many individuals there are and their design
// matrix, from a file, from the standard covariates or as an intercept alone. It then checks the
// coefficients against that design and joins them into one vector. Without cluster sizes it
// simulates at once; with them it works out the size of every cluster, checks that they cover all
// individuals and adds the random intercepts.
void add_simulation_covariate_options(CLI::App &cmd, simulation_covariates &c) {
  cmd.add_flag("--standard-covariates", c.standard,
               "Draw each individual's covariates x1 ~ N(0, 1) and x2 ~ "
               "Bernoulli(1/2) and write them as columns x1, x2");
  cmd.add_option("--covariates-file", c.file,
                 "Numeric covariates, one row per individual, from this CSV "
                 "(a header names them); written beside the screening")
      ->type_name("FILE");
  // In the order of c.beta, where entry k belongs to cell k + 1 of host::cell_names; the checks
  // and the joined vector below rely on it.
  const char *cells[3] = {"10", "01", "11"};
  for (std::size_t k = 0; k < 3; ++k)
    cmd.add_option(fmt::format("--beta{}", cells[k]), c.beta[k],
                   fmt::format("With covariates: cell {}'s coefficients, the "
                               "intercept first, then one per covariate in "
                               "order (log odds of cell {} against 00)",
                               cells[k], cells[k]))
        ->delimiter(',')
        ->type_name("B0,B1,...");
  cmd.add_option("--cluster-sizes", c.cluster_sizes,
                 "Individuals in clusters (clinics) of this size in turn, "
                 "the last one what is left, or of these sizes (adding up to "
                 "-n, or giving it); each cluster's random intercepts from "
                 "--sigma shift its log odds, pools are nested in clusters, "
                 "and the cluster is written as the column cluster")
      ->delimiter(',')
      ->type_name("N,...");
  // expected(3) means that sigma holds either nothing or three values, which the indexing in
  // simulate_with_covariates depends on.
  cmd.add_option("--sigma", c.sigma,
                 "With --cluster-sizes: the random intercepts' standard "
                 "deviations on trait 1's and trait 2's log odds and their "
                 "correlation (default 0,0,0: no cluster variation)")
      ->delimiter(',')
      ->expected(3)
      ->type_name("SD1,SD2,COR");
}

host::simulation simulate_with_covariates(const host::model &m,
                                          std::int64_t individuals,
                                          bool individuals_given, int pool_size,
                                          std::uint64_t seed,
                                          const simulation_covariates &c) {
  if (c.standard && !c.file.empty())
    throw usage_error(
        "--standard-covariates and --covariates-file exclude each other");
  if (c.beta[0].empty() || c.beta[1].empty() || c.beta[2].empty())
    throw usage_error(
        "--beta10, --beta01 and --beta11 are required with covariates");
  // Every cluster's size given: they say how many individuals there are.
  if (!individuals_given && c.cluster_sizes.size() > 1 && c.file.empty()) {
    // Sizes 100,80,60 without -n give 240 individuals. A single size is left out of this, as it is
    // repeated over the count and does not define it.
    individuals = 0;
    for (const std::int64_t k : c.cluster_sizes) individuals += k;
  }
  host::covariate_table x;
  if (!c.file.empty()) {
    x = host::read_covariate_table(c.file);
    const auto rows = static_cast<std::int64_t>(x.design.rows());
    if (individuals_given && individuals != rows)
      throw usage_error(
          fmt::format("-n is {}, but {} has {} rows of covariates; leave -n "
                      "out to simulate one individual per row",
                      individuals, c.file, rows));
  } else if (c.standard) {
    x = host::standard_covariates(individuals, seed);
  } else {
    // Kept in a named local so that it lives until the design has been allocated.
    const auto allocating = host::check_simulation_memory(individuals, 1, 0);
    x.design = host::intercept_only(static_cast<std::size_t>(individuals));
  }
  // Counts the intercept too: the standard covariates x1 and x2 make p = 3, so each --beta option
  // needs three values.
  const std::size_t p = x.design.cols();
  std::vector<double> beta;
  for (std::size_t k = 0; k < 3; ++k) {
    if (c.beta[k].size() != p)
      throw usage_error(
          fmt::format("--beta{} has {} values, but the model has {} terms: {}",
                      host::cell_names[k + 1], c.beta[k].size(), p,
                      fmt::join(x.design.terms, ", ")));
    // Laid out cell by cell. With p = 3, cell 10 takes places 0 to 2, cell 01 places 3 to 5 and
    // cell 11 places 6 to 8.
    beta.insert(beta.end(), c.beta[k].begin(), c.beta[k].end());
  }
  if (c.cluster_sizes.empty()) {
    if (!c.sigma.empty())
      throw usage_error("--sigma applies with --cluster-sizes only");
    return host::simulate_regression(m, x, beta, pool_size, seed);
  }
  host::random_intercepts sigma;
  if (!c.sigma.empty()) sigma = {c.sigma[0], c.sigma[1], c.sigma[2]};
  check_usage([&] { host::check(sigma); });
  // One size: clusters of it in turn, the last one what is left.
  std::vector<std::int64_t> sizes = c.cluster_sizes;
  // Taken from the design and not from individuals, which still holds the value passed in when a
  // file set the number of rows.
  const auto n = static_cast<std::int64_t>(x.design.rows());
  // Has to come before the division by a single size below, which a size of 0 would break.
  for (const std::int64_t k : sizes)
    if (k < 1)
      throw usage_error(
          fmt::format("--cluster-sizes: a cluster has at least 1 individual, "
                      "not {}",
                      k));
  if (sizes.size() == 1) {
    // With n = 250 and size 100 this gives 100, 100 and a last cluster of 50. A size above n gives
    // one cluster of n.
    const std::int64_t k = sizes[0];
    sizes.assign(static_cast<std::size_t>(n / k), k);
    if (n % k) sizes.push_back(n % k);
  }
  // A repeated single size adds up to n by construction, so this can only refuse a list of several
  // sizes.
  std::int64_t total = 0;
  for (const std::int64_t k : sizes) total += k;
  if (total != n)
    throw usage_error(fmt::format(
        "--cluster-sizes add up to {}, but there are {} individuals", total,
        n));
  return host::simulate_clustered_regression(m, x, beta, sizes, sigma,
                                             pool_size, seed);
}

}  // namespace pairgibbs::tool
