// pairgibbs design: planning a screening before there are data, the exact
// operating characteristics of the two-stage protocol at every pool size
// asked for and the pool size to choose, or, with --protocol, of every
// configuration of the protocols named and the best of each.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "commands.h"
#include "host/data/output.h"
#include "host/design/design.h"
#include "host/design/fit_model.h"
#include "host/design/pool_sizes.h"
#include "host/design/protocols.h"
#include "host/design/risk_pools.h"
#include "host/report/design_report.h"
#include "host/report/json_text.h"

namespace pairgibbs::tool {

namespace {

// Filled while the command line is parsed and read only once the callback runs. pool_sizes stays
// text until then, because reading it needs the cap from --max-pool-size, which may stand later on
// the line.
struct design_args {
  host::model m;
  std::string from_fit;
  std::string pool_sizes = "1:30";
  host::design_options o;
  bool json = false;
  std::string output;
  stage_accuracy stages;
  // --protocol: the protocols compared (empty: the two-stage table).
  std::vector<host::protocol> protocols;
  int max_size = 32;
  // --from-regression: pools formed by risk for the --individuals.
  std::string from_regression, individuals, assignment;
};

// Which of the model's options were given.
struct model_given {
  // Pointers rather than flags, because the counts are known only after parsing. count() tells a
  // value that was typed from a default that happens to be equal.
  CLI::Option *cellp, *sens, *spec;
};

// Reruns f, putting "--pool-size: " before what it refuses.
template <typename F>
auto about_pool_sizes(F &&f) {
  // Only usage_error is caught; other exceptions pass through with their own text. A callable that
  // returns nothing works as well, as with check_pool_sizes in run.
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
  // An empty from_fit means that no fit was named. Then --cellp, --sens and --spec are all
  // required; with a fit --cellp is refused, so the cells have exactly one source.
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
    // The flag is true for cells typed on the command line and false below for cells read from a
    // fit.
    check_model(a.m, true);
    return a.m;
  }
  host::model m = host::model_from_fit(a.from_fit);
  // Each accuracy is replaced on its own, both traits at once: a new --sens without --spec keeps
  // the fit's specificities. The check follows both replacements, so that it sees the mixture that
  // is used.
  if (a.stages.plain[0]) m.sens = a.m.sens;
  if (a.stages.plain[1]) m.spec = a.m.spec;
  check_model(m, false);
  return m;
}

// The tool's JSON: the command, the fit file, then the design's own keys.
nlohmann::ordered_json design_document(const design_args &a,
                                       const nlohmann::ordered_json &design) {
  using json = nlohmann::ordered_json;
  // from_fit is null when there is no fit, so the key is present either way. The design's keys
  // follow these two, as ordered_json keeps insertion order; one of the same name would overwrite
  // the value set here.
  json j = {
      {"command", "design"},
      {"from_fit", a.from_fit.empty() ? json(nullptr) : json(a.from_fit)}};
  j.update(design);
  return j;
}

// The first line's end when the model came from a fit: what it gave.
std::string from_fit_words(const design_args &a, const model_given &given) {
  // Starts with a semicolon so that callers can append it straight to their heading; without a fit
  // it is empty. A fit alone gives "; cellp, sens and spec from fit.json".
  if (a.from_fit.empty()) return "";
  const bool own = given.sens->count() || given.spec->count();
  return fmt::format("; {} from {}", own ? "cellp" : "cellp, sens and spec",
                     a.from_fit);
}

void run_comparison(const design_args &a, const model_given &given,
                    const host::model &m, const host::accuracy_model &acc) {
  // No pool sizes are handed over: max_size bounds the groups instead. The costs and the
  // sensitivity to reach come from the same options as for the two-stage table.
  host::comparison_options o;
  o.protocols = a.protocols;
  o.max_size = a.max_size;
  o.costs = a.o.costs;
  o.min_sensitivity = a.o.min_sensitivity;
  const host::comparison c = host::compare_protocols(m.cellp, acc, o);
  // Opened after the comparison, so an exception in compare_protocols leaves before the output is
  // touched. commit has to come after write_result, once the text is complete.
  host::atomic_output out(a.output);
  write_result(
      out, a.json,
      [&] { return design_document(a, host::design_comparison_json(c)); },
      [&] {
        std::string names;
        for (std::size_t k = 0; k < o.protocols.size(); ++k)
          names += (k == 0 ? "" : ", ") +
                   std::string(host::protocol_name(o.protocols[k]));
        return fmt::format("pairgibbs design: {}; groups up to {}", names,
                           o.max_size) +
               from_fit_words(a, given) + "\n" +
               host::design_comparison_table(c, a.stages.dilution);
      });
  out.commit();
}

// Needs at least one pool size, since both iterators are dereferenced. The sizes may be in any
// order: 1:10,15,20 reads "12 pool sizes, 1 to 20". o must be run's copy, which holds the parsed
// sizes.
std::string source_line(const design_args &a, const model_given &given,
                        const host::design_options &o) {
  const auto [lo, hi] =
      std::minmax_element(o.pool_sizes.begin(), o.pool_sizes.end());
  return fmt::format("pairgibbs design: {} pool size{}, {} to {}",
                     o.pool_sizes.size(), o.pool_sizes.size() == 1 ? "" : "s",
                     *lo, *hi) +
         from_fit_words(a, given) + "\n";
}

// --from-regression: each individual's cells from the fit and its
// covariates, pools formed by risk, the assignment beside the report.
void run_risk_pools(design_args &a, const CLI::App &cmd) {
  // clang-format off
  if (a.individuals.empty())
    throw usage_error("--from-regression needs --individuals FILE: the covariates of the individuals to pool, one row each");
  // Presence is tested, not value, so giving one of these with its default is refused too. count
  // throws for a name that was never registered, so an option renamed below must be renamed here
  // as well.
  for (const char *name : {"--cellp", "--from-fit", "--protocol", "--pool-size", "--max-pool-size", "--min-sensitivity"})
    if (cmd.count(name) > 0)
      throw usage_error(fmt::format("{} does not apply with --from-regression, which forms pools of 1 to --max-size by risk", name));
  // clang-format on
  check_files({a.from_regression, a.individuals, a.stages.dilution}, a.output,
              {{"--assignment", a.assignment}});
  // The fit supplies the accuracies and, through individuals_under, separate cells for each
  // person, which is why no common --cellp is taken. The accuracies are replaced as in the_model,
  // before the accuracy model is built from them.
  const host::regression_fit fit = host::regression_from_fit(a.from_regression);
  host::model m = fit.accuracy;
  if (a.stages.plain[0]) m.sens = a.m.sens;
  if (a.stages.plain[1]) m.spec = a.m.spec;
  const host::accuracy_model acc = accuracy_model_of(m, a.stages);
  const host::planned_individuals people =
      host::individuals_under(fit, a.individuals);
  host::risk_pool_options o;
  o.max_size = a.max_size;
  o.costs = a.o.costs;
  const host::risk_pool_result r = host::risk_pools(people.cells, acc, o);
  // Both files are written in full before either replaces anything.
  host::atomic_output out(a.output);
  // Stays empty when no --assignment was given, and commit_outputs is handed the optional as it
  // is. emplace builds the second output only when it was asked for.
  std::optional<host::atomic_output> assignment;
  if (!a.assignment.empty()) assignment.emplace(a.assignment);
  if (a.json) {
    nlohmann::ordered_json j = {{"command", "design"},
                                {"from_regression", a.from_regression},
                                {"input", a.individuals}};
    j.update(host::risk_pools_json(r, acc, o));
    out.stream() << host::json_text(j) << '\n';
  } else {
    out.stream() << host::risk_pools_table(
        r, acc, o, {a.from_regression, a.individuals}, a.stages.dilution);
  }
  if (assignment) host::write_assignment(assignment->stream(), r, people.ids);
  // Has to come last: an exception while either text is being written leaves the function before
  // anything is committed.
  commit_outputs(out, assignment);
}

// Picks one of three jobs: pools by risk, which makes its own option and file checks, then the
// comparison when protocols is not empty, else the two-stage table. Options that belong to another
// job are refused rather than ignored, before a fit is read.
void run(design_args &a, const model_given &given, const CLI::App &cmd) {
  if (!a.from_regression.empty()) return run_risk_pools(a, cmd);
  // clang-format off
  for (const char *name : {"--individuals", "--assignment"})
    if (cmd.count(name) > 0)
      throw usage_error(fmt::format("{} applies with --from-regression FIT.json, which forms pools by risk", name));
  // clang-format on
  check_files({a.from_fit, a.stages.dilution}, a.output);
  if (!a.protocols.empty()) {
    // clang-format off
    for (const char *name : {"--pool-size", "--max-pool-size"})
      if (cmd.count(name) > 0)
        throw usage_error(fmt::format("{} applies to the two-stage table; with --protocol, --max-size sets the largest group compared", name));
    // clang-format on
    host::model m = the_model(a, given);
    const host::accuracy_model acc = accuracy_model_of(m, a.stages);
    return run_comparison(a, given, m, acc);
  }
  // clang-format off
  if (cmd.count("--max-size") > 0)
    throw usage_error("--max-size applies with --protocol or --from-regression; the two-stage table takes --pool-size");
  // clang-format on
  host::design_options o = a.o;
  // o must be copied from a.o first, because the parser takes the cap from it. The sizes are
  // parsed and checked before the_model runs, so a bad --pool-size is refused before a fit is
  // read, even one from standard input.
  o.pool_sizes = about_pool_sizes(
      [&] { return host::parse_pool_sizes(a.pool_sizes, o.max_pool_size); });
  about_pool_sizes(
      [&] { host::check_pool_sizes(o.pool_sizes, o.max_pool_size); });
  host::model m = the_model(a, given);
  const host::accuracy_model acc = accuracy_model_of(m, a.stages);
  // Wrapped as well, so that a size refused only by the calculation still names its option.
  // the_model and accuracy_model_of stay outside, as their refusals concern other options.
  const host::design_result r =
      about_pool_sizes([&] { return host::design(m.cellp, acc, o); });
  host::atomic_output out(a.output);
  write_result(
      out, a.json,
      [&] { return design_document(a, host::design_json(r, acc)); },
      [&] {
        return source_line(a, given, o) +
               host::design_table(r, acc, a.stages.dilution);
      });
  out.commit();
}

}  // namespace

void add_design_command(CLI::App &app) {
  // Shared because this function returns before the command line is parsed: options hold
  // references into *a, and the copies of the pointer in the lambdas keep it alive until the
  // callback has run.
  auto a = std::make_shared<design_args>();
  CLI::App *cmd = app.add_subcommand(
      "design",
      "Plan a screening: for every pool size asked for, the expected tests "
      "per individual, the chance that a pool is retested and each trait's "
      "pooling sensitivity, specificity, PPV and NPV, exactly, and the pool "
      "size to choose");
  // All three pointers must be set before the callback is created at the end, since it captures
  // this struct by value and a later assignment would not reach it.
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
  add_model_options(*cmd, a->m, false, false, &a->stages);
  // Has to follow add_model_options, because get_option throws for an option that is not there
  // yet. The blank text keeps the help from showing default accuracies, which the_model would not
  // accept in place of given ones.
  given.sens = cmd->get_option("--sens")->default_str("");
  given.spec = cmd->get_option("--spec")->default_str("");
  add_dilution_option(*cmd, a->stages);
  // clang-format off
  cmd->add_option_function<std::string>(
         "--protocol",
         [a](const std::string &v) {
           // Runs during parsing, so an unknown name is refused before run starts. Without the
           // option the list stays empty, which run takes as a request for the two-stage table.
           try {
             a->protocols = host::protocols_named(v);
           } catch (const usage_error &e) {
             throw usage_error(std::string("--protocol: ") + e.what());
           }
         },
         "Compare protocols instead of the two-stage table: all, or a list of two-stage (pools of 1 to --max-size), hierarchical (every split m,s,1 of a master pool up to it), array (every r x c array up to it) and individual (one test each); the best configuration of each and of all, with those within 2% of it")
      ->type_name("LIST");
  // clang-format on
  add_number_option(*cmd, "--max-size", a->max_size,
                    "With --protocol: the largest group compared (a pool, a "
                    "master pool, an array's side); with --from-regression: "
                    "the largest pool formed",
                    positive);
  cmd->add_option("--from-regression", a->from_regression,
                  "Pools formed by risk: each individual's cells from this "
                  "fit (the output of `pairgibbs regress --json`) and its "
                  "covariates (--individuals); individuals sorted by their "
                  "risk of either trait and cut into consecutive two-stage "
                  "pools of 1 to --max-size that minimise the expected "
                  "tests, beside random pools of the best common size. "
                  "--sens and --spec, when given, replace the fit's")
      ->type_name("FIT.json");
  add_file_option(*cmd, "--individuals", a->individuals,
                  "With --from-regression: CSV of the individuals to pool, "
                  "one row each, with the fit's covariate columns (factor "
                  "levels as in the fit) and an id column (else they are "
                  "numbered by row); other columns are not read",
                  "to pool no individuals");
  add_file_option(*cmd, "--assignment", a->assignment,
                  "With --from-regression: also write the pools to this CSV "
                  "(id,pool,pool_size,risk), from the lowest risk up",
                  "to write no assignment");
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
  // A function rather than a bound variable, so that the range is tested and min_sensitivity keeps
  // its initial state when the option is absent. The negated test also refuses NaN, for which both
  // comparisons are false.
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
  // By the formula in this text, pools of k = 5 that are retested with probability 0.3 take 1/5 +
  // 0.3 = 0.5 tests per individual.
  cmd->footer(
      "Model: status pairs independent across individuals with probabilities "
      "--cellp; a pool is truly positive for a trait when any member is; "
      "every pool and individual test of trait t errs with sens(t) and "
      "spec(t), independently given the true statuses. A pool positive for "
      "either trait has every member tested on its own for both traits; an "
      "individual is called positive for trait t when its pool was retested "
      "and its own test of t was positive. Tests per individual = 1/k + "
      "P(pool retested); a pool of 1 is tested and, when positive, retested. "
      "Pooled tests take --sens pool=... or the --dilution table's accuracy "
      "at their size. With --protocol, every configuration of the protocols "
      "named is compared (hierarchical: master pools split when positive "
      "into subpools, whose members are tested when positive; array: row "
      "and column pools, then the specimens at positive crossings, or every "
      "specimen of the positive rows or columns when only they are "
      "positive; individual: one test each), all exactly. "
      "Derivation: docs/design.md.");
  cmd->callback([a, given, cmd] { run(*a, given, *cmd); });
}

}  // namespace pairgibbs::tool
