// pairgibbs design: planning a screening before there are data, the exact
// operating characteristics of the two-stage protocol at every pool size
// asked for, and the pool size to choose.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "commands.h"
#include "host/data/output.h"
#include "host/design/design.h"
#include "host/design/fit_model.h"
#include "host/design/pool_sizes.h"
#include "host/report/design_report.h"
#include "host/report/json_text.h"

namespace pairgibbs::tool {

namespace {

struct design_args {
  host::model m;
  std::string from_fit;
  std::string pool_sizes = "1:30";
  host::design_options o;
  bool json = false;
  std::string output;
};

// Which of the model's options were given.
struct model_given {
  CLI::Option *cellp, *sens, *spec;
};

// Reruns f, putting "--pool-size: " before what it refuses.
template <typename F>
auto about_pool_sizes(F &&f) {
  try {
    return f();
  } catch (const usage_error &e) {
    throw usage_error(std::string("--pool-size: ") + e.what());
  }
}

// The model from --cellp, --sens and --spec, or from --from-fit with any
// --sens or --spec given replacing the fit's (a new assay for the same
// population, say).
host::model the_model(const design_args &a, const model_given &given) {
  const bool sens = given.sens->count() > 0, spec = given.spec->count() > 0;
  // clang-format off
  if (!a.from_fit.empty() && given.cellp->count())
    throw usage_error("--cellp and --from-fit both give the cell probabilities; give one");
  if (a.from_fit.empty() && !given.cellp->count())
    throw usage_error("design needs the cell probabilities: --cellp P00,P10,P01,P11 or --from-fit FILE.json (the output of estimate --json)");
  if (a.from_fit.empty() && !(sens && spec))
    throw usage_error("design needs the accuracies: --sens T1,T2 and --spec T1,T2 (or --from-fit FILE.json)");
  // clang-format on
  if (a.from_fit.empty()) {
    check_model(a.m, true);
    return a.m;
  }
  host::model m = host::model_from_fit(a.from_fit);
  if (sens) m.sens = a.m.sens;
  if (spec) m.spec = a.m.spec;
  check_model(m, false);
  return m;
}

std::string source_line(const design_args &a, const model_given &given,
                        const host::design_options &o) {
  const auto [lo, hi] =
      std::minmax_element(o.pool_sizes.begin(), o.pool_sizes.end());
  std::string s = fmt::format("pairgibbs design: {} pool size{}, {} to {}",
                              o.pool_sizes.size(),
                              o.pool_sizes.size() == 1 ? "" : "s", *lo, *hi);
  if (!a.from_fit.empty()) {
    const bool own = given.sens->count() || given.spec->count();
    s += fmt::format("; {} from {}", own ? "cellp" : "cellp, sens and spec",
                     a.from_fit);
  }
  return s + "\n";
}

void run(const design_args &a, const model_given &given) {
  check_files({a.from_fit}, a.output);
  host::design_options o = a.o;
  o.pool_sizes = about_pool_sizes(
      [&] { return host::parse_pool_sizes(a.pool_sizes, o.max_pool_size); });
  about_pool_sizes(
      [&] { host::check_pool_sizes(o.pool_sizes, o.max_pool_size); });
  const host::design_result r = host::design(the_model(a, given), o);
  host::atomic_output out(a.output);
  if (a.json) {
    using json = nlohmann::ordered_json;
    json j = {
        {"command", "design"},
        {"from_fit", a.from_fit.empty() ? json(nullptr) : json(a.from_fit)}};
    j.update(host::design_json(r));
    out.stream() << host::json_text(j) << '\n';
  } else {
    out.stream() << source_line(a, given, o) << host::design_table(r);
  }
  out.commit();
}

}  // namespace

void add_design_command(CLI::App &app) {
  auto a = std::make_shared<design_args>();
  CLI::App *cmd = app.add_subcommand(
      "design",
      "Plan a screening: for every pool size asked for, the expected tests "
      "per individual, the chance that a pool is retested and each trait's "
      "pooling sensitivity, specificity, PPV and NPV, exactly, and the pool "
      "size to choose");
  model_given given{};
  given.cellp = add_cellp_option(
      *cmd, a->m.cellp,
      "Probabilities of the status pairs 00, 10, 01, 11 in the population to "
      "be screened (trait 1 first); they sum to 1");
  cmd->add_option("--from-fit", a->from_fit,
                  "The cell probabilities and accuracies of an earlier fit: "
                  "the output of `pairgibbs estimate --json` ('-' for "
                  "standard input; a Bayesian fit's posterior means); "
                  "--sens and --spec, when given, replace its accuracies")
      ->type_name("FILE.json");
  add_model_options(*cmd, a->m, false, false);
  given.sens = cmd->get_option("--sens")->default_str("");
  given.spec = cmd->get_option("--spec")->default_str("");
  cmd->add_option("--pool-size", a->pool_sizes,
                  "Pool sizes to compare: a range (1:30), a list (1,2,5,10) "
                  "or both (1:10,15,20); a pool of 1 is individual testing")
      ->capture_default_str()
      ->type_name("SIZES");
  add_number_option(*cmd, "--pool-cost", a->o.costs.pool,
                    "Cost of one pool test", non_negative);
  add_number_option(*cmd, "--individual-cost", a->o.costs.individual,
                    "Cost of one individual test (a pool of 1 is one)",
                    non_negative);
  cmd->add_option_function<double>(
         "--min-sensitivity",
         [a](double level) {
           // clang-format off
           if (!(level >= 0.0 && level <= 1.0))
             throw usage_error(fmt::format("--min-sensitivity must be a probability in [0, 1], not {}", level));
           // clang-format on
           a->o.min_sensitivity = level;
         },
         "A pooling sensitivity to reach: report, per trait and for both "
         "traits, the smallest pool size from which the sensitivity stays "
         "at or above it, and the cheapest pool size where both traits "
         "reach it")
      ->type_name("LEVEL");
  add_number_option(*cmd, "--max-pool-size", a->o.max_pool_size,
                    "Largest pool size accepted", positive);
  cmd->add_flag("--json", a->json, "Write JSON instead of the table");
  add_output_option(*cmd, a->output, "Output file");
  cmd->footer(
      "Model: status pairs independent across individuals with probabilities "
      "--cellp; a pool is truly positive for a trait when any member is; "
      "every pool and individual test of trait t errs with sens(t) and "
      "spec(t), independently given the true statuses. A pool positive for "
      "either trait has every member tested on its own for both traits; an "
      "individual is called positive for trait t when its pool was retested "
      "and its own test of t was positive. Tests per individual = 1/k + "
      "P(pool retested) for pools of k >= 2, and 1 for k = 1. "
      "Derivation: docs/design.md.");
  cmd->callback([a, given] { run(*a, given); });
}

}  // namespace pairgibbs::tool
