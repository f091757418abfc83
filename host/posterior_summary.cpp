/*
 * Words a posterior_result for the terminal: the run's size, then the largest Monte-Carlo error
 * and scale reduction, with a warning on disagreement.
 */
#include "host/posterior_summary.h"

#include <fmt/format.h>

namespace pairgibbs::host {

namespace {
// Indexed by max_psrf_quantity, so the order must follow the columns of posterior_result::mean.
const char *const quantity_names[6] = {"p00", "p10", "p01", "p11", "p1", "p2"};
}

std::string posterior_summary(const posterior_result &r, const screening &s,
                              const chain_options &o) {
  std::string summary = fmt::format(
      "posterior: {} individuals; {} chain{} x {} sweeps, {} burn-in, {} "
      "counted per chain\n",
      r.nind, r.chains, r.chains == 1 ? "" : "s", o.sweeps, o.burn, r.counted);
  if (r.chains <= 1)
    return summary +
           "  one chain: no standard errors and no convergence figure (use "
           "--chains 2 or more)\n";
  summary +=
      fmt::format("  largest Monte-Carlo standard error: {:.4f}\n", r.max_se);
  // The index is a row of the data the result was computed from, so s must be that same screening.
  if (r.max_psrf_individual >= 0)
    summary += fmt::format(
        "  largest potential scale reduction: {:.3f} (individual \"{}\", "
        "{})\n",
        r.max_psrf, s.rows[static_cast<std::size_t>(r.max_psrf_individual)].id,
        quantity_names[r.max_psrf_quantity]);
  else
    summary +=
        "  largest potential scale reduction: 1.000 (all chains agree "
        "exactly)\n";
  // The negated test also warns on NaN, for which a plain >= 1.1 would be false.
  if (!(r.max_psrf < 1.1))
    summary +=
        "  warning: the chains disagree (scale reduction above 1.1); run "
        "more sweeps\n";
  return summary;
}

}  // namespace pairgibbs::host
