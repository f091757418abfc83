// posterior_summary.cpp - both routes' posterior summaries in words; see
// posterior_summary.h.
#include "host/report/posterior_summary.h"

#include <fmt/format.h>

#include <cmath>

namespace pairgibbs::host {

namespace {
// Describes a posterior run in a few lines of text: its size, its Monte-Carlo error and its
// convergence. posterior_summary writes the first line and appends the other two parts, which look
// up individuals by row in the screening and quantities by index in this array. Each part returns
// early with a reason when its figures could not be measured. The remaining functions state which
// cell probabilities a posterior was taken at.
const char *const quantity_names[6] = {"p00", "p10", "p01", "p11", "p1", "p2"};

// The row must be a valid, non-negative index, as the cast would turn -1 into a huge one. The
// callers return before using the row of a maximum that was not measured.
std::string id_of(const screening &s, std::int32_t row) {
  return fmt::format("\"{}\"", s.rows[static_cast<std::size_t>(row)].id);
}

// An effective sample size, or "not measured" (a tail never reached).
std::string size_text(double ess) {
  return std::isnan(ess) ? "not measured" : fmt::format("{:.0f}", ess);
}

std::string mcse_lines(const posterior_result &r, const screening &s) {
  // Each batch mean counts as one draw: 4 chains of 25 batches give 100 draws and 99 degrees of
  // freedom.
  const int draws = r.chains * r.batches;
  if (std::isnan(r.max_se))
    return "  no Monte-Carlo standard errors: fewer than two batches of "
           "counted sweeps (count more sweeps)\n";
  std::string out = fmt::format(
      "  largest Monte-Carlo standard error: {:.4f} (individual {}, {}); "
      "batch means over {} batch{} of {} sweep{} ({} degrees of freedom)\n",
      r.max_se, id_of(s, r.max_se_individual),
      quantity_names[r.max_se_quantity], draws, draws == 1 ? "" : "es",
      r.batch_sweeps, r.batch_sweeps == 1 ? "" : "s", draws - 1);
  // A target of zero or less means that none was set, and no line about it is added. Both format
  // strings take the same four arguments in the same order.
  if (r.mcse_target > 0)
    out += fmt::format(
        r.mcse_reached
            ? "  target {:g} reached after {} run{} ({} sweeps per chain)\n"
            : "  target {:g} not reached after {} run{} ({} sweeps per "
              "chain, the most allowed): raise --max-sweeps\n",
        r.mcse_target, r.runs, r.runs == 1 ? "" : "s", r.sweeps);
  return out;
}

// A negative individual marks convergence as not measured, so this test has to come before id_of.
std::string convergence_lines(const posterior_result &r, const screening &s) {
  if (r.max_psrf_individual < 0)
    return "  convergence: not measured (every batch mean the same, or fewer "
           "than four batches per chain)\n";
  std::string out = fmt::format(
      "  convergence, over batch means as draws: largest rank-normalised "
      "split R-hat {:.3f} (individual {}, {}); smallest bulk ESS {}, "
      "tail ESS {}, of {} batch means\n",
      r.max_psrf, id_of(s, r.max_psrf_individual),
      quantity_names[r.max_psrf_quantity], size_text(r.min_ess_bulk),
      size_text(r.min_ess_tail), r.chains * r.batches);
  out += "  largest R-hat:";
  for (std::int32_t row : r.worst)
    out += fmt::format(" {} {:.3f};", id_of(s, row),
                       r.rhat[static_cast<std::size_t>(row)]);
  // Every entry ends in ";", and the last one is overwritten by the newline. If the list is empty,
  // the colon is overwritten instead.
  out.back() = '\n';
  // The test is on the probability of such a value by chance, not on R-hat itself. An R-hat of
  // 1.05 with chance 0.02 gives no warning, while a smaller one with chance 0.0001 does.
  if (r.max_psrf_chance < 0.001)
    out += fmt::format(
        "  warning: an R-hat of {:.3f} is more than chance gives among the "
        "quantities measured (chance {:.2g}): the chains have not mixed; run "
        "more sweeps\n",
        r.max_psrf, r.max_psrf_chance);
  return out;
}
}  // namespace

// Burn-in is shown as the difference of two counts: 1200 sweeps per chain with 1000 counted print
// as 200 burn-in.
std::string posterior_summary(const posterior_result &r, const screening &s,
                              const chain_options &o) {
  // Sweeps before the final run's counted ones were burn-in.
  const std::string summary = fmt::format(
      "posterior: {} individuals in {} block{} of pools; {} chain{} x {} "
      "sweeps, {} burn-in, {} counted per chain\n",
      r.nind, r.blocks, r.blocks == 1 ? "" : "s", r.chains,
      r.chains == 1 ? "" : "s", r.sweeps, r.sweeps - r.counted, r.counted);
  (void)o;
  return summary + mcse_lines(r, s) + convergence_lines(r, s);
}

std::string gibbs_at_mle_line(const cell4 &cellp, bool at_mle) {
  if (!at_mle) return "";
  return fmt::format(
      "posterior: at the exact maximum-likelihood cellp = {:.6g}, {:.6g}, "
      "{:.6g}, {:.6g}\n",
      cellp[0], cellp[1], cellp[2], cellp[3]);
}

// at_mle changes only the wording; the probabilities printed are the ones passed in either way.
std::string exact_posterior_summary(std::int32_t nind, const cell4 &cellp,
                                    bool at_mle) {
  return fmt::format(
      "posterior: {} individuals; exact, at {} cellp = {:.6g}, {:.6g}, {:.6g}, "
      "{:.6g}; no "
      "Monte-Carlo error, so there are no se columns\n",
      nind, at_mle ? "the maximum-likelihood" : "the given", cellp[0], cellp[1],
      cellp[2], cellp[3]);
}

}  // namespace pairgibbs::host
