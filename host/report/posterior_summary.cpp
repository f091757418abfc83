// posterior_summary.cpp - both routes' posterior summaries in words; see
// posterior_summary.h.
#include "host/report/posterior_summary.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>

namespace pairgibbs::host {

namespace {
// Indexed by max_se_quantity and overall_worst, so the order here has to be that of the six
// entries of r.overall; a change in one without the other would put the wrong name beside a
// figure.
const char *const quantity_names[6] = {"p00", "p10", "p01", "p11", "p1", "p2"};

// What the summary names: each row's id, and the independent units (pools
// on two-stage data; on any other, linked groups: the individuals that
// tests link, such as a master pool with all it holds or an array).
struct names {
  // One of the two pointers is set, by the posterior_summary overload that was called. id_of reads
  // tests whenever two_stage is null, so leaving both null would crash.
  const screening *two_stage = nullptr;
  const screening_tests *tests = nullptr;
  const char *unit = "pools";
};

// The row is used as an index unchecked: it must be a row of the same screening that the posterior
// was computed on, and not negative.
std::string id_of(const names &s, std::int32_t row) {
  const auto j = static_cast<std::size_t>(row);
  return fmt::format("\"{}\"",
                     s.two_stage ? s.two_stage->rows[j].id : s.tests->ids[j]);
}

// An effective sample size, or "not measured" (a tail never reached).
std::string size_text(double ess) {
  // NaN is the mark of a size that was not measured; overall_line turns its own "nothing found"
  // value into NaN to get the same words.
  return std::isnan(ess) ? "not measured" : fmt::format("{:.0f}", ess);
}

// The plural is passed whole, since adding an "s" would not do for "batch" and "batches".
std::string plural(std::int64_t n, const char *word, const char *many) {
  return fmt::format("{} {}", n, n == 1 ? word : many);
}

// Why the draws are too few to judge convergence, in words.
std::string too_few_reasons(const posterior_result &r) {
  // The wanted size grows with the number of chains: if 100 were wanted per chain, four chains
  // would need 400. A NaN size compares false below, so by itself it does not bring up this
  // reason.
  const double want = min_ess_per_chain * r.chains;
  std::string out;
  // clang-format off
  if (r.headline_ess_bulk < want || r.headline_ess_tail < want)
    out = fmt::format("the whole sample's means have a smallest bulk ESS of {} and tail ESS of {} over {} of {} draws, where {:.0f} ({:.0f} per chain) are wanted",
                      size_text(r.headline_ess_bulk), size_text(r.headline_ess_tail), plural(r.chains, "chain", "chains"),
                      r.headline_draws, want, min_ess_per_chain);
  // Too few batches and too short batches are one reason, since the sentence names both limits.
  // The "; " is put in when the ESS reason already stands before it.
  if (r.batches < min_batches || r.batch_sweeps < min_batch_sweeps)
    out += fmt::format("{}{} per chain of {}, where batch means want at least {} of at least {} sweeps", out.empty() ? "" : "; ",
                       plural(r.batches, "batch", "batches"), plural(r.batch_sweeps, "sweep", "sweeps"), min_batches, min_batch_sweeps);
  return out + fmt::format("; about {} counted sweeps per chain would do", r.sweeps_needed);
  // clang-format on
}

// Each batch mean of each chain counts as one draw: 4 chains of 25 batches make 100 draws and 99
// degrees of freedom. A NaN max_se means there is no error to report, so the function returns
// before it looks up the individual and quantity that go with it.
std::string mcse_lines(const posterior_result &r, const names &s) {
  const int draws = r.chains * r.batches;
  // clang-format off
  if (std::isnan(r.max_se))
    return "  no Monte-Carlo standard errors: fewer than two batches of counted sweeps (count more sweeps)\n";
  std::string out = fmt::format("  largest Monte-Carlo standard error: {:.4f} (individual {}, {}); batch means over {} batch{} of {} sweep{} ({} degrees of freedom){}\n",
                                r.max_se, id_of(s, r.max_se_individual), quantity_names[r.max_se_quantity], draws, draws == 1 ? "" : "es",
                                r.batch_sweeps, r.batch_sweeps == 1 ? "" : "s", draws - 1,
                                r.enough_draws() ? "" : "; unreliable: too few draws");
  // clang-format on
  // clang-format off
  if (r.mcse_target > 0 && r.mcse_reached)
    out += fmt::format("  target {:g} reached after {} run{} ({} sweeps per chain)\n", r.mcse_target, r.runs, r.runs == 1 ? "" : "s", r.sweeps);
  // clang-format on
  return out;
}

// A percentage: 3 of 60 gives 5. With nothing measured the answer is 0, not the NaN of 0 / 0.
double share(std::int64_t part, std::int64_t whole) {
  return whole > 0
             ? 100.0 * static_cast<double>(part) / static_cast<double>(whole)
             : 0.0;
}

// The whole sample's six quantities: the headline.
std::string overall_line(const posterior_result &r) {
  // overall_worst is negative when nothing was measured, and the cast would turn that into a huge
  // index. convergence_lines checks the sign before it calls this.
  const convergence &worst =
      r.overall[static_cast<std::size_t>(r.overall_worst)];
  // Smallest sizes by a plain search from infinity. NaN is never less than anything, so unmeasured
  // quantities are passed over: 80, NaN and 55 give 55. If all six are NaN the infinity remains,
  // and is printed below as "not measured".
  double bulk = std::numeric_limits<double>::infinity(), tail = bulk;
  for (const convergence &c : r.overall) {
    if (c.ess_bulk < bulk) bulk = c.ess_bulk;
    if (c.ess_tail < tail) tail = c.ess_tail;
  }
  // clang-format off
  return fmt::format("  convergence of the whole sample's means (each cell's and trait's over all individuals, batch means as draws): largest rank-normalised split R-hat {:.3f} ({}), smallest bulk ESS {}, tail ESS {}, of {} batch means; converged chains give one as large among the six in {:.2g} of runs; sweep by sweep, smallest bulk ESS {}, tail ESS {}, of {} draws\n",
                     worst.rhat, quantity_names[r.overall_worst], size_text(std::isinf(bulk) ? std::nan("") : bulk),
                     size_text(std::isinf(tail) ? std::nan("") : tail), r.chains * r.batches, r.overall_chance,
                     size_text(r.headline_ess_bulk), size_text(r.headline_ess_tail), r.chains * r.headline_draws);
  // clang-format on
}

// The verdict is chosen in order. Flagged chains get no verdict here, because summary_of puts
// posterior_warnings right after these lines and the warning says it. Too few draws comes before
// "no sign of non-convergence", so that short chains are not reported as converged.
std::string convergence_lines(const posterior_result &r, const names &s) {
  // A negative value in either field means that no R-hat could be computed.
  const bool measured = r.max_psrf_individual >= 0 && r.overall_worst >= 0;
  const bool flagged = measured && r.convergence_flagged();
  // clang-format off
  const std::string verdict = flagged             ? ""
                              : !r.enough_draws() ? "  convergence: too few draws to judge convergence: " + too_few_reasons(r) + "\n"
                              : measured          ? "  convergence: no sign of non-convergence\n"
                                                  : "  convergence: not measured (every batch mean the same)\n";
  // The lines below index r.overall by overall_worst, so they must not be reached when it is
  // negative.
  if (!measured) return verdict;
  std::string out = verdict;
  out += overall_line(r);
  out += fmt::format("  per individual: {:.1f}% of {} quantities have an R-hat above {}, against {:.1f}% with the same batch means in random order (what converged chains give); excess {:.1f} of its standard errors, {} as units\n",
                     share(r.rhat_above, r.rhat_measured), r.rhat_measured, rhat_limit,
                     share(r.rhat_above_by_chance, r.rhat_measured), r.rhat_excess_z, s.unit);
  out += fmt::format("  smallest ESS of an individual's quantity: bulk {}, tail {}; largest R-hat:", size_text(r.min_ess_bulk), size_text(r.min_ess_tail));
  // clang-format on
  for (std::int32_t row : r.worst)
    out += fmt::format(" {} {:.3f};", id_of(s, row),
                       r.rhat[static_cast<std::size_t>(row)]);
  // Turns the last entry's ";" into the end of the line; with no rows listed it is the colon after
  // "largest R-hat" that gives way.
  out.back() = '\n';
  (void)quantity_names;
  return out;
}
}  // namespace

// Empty when there is nothing to warn of. The tests read fields of the result alone and need no
// names of individuals, so this can be called without the screening.
std::string posterior_warnings(const posterior_result &r) {
  std::string out;
  // clang-format off
  if (r.overall_worst >= 0 && r.overall_chance < convergence_level)
    out += fmt::format("warning: the chains have not converged: the whole sample's R-hat of {:.3f} ({}) is larger than converged chains give in all but {:.2g} of runs; run more sweeps\n",
                       r.overall[static_cast<std::size_t>(r.overall_worst)].rhat, quantity_names[r.overall_worst], r.overall_chance);
  // The negated comparison keeps this from repeating the warning above, and is also true when
  // overall_chance is NaN, so that individuals' R-hats can still raise the warning then.
  if (r.convergence_flagged() && !(r.overall_chance < convergence_level))
    out += fmt::format("warning: the chains have not converged: {:.1f}% of the individuals' quantities have an R-hat above {}, {:.1f} standard errors more than the {:.1f}% chance gives; run more sweeps\n",
                       share(r.rhat_above, r.rhat_measured), rhat_limit, r.rhat_excess_z, share(r.rhat_above_by_chance, r.rhat_measured));
  // When R-hat was measured and already flags the chains, that finding is the one to report, even
  // on few draws; otherwise the shortage of draws is what the reader must know.
  if (!r.enough_draws() && !(r.overall_worst >= 0 && r.convergence_flagged()))
    out += "warning: too few draws to judge convergence, and the Monte-Carlo standard errors are unreliable: " + too_few_reasons(r) + "; run more sweeps\n";
  // Apart from convergence: a target of 0 or less means none was asked for. mcse_lines reports the
  // opposite case, a target that was reached.
  if (r.mcse_target > 0 && !r.mcse_reached)
    out += fmt::format("warning: the Monte-Carlo standard error target {:g} was not reached after {} run{} ({} sweeps per chain, the most allowed): raise --max-sweeps\n",
                       r.mcse_target, r.runs, r.runs == 1 ? "" : "s", r.sweeps);
  // clang-format on
  return out;
}

namespace {
// Burn-in is found by subtraction: 5000 sweeps with 4000 counted print as 1000 burn-in. The
// warnings come last, after the figures they refer to.
std::string summary_of(const posterior_result &r, const names &s) {
  // Sweeps before the final run's counted ones were burn-in.
  // clang-format off
  const std::string summary = fmt::format("posterior: {} individuals in {} block{} of {}; {} chain{} x {} sweeps, {} burn-in, {} counted per chain\n",
      r.nind, r.blocks, r.blocks == 1 ? "" : "s", s.unit, r.chains, r.chains == 1 ? "" : "s", r.sweeps, r.sweeps - r.counted, r.counted);
  // clang-format on
  return summary + mcse_lines(r, s) + convergence_lines(r, s) +
         posterior_warnings(r);
}
}  // namespace

std::string posterior_summary(const posterior_result &r, const screening &s,
                              const chain_options &o) {
  (void)o;
  // The braces fill the fields of names in the order declared. It keeps bare pointers, which is
  // enough because the text is finished before this call returns.
  return summary_of(r, {&s, nullptr, "pools"});
}

std::string posterior_summary(const posterior_result &r,
                              const screening_tests &s) {
  return summary_of(r, {nullptr, &s, "linked groups"});
}

// Gives "" when the cells are identified, so exact_posterior_summary can append it without a test.
std::string exact_posterior_warnings(bool identified) {
  // clang-format off
  return identified ? "" : "warning: the data do not identify the cell probabilities (the observed information at the maximum-likelihood estimate is not positive definite): this cellp is one of many with the same likelihood, and the posterior depends on which\n";
  // clang-format on
}

std::string gibbs_at_mle_line(const cell4 &cellp, bool at_mle) {
  if (!at_mle) return "";
  return fmt::format(
      "posterior: at the exact maximum-likelihood cellp = {:.6g}, {:.6g}, "
      "{:.6g}, {:.6g}\n",
      cellp[0], cellp[1], cellp[2], cellp[3]);
}

// An exact estimate gets the same line as gibbs_at_mle_line gives. Otherwise the cells carry
// Monte-Carlo error of their own, so their standard errors are printed, with the reason held in
// beyond_exact.
std::string gibbs_at_cells_line(const posterior_cells &c) {
  if (c.exact) return gibbs_at_mle_line(c.p, true);
  // clang-format off
  return fmt::format("posterior: at the Monte-Carlo EM estimate cellp = {:.6g}, {:.6g}, {:.6g}, {:.6g} (MC SE {:.2g}, {:.2g}, {:.2g}, {:.2g}), since the exact maximum-likelihood estimate is out of reach: {}\n",
                     c.p[0], c.p[1], c.p[2], c.p[3], c.mcse[0], c.mcse[1], c.mcse[2], c.mcse[3], c.beyond_exact);
  // clang-format on
}

// at_mle changes the wording alone; the warning depends on identified. A caller with given cells
// should leave identified at its default of true, as the warning speaks of the maximum-likelihood
// estimate.
std::string exact_posterior_summary(std::int32_t nind, const cell4 &cellp,
                                    bool at_mle, bool identified) {
  // clang-format off
  return fmt::format("posterior: {} individuals; exact, at {} cellp = {:.6g}, {:.6g}, {:.6g}, {:.6g}; no Monte-Carlo error, so there are no se columns\n",
                     nind, at_mle ? "the maximum-likelihood" : "the given", cellp[0], cellp[1], cellp[2], cellp[3]) +
         exact_posterior_warnings(identified);
  // clang-format on
}

}  // namespace pairgibbs::host
