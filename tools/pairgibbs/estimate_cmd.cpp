// pairgibbs estimate, pairgibbs demo: maximum-likelihood cell probabilities,
// exactly or by Monte-Carlo EM with Louis's method, on a screening file or on
// data simulated from a known truth.
#include <fmt/format.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>

#include "accuracy_cmd.h"
#include "commands.h"
#include "host/data/output.h"
#include "host/data/protocol_csv.h"
#include "host/data/screening.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate.h"
#include "host/exact/estimate.h"
#include "host/gibbs/estimate.h"
#include "host/report/estimate_report.h"
#include "host/report/json_text.h"
#include "host/report/pooled_accuracy.h"

namespace pairgibbs::tool {

namespace {

using json = host::ordered_json;

// State common to both commands. m.cellp has two roles: in demo it is the truth that the data are
// drawn from, in estimate a starting point used only when --cellp was given.
struct estimation_args {
  host::model m;
  host::estimate_options o;
  host::exact_options exact;
  bool json = false;
  std::string output;
};

// Adds what reading a screening from files needs: members, named, read and check all go into
// read_any_screening. accuracy belongs to the separate route that the callback tries before
// run_estimate.
struct estimate_args : estimation_args {
  std::string input;
  std::string members;
  std::optional<host::protocol> named;
  host::read_options read;
  host::check_options check;
  std::string method = "exact";
  accuracy_args accuracy;
  stage_accuracy stages;
  host::accuracy_model by_stage;  // settled by the callback
};

struct demo_args : estimation_args {
  std::int64_t individuals = 5000;
  int pool_size = 5;
  // Set in a constructor because the fields belong to the base. The cells, in the order 00, 10,
  // 01, 11, sum to 1 and give prevalences of 0.05 + 0.015 = 0.065 for trait 1 and 0.035 + 0.015 =
  // 0.05 for trait 2. Each is above 0, as run_demo requires.
  demo_args() {
    m.sens = {0.95, 0.92};
    m.spec = {0.98, 0.97};
    m.cellp = {0.90, 0.05, 0.035, 0.015};
  }
};

// The Gibbs route's options; the exact route accepts and ignores them.
void add_estimation_options(CLI::App &cmd, estimation_args &a) {
  // A reference, not a copy: the options write through it into a.o.mcem during parsing, so the
  // caller's struct must outlive the parse.
  host::mcem_settings &s = a.o.mcem;
  // clang-format off
  add_parallel_options(
      cmd, s.chains, a.o.threads, a.o.seed,
      "Independent chains; fixed, so that results do not depend on the threads");
  // clang-format on
  add_number_option(cmd, "--sweeps", s.sweeps,
                    "Counted sweeps per chain in the first E-step", positive);
  add_number_option(cmd, "--burn", s.first_burn,
                    "Burn-in sweeps per chain before the first E-step",
                    non_negative);
  add_number_option(cmd, "--max-sweeps", s.max_sweeps,
                    "Cap on counted sweeps per chain in one E-step", positive);
  add_number_option(cmd, "--max-iter", s.max_iter, "Cap on EM iterations",
                    positive);
  // clang-format off
  add_number_option(
      cmd, "--tol", s.tol,
      "Largest EM step, as a fraction of the cell's binomial standard error, that counts as settled",
      positive);
  // clang-format on
  add_number_option(cmd, "--score-sweeps", s.score_sweeps,
                    "Score sweeps per chain for the standard errors", positive);
  add_number_option(cmd, "--kkt-tol", a.exact.kkt_tol,
                    "Exact route: largest KKT residual accepted at the MLE",
                    positive);
  cmd.add_flag("--json", a.json, "Write JSON instead of the table");
  add_output_option(cmd, a.output, "Output file");
}

// Covers the EM settings alone, and does so even when the exact route is the one to run.
void check_args(const estimation_args &a) {
  check_usage([&] { host::check(a.o.mcem); });
}

std::string accuracy_line(const host::model &m) {
  return fmt::format("sens {}, {}; spec {}, {} (taken as known)\n", m.sens[0],
                     m.sens[1], m.spec[0], m.spec[1]);
}

// The same for the individual tests, then the pooled tests' own.
std::string accuracy_lines(const estimate_args &a) {
  // Without accuracies by stage or size the same values hold for pooled and individual tests, so
  // one line is enough. Otherwise a.m describes only the individual tests and the pooled ones get
  // lines of their own.
  if (!host::by_stage_or_size(a.by_stage)) return accuracy_line(a.m);
  return fmt::format(
             "individual tests: sens {}, {}; spec {}, {} (taken as known, as "
             "below)\n",
             a.m.sens[0], a.m.sens[1], a.m.spec[0], a.m.spec[1]) +
         host::pooled_accuracy_lines(a.by_stage, a.stages.dilution);
}

// A template because the exact and Gibbs routes return different types; either must have nind,
// pools and accuracy and be accepted by the report functions. The result arrives computed, so a
// failed estimation does not get as far as opening the output.
template <typename Result>
void write_estimate(const estimate_args &a, const common_options &common,
                    const Result &r) {
  host::atomic_output out(a.output);
  write_result(
      out, a.json,
      [&] {
        json j = command_json("estimate", a.input, host::estimate_json(r));
        if (host::by_stage_or_size(a.by_stage))
          j["pooled_accuracy"] = host::pooled_accuracy_json(a.by_stage);
        return j;
      },
      [&] {
        return result_heading("estimate", r.nind, r.pools, a.input) +
               accuracy_lines(a) + host::estimate_table(r, nullptr);
      });
  out.commit();
  // Notes are sent after the commit and not through out, so the JSON there holds nothing else and
  // the result is already in place when they appear.
  const std::string notes =
      host::known_accuracy_warnings(r.accuracy) + host::estimate_note(r);
  if (!notes.empty()) note(common, notes);
}

// Chooses the calculation by layout first, then by method, which must be exact or gibbs by now.
// Other layouts send everything but gibbs to the exact route, while two-stage data send everything
// but exact to the samplers, so a third name would be treated differently by each.
void run_estimate(const estimate_args &a, const common_options &common,
                  bool start_given) {
  check_model(a.m, start_given);
  check_args(a);
  check_files({a.input, a.members, a.stages.dilution}, a.output);
  host::protocol_options po;
  po.named = a.named;
  po.read = a.read;
  po.check = a.check;
  host::any_screening in = host::read_any_screening(a.input, a.members, po);
  if (!in.two_stage) {
    // One accuracy for all stages is enough for the Gibbs call, because the callback refuses stage
    // accuracies for methods other than exact. The exact call below takes by_stage instead.
    const host::accuracy_model acc = host::single_accuracy(a.m);
    if (a.method == "gibbs") {
      // The general sweep: the libraries sweep two-stage data alone.
      host::estimate_options o = a.o;
      // Set on a copy, and only when --cellp was given; otherwise the start is taken from the own
      // outcomes, as the option's help says.
      if (start_given) o.start = a.m.cellp;
      write_estimate(a, common,
                     host::estimate(*in.tests, acc, o, progress_lines(common)));
      return;
    }
    host::exact_options xo = a.exact;
    if (start_given) xo.start = a.m.cellp;
    write_estimate(a, common, host::estimate_exact(*in.tests, a.by_stage, xo));
    return;
  }
  const host::checked_screening &s = *in.two_stage;
  if (a.method == "exact") {
    host::exact_options xo = a.exact;
    if (start_given) xo.start = a.m.cellp;
    // Accuracies by stage or size need the general list of tests, so the two-stage data are
    // converted with tests_of. With one accuracy throughout, the checked screening is passed as it
    // is with the plain model.
    if (host::by_stage_or_size(a.by_stage))
      write_estimate(a, common,
                     host::estimate_exact(host::tests_of(s), a.by_stage, xo));
    else
      write_estimate(a, common, host::estimate_exact(s, a.m, xo));
    return;
  }
  // Loaded only at this point: the exact route and the general sweep have returned by now and do
  // not need the sampler libraries.
  const host::samplers lib = load_samplers(common);
  host::estimate_options o = a.o;
  if (start_given) o.start = a.m.cellp;
  write_estimate(a, common,
                 host::estimate(lib, s, a.m, o, progress_lines(common)));
}

json demo_json(const demo_args &a, const host::exact_result &x,
               const host::estimate_result &g, std::int64_t retested) {
  json covered = json::array(), covered_profile = json::array();
  for (std::size_t k = 0; k < 4; ++k) {
    const double t = a.m.cellp[k];
    const host::interval &w = x.ci95[k], &pr = x.ci95_profile[k];
    // A cell without an SE has no finite Wald bounds and gets null, because comparing with NaN
    // gives false and would read as a miss. Otherwise a truth of 0.05 in [0.042, 0.058] gives
    // true. Profile intervals exist for boundary cells too, so they are compared directly.
    covered.push_back(std::isfinite(w[0]) ? json(w[0] <= t && t <= w[1])
                                          : json(nullptr));
    covered_profile.push_back(pr[0] <= t && t <= pr[1]);
  }
  json j = {{"command", "demo"},
            {"simulation",
             {{"individuals", a.individuals},
              {"pool_size", a.pool_size},
              {"seed", a.o.seed},
              {"retested", retested}}},
            {"truth", a.m.cellp},
            {"covered", covered},
            {"covered_profile", covered_profile}};
  // The exact estimate is merged into the top level and the Gibbs one nested under its own key;
  // merged as well, it would overwrite the keys that they share.
  j.update(host::estimate_json(x));
  j["gibbs"] = host::estimate_json(g);
  return j;
}

// Puts one simulated screening through both routes. Neither has its start set to the truth here,
// unlike run_estimate with a given --cellp.
void run_demo(const demo_args &a, const common_options &common) {
  check_model(a.m, true);
  check_args(a);
  for (double p : a.m.cellp)
    if (!(p > 0.0))
      throw usage_error("demo: every true cell probability must be above 0");
  check_files({}, a.output);
  // One seed serves the simulation and, through a.o, the chains, so changing it changes the data
  // as well as the Monte-Carlo noise.
  const host::simulation sim =
      host::simulate(a.m, a.individuals, a.pool_size, a.o.seed);
  // Both routes get this same checked screening, so a difference between their estimates comes
  // from the method and not from the data.
  const host::checked_screening cs = host::check(sim.data);
  const host::exact_result x = host::estimate_exact(cs, a.m, a.exact);
  const host::samplers lib = load_samplers(common);
  const host::estimate_result g =
      host::estimate(lib, cs, a.m, a.o, progress_lines(common));

  std::int64_t retested = 0;
  for (const auto &row : sim.data.rows) retested += row.retested() ? 1 : 0;
  host::atomic_output out(a.output);
  // The exact table is given the true model to print beside the estimates, where write_estimate
  // passes a null pointer because a screening read from a file has no known truth.
  write_result(
      out, a.json, [&] { return demo_json(a, x, g, retested); },
      [&] {
        // clang-format off
        return fmt::format(
                   "pairgibbs demo: {} simulated individuals in pools of {} (seed {}); {} retested individually\n",
                   a.individuals, a.pool_size, a.o.seed, retested) +
               accuracy_line(a.m) + "\n" + host::estimate_table(x, &a.m) +
               "\nThe Gibbs route on the same data:\n" +
               host::estimate_method(g) + "\n" +
               host::comparison_table(x, g, a.m);
        // clang-format on
      });
  out.commit();
  const std::string notes = host::known_accuracy_warnings(a.m) +
                            host::estimate_note(x) + host::estimate_note(g);
  if (!notes.empty()) note(common, notes);
}

}  // namespace

// The callbacks hold common by reference and run after this function has returned, so it must
// outlive the parse. The argument structs are shared pointers for the same reason.
void add_estimate_commands(CLI::App &app, const common_options &common) {
  // clang-format off
  const std::string exact_footer =
      "the exact maximum-likelihood estimate. Each pool's likelihood is a forward pass over its members in four states (any trait 1, any trait 2 so far), with its first and second derivatives, so the log-likelihood, its gradient and the observed information carry no Monte-Carlo error. Newton steps on the simplex (EM steps where Newton cannot climb) run until the KKT residual, the largest |gradient - N| / N over cells above 0 and (gradient - N)+ / N over cells at 0, is below --kkt-tol. A cell whose estimate is 0 and into which the log-likelihood does not rise is on the boundary: it is reported as exactly 0 with no SE; the other cells' SEs come from the information on that face. Wald intervals: estimate +- 1.96 SE, cut to [0, 1]. Profile intervals: the values where twice the log-likelihood ratio, maximised over the other cells, reaches 3.841 (chi-square(1), 95%); they lie in [0, 1] and start at 0 for a boundary cell. Deterministic: no seed, no chains. With a cell on the boundary the other SEs are conditional on it being exactly 0; a prevalence whose cells are all on the boundary has no SE. A Wald interval is marked unreliable (*) when the profile interval reaches more than twice as far from the estimate on either side. A parameter along a direction of the observed information below 1 (or 1e-10 of the largest) is not identified: it has no SE, the note names it, and the table says \"not identified\"; one whose smallest eigenvalue is below 100 is weak, and the note names the parameters along it. The JSON's df counts the free parameters (cells above 0 less one), with aic and bic. ";
  // The division by 1 - rate matters where EM is slow: a step of 0.001 at a rate of 0.9 leaves
  // about 0.001 / 0.1 = 0.01 still to go, so a small step alone does not show convergence.
  const std::string gibbs_footer =
      "Monte-Carlo EM. Each E-step runs the chains at the current cell probabilities and averages their cell counts; the M-step takes their proportions. A step is settled when every cell's step is within --tol binomial standard errors and could be Monte-Carlo noise (within two of its MC standard errors); a step lost in the noise doubles the sweeps. Where EM is slow, a small step is not a small distance from its fixed point (about step / (1 - rate)), so after the first settled step the rate matrix of Louis's method (score sweeps at that point) turns each E-step into a step to the fixed point, (I - J)^-1 (M(p) - p), until such a step is settled too; a last step from a fresh E-step, with as many sweeps as bring each cell's MC error to --tol / 2 binomial standard errors, is the estimate. Standard errors: Louis's method at the settled point, observed information = expected complete-data information - covariance of the complete-data score over score sweeps. Intervals: estimate +- 1.96 SE, cut to [0, 1]. MC SE: the estimate's Monte-Carlo standard error, that of the last step (Geyer's initial monotone sequence over its E-step's sweeps); over chain seeds the estimates spread by about as much.";
  // clang-format on

  auto ea = std::make_shared<estimate_args>();
  // clang-format off
  CLI::App *est = app.add_subcommand(
      "estimate",
      "Maximum-likelihood probabilities of the status pairs 00, 10, 01, 11 from a screening CSV, with standard errors, 95% intervals and the trait prevalences");
  // clang-format on
  add_input_argument(*est, ea->input, ea->read, ea->check);
  add_model_options(*est, ea->m, false, true, &ea->stages);
  add_dilution_option(*est, ea->stages);
  // clang-format off
  add_choice_option(
      *est, "--method", {"exact", "gibbs", "bayes"},
      "exact: exact likelihood, no Monte-Carlo error; gibbs: Monte-Carlo EM through the samplers; bayes: posterior of the cells and the accuracies with priors, by the samplers",
      [ea](const std::string &v) { ea->method = v; });
  CLI::Option *start = add_cellp_option(
      *est, ea->m.cellp,
      "Starting cell probabilities 00,10,01,11 (default: from the own outcomes)");
  // clang-format on
  add_estimation_options(*est, *ea);
  add_protocol_options(*est, ea->named, ea->members);
  add_accuracy_options(*est, ea->accuracy);
  // clang-format off
  est->footer(
      "Method (--method exact, the default): " + exact_footer +
      "\nMethod (--method gibbs): " + gibbs_footer +
      " On layouts other than two-stage the chains are the general sweep's over the screening's tests, with the same steps, errors and output. --chains, --threads, --seed, --sweeps, --burn, --max-sweeps, --max-iter, --tol and --score-sweeps apply to this route only; on the exact route they are refused.\n" +
      accuracy_footer());
  // clang-format on
  est->callback([ea, est, start, &common] {
    // The chain options are registered whatever the method, so they also parse on the exact route
    // and are turned down here. A new one must be added to this list, or that route would ignore
    // it silently. --kkt-tol is left out because it belongs to the exact route.
    refuse_gibbs_options(
        *est, ea->method,
        {"--chains", "--threads", "--seed", "--sweeps", "--burn",
         "--max-sweeps", "--max-iter", "--tol", "--score-sweeps"});
    // Only the exact likelihood with known accuracies follows accuracies by stage, so the other
    // choices are refused before by_stage is built instead of dropping them quietly.
    if (ea->method != "exact")
      refuse_stage_accuracy(ea->stages, "--method " + ea->method);
    if (ea->accuracy.estimate_opt->count() > 0)
      refuse_stage_accuracy(ea->stages, "--estimate-accuracy");
    ea->by_stage = accuracy_model_of(ea->m, ea->stages);
    const host::mcem_settings &s = ea->o.mcem;
    accuracy_run r = accuracy_run_of(*ea);
    r.cellp_given = start->count() > 0;
    r.chains = s.chains;
    r.threads = ea->o.threads;
    r.seed = ea->o.seed;
    // sweeps and burn pass through given with their option names, so that a typed value can be
    // told from a default; chains, threads and seed go over as they stand.
    r.sweeps = given(*est, "--sweeps", s.sweeps);
    r.burn = given(*est, "--burn", s.first_burn);
    r.kkt_tol = ea->exact.kkt_tol;
    r.json = ea->json;
    // The return keeps run_estimate from running as well. bayes has to be taken here, since
    // run_estimate tells apart only exact and gibbs.
    if (accuracy_route(r, ea->accuracy))
      return run_accuracy_estimate(r, ea->accuracy, common);
    run_estimate(*ea, common, r.cellp_given);
  });

  auto da = std::make_shared<demo_args>();
  // clang-format off
  CLI::App *demo = app.add_subcommand(
      "demo",
      "Simulate a screening from a known truth, estimate it by both routes, and print the exact MLE with Wald and profile intervals and the Gibbs (MCEM) estimate beside the truth");
  // clang-format on
  add_simulation_options(*demo, da->individuals, da->pool_size);
  add_model_options(*demo, da->m, true, false);
  // The same options as for estimate, but none is refused by route: demo runs both, so the chain
  // options and --kkt-tol each have a use.
  add_estimation_options(*demo, *da);
  // clang-format off
  demo->footer(
      "demo takes no --method and no data: it draws a two-stage screening from --cellp, --sens and --spec, runs both routes on it and prints each beside the truth; the seed draws both the data and the chains, and --kkt-tol belongs to the exact route, the chain options to the Gibbs route.\nThe exact route: " + exact_footer +
      "\nThe Gibbs route: " + gibbs_footer);
  // clang-format on
  demo->callback([da, &common] { run_demo(*da, common); });
}

}  // namespace pairgibbs::tool
