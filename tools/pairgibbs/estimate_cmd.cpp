// pairgibbs estimate, pairgibbs demo: maximum-likelihood cell probabilities
// by Monte-Carlo EM with standard errors by Louis's method, on a screening
// file or on data simulated from a known truth.
#include <cmath>
#include <optional>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands.h"
#include "host/estimate.h"
#include "host/output.h"
#include "host/screening.h"
#include "host/simulate.h"

namespace pairgibbs::tool {

namespace {

// Keys in the order written, for readers.
using json = nlohmann::ordered_json;

const char *const cell_meaning[4] = {"negative for both", "trait 1 only", "trait 2 only",
                                     "both traits"};

struct estimation_args {
  host::model m;
  host::estimate_options o;
  bool json = false;
  std::string output;
};

struct estimate_args : estimation_args {
  std::string input;
  host::read_options read;
};

struct demo_args : estimation_args {
  std::int64_t individuals = 5000;
  int pool_size = 5;
  demo_args() {
    m.sens = {0.95, 0.92};
    m.spec = {0.98, 0.97};
    m.cellp = {0.90, 0.05, 0.035, 0.015};
  }
};

void add_estimation_options(CLI::App &cmd, estimation_args &a) {
  host::mcem_settings &s = a.o.mcem;
  add_parallel_options(cmd, s.chains, a.o.threads, a.o.seed,
                       "Independent chains; fixed, so that results do not "
                       "depend on the threads");
  add_number_option(cmd, "--sweeps", s.sweeps,
                    "Counted sweeps per chain in the first E-step",
                    positive);
  add_number_option(cmd, "--burn", s.first_burn,
                    "Burn-in sweeps per chain before the first E-step",
                    non_negative);
  add_number_option(cmd, "--max-sweeps", s.max_sweeps,
                    "Cap on counted sweeps per chain in one E-step",
                    positive);
  add_number_option(cmd, "--max-iter", s.max_iter, "Cap on EM iterations",
                    positive);
  add_number_option(
      cmd, "--tol", s.tol,
      "Largest EM step, as a fraction of the cell's binomial standard error, "
      "that counts as settled",
      positive);
  add_number_option(cmd, "--score-sweeps", s.score_sweeps,
                    "Score sweeps per chain for the standard errors",
                    positive);
  cmd.add_flag("--json", a.json, "Write JSON instead of the table");
  add_output_option(cmd, a.output, "Output file");
}

double trait_se(const host::estimate_result &r, int t) {
  // trait 1 positive: cells 10 and 11; trait 2: cells 01 and 11.
  const int a = t == 0 ? 1 : 2;
  return host::sum_se(r.louis.cov, a, 3);
}

double trait_p(const host::estimate_result &r, int t) {
  return (t == 0 ? r.p[1] : r.p[2]) + r.p[3];
}

json number_or_null(double v) { return std::isfinite(v) ? json(v) : json(nullptr); }

json interval_json(double p, double se) {
  if (!std::isfinite(se)) return nullptr;
  const auto ci = host::interval95(p, se);
  return json::array({ci[0], ci[1]});
}

json result_json(const host::estimate_result &r) {
  const bool have_se = r.se_problem.empty();
  json j;
  j["individuals"] = r.nind;
  j["pools"] = r.pools;
  j["sens"] = r.accuracy.sens;
  j["spec"] = r.accuracy.spec;
  j["cells"] = json::array({"00", "10", "01", "11"});
  j["estimate"] = r.p;
  j["se"] = json::array();
  j["ci95"] = json::array();
  for (std::size_t k = 0; k < 4; ++k) {
    j["se"].push_back(have_se ? number_or_null(r.louis.se[k]) : json(nullptr));
    j["ci95"].push_back(have_se ? interval_json(r.p[k], r.louis.se[k]) : json(nullptr));
  }
  j["mc_se"] = r.mcse;
  if (have_se) {
    json cov = json::array();
    for (int a = 0; a < 4; ++a) {
      json row = json::array();
      for (int b = 0; b < 4; ++b) row.push_back(r.louis.cov[a][b]);
      cov.push_back(row);
    }
    j["covariance"] = cov;
  } else {
    j["covariance"] = nullptr;
  }
  json prev = json::object();
  for (int t = 0; t < 2; ++t) {
    const double se = have_se ? trait_se(r, t) : std::nan("");
    prev[fmt::format("trait{}", t + 1)] = {{"estimate", trait_p(r, t)},
                                           {"se", number_or_null(se)},
                                           {"ci95", interval_json(trait_p(r, t), se)}};
  }
  j["prevalence"] = prev;
  j["se_problem"] = have_se ? json(nullptr) : json(r.se_problem);
  j["missing_information"] = number_or_null(r.louis.missing_fraction);
  j["converged"] = r.converged;
  j["iterations"] = r.iterations;
  j["sweeps"] = r.sweeps;
  j["total_sweeps"] = r.total_sweeps;
  j["score_sweeps"] = r.options.mcem.score_sweeps;
  j["chains"] = r.options.mcem.chains;
  j["seed"] = r.options.seed;
  j["tol"] = r.options.mcem.tol;
  j["start"] = r.start;
  json hist = json::array();
  for (const auto &h : r.history)
    hist.push_back({{"estimate", h.p}, {"mc_se", h.mcse}, {"sweeps", h.sweeps}});
  j["history"] = hist;
  return j;
}

std::string method_lines(const host::estimate_result &r) {
  std::string s;
  if (r.converged)
    s += fmt::format("Monte-Carlo EM converged after {} iterations", r.iterations);
  else
    s += fmt::format("WARNING: Monte-Carlo EM did not converge within {} iterations",
                     r.iterations);
  s += fmt::format(" ({} chains, {} counted sweeps per chain in the last E-step, seed {})\n",
                   r.options.mcem.chains, r.sweeps, r.options.seed);
  if (r.se_problem.empty())
    s += fmt::format(
        "Standard errors by Louis's method from {} x {} score sweeps; missing information "
        "{:.1f}%\n",
        r.options.mcem.chains, r.options.mcem.score_sweeps, 100 * r.louis.missing_fraction);
  else
    s += fmt::format("No standard errors: {}\n", r.se_problem);
  return s;
}

std::string se_text(double se, bool have) { return have ? fmt::format("{:.5f}", se) : "n/a"; }

std::string ci_text(double p, double se, bool have) {
  if (!have) return "n/a";
  const auto ci = host::interval95(p, se);
  return fmt::format("[{:.5f}, {:.5f}]", ci[0], ci[1]);
}

// The table, with the truth beside it when there is one.
std::string result_table(const host::estimate_result &r, const host::model *truth) {
  const bool have = r.se_problem.empty();
  std::string s = method_lines(r) + "\n";
  if (truth)
    s += fmt::format("{:<6}{:<19}{:>9}{:>10}{:>10}  {:<21}{:>7}{:>10}\n", "cell", "status pair",
                     "truth", "estimate", "SE", "95% interval", "covers", "MC SE");
  else
    s += fmt::format("{:<6}{:<19}{:>10}{:>10}  {:<21}{:>10}\n", "cell", "status pair",
                     "estimate", "SE", "95% interval", "MC SE");
  for (std::size_t k = 0; k < 4; ++k) {
    const double p = r.p[k], se = r.louis.se[k];
    if (truth) {
      const auto ci = host::interval95(p, se);
      const double t = truth->cellp[k];
      s += fmt::format("{:<6}{:<19}{:>9.5f}{:>10.5f}{:>10}  {:<21}{:>7}{:>10.6f}\n",
                       host::cell_names[k], cell_meaning[k], t, p, se_text(se, have),
                       ci_text(p, se, have), have ? (ci[0] <= t && t <= ci[1] ? "yes" : "NO") : "n/a",
                       r.mcse[k]);
    } else {
      s += fmt::format("{:<6}{:<19}{:>10.5f}{:>10}  {:<21}{:>10.6f}\n", host::cell_names[k],
                       cell_meaning[k], p, se_text(se, have), ci_text(p, se, have), r.mcse[k]);
    }
  }
  s += "\n";
  for (int t = 0; t < 2; ++t) {
    const double p = trait_p(r, t), se = have ? trait_se(r, t) : std::nan("");
    const std::string label = fmt::format("trait {} prevalence", t + 1);
    if (truth) {
      const double tp = (t == 0 ? truth->cellp[1] : truth->cellp[2]) + truth->cellp[3];
      const auto ci = host::interval95(p, se);
      s += fmt::format("{:<25}{:>9.5f}{:>10.5f}{:>10}  {:<21}{:>7}\n", label, tp, p,
                       se_text(se, have), ci_text(p, se, have),
                       have ? (ci[0] <= tp && tp <= ci[1] ? "yes" : "NO") : "n/a");
    } else {
      s += fmt::format("{:<25}{:>10.5f}{:>10}  {:<21}\n", label, p, se_text(se, have),
                       ci_text(p, se, have));
    }
  }
  return s;
}

void warn(const common_options &common, const host::estimate_result &r) {
  if (!r.converged)
    note(common, fmt::format("warning: Monte-Carlo EM did not converge within {} iterations "
                             "(raise --max-iter or --max-sweeps)",
                             r.iterations));
  if (!r.se_problem.empty()) note(common, "warning: no standard errors: " + r.se_problem);
}

void check_args(const estimation_args &a) {
  check_usage([&] { host::check(a.o.mcem); });
}

void run_estimate(const estimate_args &a, const common_options &common, bool start_given) {
  check_model(a.m, start_given);
  check_args(a);
  check_files({a.input}, {a.output});
  const host::checked_screening s = host::check(host::read_screening(a.input, a.read));
  const auto allocating = check_chain_memory(s, a.o.mcem.chains);
  const host::samplers lib = load_samplers(common);
  host::estimate_options o = a.o;
  if (start_given) o.start = a.m.cellp;
  const host::estimate_result r = host::estimate(lib, s, a.m, o, progress_lines(common));

  host::atomic_output out(a.output);
  if (a.json) {
    json j = {{"command", "estimate"}, {"input", a.input}};
    j.update(result_json(r));
    out.stream() << j.dump(2) << '\n';
  } else {
    out.stream() << fmt::format("pairgibbs estimate: {} individuals in {} pools ({})\n",
                                r.nind, r.pools, a.input)
                 << fmt::format("sens {}, {}; spec {}, {} (taken as known)\n", a.m.sens[0],
                                a.m.sens[1], a.m.spec[0], a.m.spec[1])
                 << result_table(r, nullptr);
  }
  out.commit();
  warn(common, r);
}

void run_demo(const demo_args &a, const common_options &common) {
  check_model(a.m, true);
  check_args(a);
  for (double p : a.m.cellp)
    if (!(p > 0.0))
      throw usage_error("demo: every true cell probability must be above 0");
  check_files({}, {a.output});
  const auto simulating = check_simulation_memory(a.individuals);
  const host::simulation sim = host::simulate(a.m, a.individuals, a.pool_size, a.o.seed);
  const host::checked_screening s = host::check(sim.data);
  const auto allocating = check_chain_memory(s, a.o.mcem.chains);
  const host::samplers lib = load_samplers(common);
  const host::estimate_result r = host::estimate(lib, s, a.m, a.o, progress_lines(common));

  std::int64_t retested = 0;
  for (const auto &row : sim.data.rows) retested += row.retested() ? 1 : 0;
  host::atomic_output out(a.output);
  if (a.json) {
    json j = result_json(r);
    json cover = json::array();
    const bool have = r.se_problem.empty();
    for (std::size_t k = 0; k < 4; ++k) {
      const auto ci = host::interval95(r.p[k], r.louis.se[k]);
      cover.push_back(have ? json(ci[0] <= a.m.cellp[k] && a.m.cellp[k] <= ci[1])
                           : json(nullptr));
    }
    json head = {{"command", "demo"},
                 {"simulation",
                  {{"individuals", a.individuals},
                   {"pool_size", a.pool_size},
                   {"seed", a.o.seed},
                   {"retested", retested}}},
                 {"truth", a.m.cellp},
                 {"covered", cover}};
    head.update(j);
    out.stream() << head.dump(2) << '\n';
  } else {
    out.stream() << fmt::format(
                        "pairgibbs demo: {} simulated individuals in pools of {} (seed {}); "
                        "{} retested individually\n",
                        a.individuals, a.pool_size, a.o.seed, retested)
                 << fmt::format("sens {}, {}; spec {}, {} (taken as known)\n", a.m.sens[0],
                                a.m.sens[1], a.m.spec[0], a.m.spec[1])
                 << result_table(r, &a.m);
  }
  out.commit();
  warn(common, r);
}

}  // namespace

void add_estimate_commands(CLI::App &app, const common_options &common) {
  const std::string method_footer =
      "Method: Monte-Carlo EM. Each E-step runs the chains at the current cell probabilities "
      "and averages their cell counts; the M-step takes their proportions. An iteration is "
      "settled when every cell's step is within --tol binomial standard errors and could be "
      "Monte-Carlo noise (within two batch-means standard errors); a step lost in the noise "
      "doubles the sweeps. Three settled iterations in a row stop. Standard errors: Louis's "
      "method, observed information = expected complete-data information - covariance of "
      "the complete-data score over score sweeps at the estimate. Intervals: estimate +- "
      "1.96 SE, cut to [0, 1]. MC SE: Monte-Carlo standard error of the last E-step.";

  auto ea = std::make_shared<estimate_args>();
  CLI::App *est = app.add_subcommand(
      "estimate",
      "Maximum-likelihood probabilities of the status pairs 00, 10, 01, 11 from a screening "
      "CSV, with standard errors, 95% intervals and the trait prevalences");
  add_input_argument(*est, ea->input, ea->read);
  add_model_options(*est, ea->m, false, true);
  CLI::Option *start = add_cellp_option(
      *est, ea->m.cellp,
      "Starting cell probabilities 00,10,01,11 (default: from the own "
      "outcomes)");
  add_estimation_options(*est, *ea);
  est->footer(method_footer);
  est->callback([ea, start, &common] { run_estimate(*ea, common, start->count() > 0); });

  auto da = std::make_shared<demo_args>();
  CLI::App *demo = app.add_subcommand(
      "demo",
      "Simulate a screening from a known truth, estimate it, and print estimates, standard "
      "errors and 95% intervals beside the truth");
  add_simulation_options(*demo, da->individuals, da->pool_size);
  add_model_options(*demo, da->m, true, false);
  add_estimation_options(*demo, *da);
  demo->footer("The seed draws both the data and the chains. " + method_footer);
  demo->callback([da, &common] { run_demo(*da, common); });
}

}  // namespace pairgibbs::tool
