// pairgibbs regress: exact maximum-likelihood regression of the status
// pair on covariates read from the screening CSV.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>

#include "commands.h"
#include "host/data/covariates.h"
#include "host/data/csv_writer.h"
#include "host/data/output.h"
#include "host/exact/regression.h"
#include "host/report/accuracy_report.h"
#include "host/report/json_text.h"
#include "host/report/regression_report.h"

namespace pairgibbs::tool {

namespace {

// Fits the exact regression named on the command line and writes its table or JSON, with optional
// CSV files beside it. add_regress_command binds the options to one shared regress_args, and its
// callback hands that to run once parsing is done. run checks the model and the options, then
// either does the plain fit itself or passes on to run_clustered when a cluster column is named.
// Both routes read the screening with its design, fit, fill the outputs and commit them together
// at the end. Notes are issued last, after the commit.
struct regress_args {
  std::string input;
  host::read_options read;
  host::check_options check;
  host::model m;
  host::covariate_options covariates;
  host::regression_options o;
  // Kept as text here; run turns it into o.start_from_zero before any fit.
  std::string start = "intercept";
  bool json = false;
  std::string output;
  // Empty means no fitted values are wanted, and then the fit is not asked for them either.
  std::string fitted;
  // Random intercepts per cluster.
  std::string cluster;
  // Its fit member is overwritten with o by run_clustered, so the general fit options have to be
  // set in o.
  host::clustered_options clustered;
  std::string effects;
  // The list as typed. Empty leaves o.estimate_accuracy as it was built, and run parses anything
  // else.
  std::string estimate_accuracy;
};

// The header's line on the accuracies.
std::string accuracy_line(const host::model &m,
                          const host::accuracy_flags &free) {
  // With no accuracy free, the values print just as they were given; once one is estimated, all
  // four print to five decimals.
  if (std::find(free.begin(), free.end(), true) == free.end())
    return fmt::format("sens {}, {}; spec {}, {} (taken as known)\n", m.sens[0],
                       m.sens[1], m.spec[0], m.spec[1]);
  return fmt::format(
      "sens {:.5f}, {:.5f}; spec {:.5f}, {:.5f} ({} estimated, the others "
      "known)\n",
      m.sens[0], m.sens[1], m.spec[0], m.spec[1], host::free_list(free));
}

// id,pool and the six fitted columns of each individual.
void write_fitted(std::ostream &out, const host::screening &s,
                  const std::vector<host::posterior_row> &rows) {
  host::csv_writer w(out);
  w.raw("id,pool,p00,p10,p01,p11,p1,p2\n");
  // Row i of the fit is paired with row i of the screening by position alone, so rows must keep
  // the screening's order and be no longer than it.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    w.field(s.rows[i].id);
    w.put(',');
    w.field(s.rows[i].pool);
    // The values follow the header by position, so the header and the order within posterior_row
    // must change together.
    for (double v : rows[i]) {
      w.put(',');
      w.number(v);
    }
    w.end_row();
  }
  w.finish();
}

host::design_notes notes_of(const host::covariate_design &d) {
  return {d.factors, d.dropped, d.dropped_pools};
}

// Every output of the run committed as one.
void commit_all(host::atomic_output &out,
                std::optional<host::atomic_output> &fitted,
                std::optional<host::atomic_output> &effects) {
  // The last branch covers the runs without effects, where fitted may be set or empty. With
  // --fitted alone, for example, both tests fail and commit_outputs gets the pair.
  if (fitted && effects)
    host::commit_together({&out, &*fitted, &*effects});
  else if (effects)
    host::commit_together({&out, &*effects});
  else
    commit_outputs(out, fitted);
}

// regress --cluster: the fit with random intercepts.
void run_clustered(regress_args &a, const common_options &common) {
  // A copy, taken after run has checked a.o and set start_from_zero. A change made to a.o below
  // this line would not reach the fit.
  a.clustered.fit = a.o;
  check_usage([&] {
    host::check(a.clustered, "--nagq", {"--tol", "--max-iter", "--threads"});
  });
  // Done ahead of reading and fitting, so that a refused file name costs no computation.
  check_files({a.input}, a.output,
              {{"--fitted", a.fitted}, {"--cluster-effects", a.effects}});
  // The extra last argument names the cluster column, which comes back as in.design.cluster beside
  // the design matrix.
  const host::screening_with_design in = host::read_with_covariates(
      a.input, a.read, a.covariates, a.check, a.cluster);
  host::regression_rows rows;
  // The fit gets a pointer to rows only when --fitted names a file. Otherwise rows stays empty,
  // and nothing below reads it.
  const host::clustered_result r = host::fit_clustered_regression(
      in.screening, a.m, in.design.design, in.design.cluster, a.clustered,
      a.fitted.empty() ? nullptr : &rows, progress_lines(common));
  const host::design_notes notes = notes_of(in.design);
  // Opened only after the fit has returned, so a fit that throws has not begun any output.
  host::atomic_output out(a.output);
  std::optional<host::atomic_output> fitted, effects;
  if (!a.fitted.empty()) fitted.emplace(a.fitted);
  if (!a.effects.empty()) effects.emplace(a.effects);
  if (a.json) {
    // The JSON is ordered, so command and input stay first and the keys of the fit follow them.
    nlohmann::ordered_json j = {{"command", "regress"}, {"input", a.input}};
    j.update(host::clustered_json(r, notes));
    out.stream() << host::json_text(j) << '\n';
  } else {
    // The accuracies come from a.m and are called known, which holds because run refuses
    // --estimate-accuracy together with --cluster.
    out.stream() << fmt::format(
                        "pairgibbs regress: {} individuals in {} pools in {} "
                        "clusters ({}, cluster column {})\n",
                        r.fit.nind, r.fit.pools, r.nclusters, a.input,
                        a.cluster)
                 << fmt::format("sens {}, {}; spec {}, {} (taken as known)\n",
                                a.m.sens[0], a.m.sens[1], a.m.spec[0],
                                a.m.spec[1])
                 << host::clustered_table(r, notes);
  }
  if (fitted) write_fitted(fitted->stream(), in.screening.data(), rows.fitted);
  if (effects) host::write_cluster_effects(effects->stream(), r);
  commit_all(out, fitted, effects);
  // Built and issued after the commit, so a run that fails to commit gives no closing note.
  const std::string text =
      host::known_accuracy_warnings(a.m) + host::clustered_note(r, notes);
  if (!text.empty()) note(common, text);
}

// Takes the arguments by mutable reference because parsing finishes here: the accuracy list and
// the starting point are settled in a.o before either fit sees them.
void run(regress_args &a, const common_options &common) {
  check_model(a.m, false);
  check_usage([&] {
    host::check(a.covariates, a.cluster);
    host::check(a.o, {"--tol", "--max-iter", "--threads"});
  });
  if (!a.estimate_accuracy.empty())
    check_usage([&] {
      // The flags must be parsed first, as the check of the starting values depends on which
      // accuracies are free.
      a.o.estimate_accuracy = host::parse_accuracy_list(a.estimate_accuracy);
      host::check_joint_start(a.m, a.o.estimate_accuracy);
    });
  if (!a.cluster.empty()) {
    // Comes after the list has been parsed, so a malformed list is reported as such before the
    // combination is refused.
    if (!a.estimate_accuracy.empty())
      throw usage_error(
          "--estimate-accuracy with --cluster is not available yet: fit "
          "the accuracies without --cluster, or give them as known");
    // Must be set before the call, since run_clustered copies a.o into the clustered options.
    a.o.start_from_zero = a.start == "zero";
    return run_clustered(a, common);
  }
  a.o.start_from_zero = a.start == "zero";
  check_files({a.input}, a.output, {{"--fitted", a.fitted}});
  const host::screening_with_design in =
      host::read_with_covariates(a.input, a.read, a.covariates, a.check);
  host::regression_rows rows;
  const host::regression_result r = host::fit_regression(
      in.screening, a.m, in.design.design, a.o,
      a.fitted.empty() ? nullptr : &rows, progress_lines(common));
  const host::design_notes notes = notes_of(in.design);
  // Both files are written in full before either replaces anything.
  host::atomic_output out(a.output);
  std::optional<host::atomic_output> fitted;
  if (!a.fitted.empty()) fitted.emplace(a.fitted);
  // The two formats are passed as functions, so each text is described here without being built in
  // advance.
  write_result(
      out, a.json,
      [&] {
        return command_json("regress", a.input,
                            host::regression_json(r, notes));
      },
      [&] {
        // Uses r.accuracy and not a.m, because with --estimate-accuracy a.m holds mere starting
        // values for the free accuracies.
        return result_heading("regress", r.nind, r.pools, a.input) +
               accuracy_line(r.accuracy, r.free) +
               host::regression_table(r, notes);
      });
  if (fitted) write_fitted(fitted->stream(), in.screening.data(), rows.fitted);
  commit_outputs(out, fitted);
  // r.free goes along so that the warnings can tell the known accuracies from the estimated ones.
  const std::string text = host::known_accuracy_warnings(a.m, r.free) +
                           host::regression_note(r, notes);
  if (!text.empty()) note(common, text);
}

}  // namespace

// CLI11 keeps references to the members of o, so o must outlive the parsing of cmd. The delimiter
// splits a single argument: "age,sex" gives two columns, in that order.
void add_covariate_options(CLI::App &cmd, host::covariate_options &o) {
  cmd.add_option("--covariates", o.columns,
                 "Covariate columns of the screening CSV, in model order "
                 "(without them: the intercept alone)")
      ->delimiter(',')
      ->type_name("COL,...");
  cmd.add_option("--factor", o.factors,
                 "Covariates coded as factors (treatment contrasts against "
                 "their first level, levels sorted as numbers when all are, "
                 "else as text)")
      ->delimiter(',')
      ->type_name("COL,...");
  cmd.add_flag("--drop-missing", o.drop_missing,
               "Leave out the pools of individuals with a missing covariate "
               "(empty or NA) instead of stopping; a pool that would lose only "
               "some members is an error");
}

void add_regress_command(CLI::App &app, const common_options &common) {
  // Shared, because the options and the callback use it after this function has returned. The
  // lambdas hold copies of the pointer and so keep it alive; common is captured by reference and
  // must outlive the parsing.
  auto a = std::make_shared<regress_args>();
  CLI::App *cmd = app.add_subcommand(
      "regress",
      "Exact maximum-likelihood regression of the status pair on covariates "
      "(baseline-category logit against cell 00), with standard errors, "
      "Wald and profile intervals, odds ratios and the likelihood-ratio test "
      "against the intercept-only model");
  add_input_argument(*cmd, a->input, a->read, a->check);
  add_model_options(*cmd, a->m, false, true);
  add_covariate_options(*cmd, a->covariates);
  add_choice_option(*cmd, "--start", {"intercept", "zero"},
                    "Where Newton's method starts: 'intercept' (the "
                    "intercept-only fit, the exact estimate) or 'zero' "
                    "(beta = 0)",
                    [a](const std::string &v) { a->start = v; });
  // These numbers go into a->o for both routes; the clustered one receives them through the copy
  // in run_clustered.
  add_number_option(*cmd, "--tol", a->o.tol,
                    "Converged when no Newton step exceeds this many "
                    "standard errors (a number in (0, 0.1])",
                    positive);
  add_number_option(*cmd, "--max-iter", a->o.max_iter,
                    "Cap on Newton iterations", positive);
  add_number_option(*cmd, "--threads", a->o.threads,
                    "Threads over the pools (0: every core); results do not "
                    "depend on it",
                    non_negative);
  cmd->add_flag("--profile", a->o.profile,
                "Profile likelihood-ratio intervals too (a constrained refit "
                "per end)");
  cmd->add_option("--estimate-accuracy", a->estimate_accuracy,
                  "Accuracies to estimate with the coefficients: all, or a "
                  "comma list of sens1, sens2, spec1, spec2; --sens/--spec "
                  "give their starting values and fix the others (the joint "
                  "MLE, with sens + spec >= 1 for each trait, as estimate "
                  "--estimate-accuracy)")
      ->type_name("LIST");
  cmd->add_option("--cluster", a->cluster,
                  "The column naming each individual's cluster (a clinic, "
                  "read as text): one random intercept per trait and "
                  "cluster, b_k ~ N(0, Sigma), pools nested in clusters")
      ->type_name("COL");
  // Bound to a->clustered, which only the clustered route reads, hence the refusal in the callback
  // when --cluster is absent.
  add_number_option(*cmd, "--nagq", a->clustered.nagq,
                    "With --cluster: Gauss-Hermite nodes per dimension on each "
                    "cluster's adaptive grid, 1 to 25 (1: the Laplace "
                    "approximation)",
                    positive);
  cmd->add_flag("--check-nagq", a->clustered.check_nagq,
                "With --cluster: refit with twice --nagq and warn when the "
                "log-likelihood moves by more than 1e-4");
  add_file_option(*cmd, "--cluster-effects", a->effects,
                  "With --cluster: write each cluster's conditional modes "
                  "and their SEs to this CSV "
                  "(cluster,individuals,b1,se1,b2,se2)",
                  "to write no cluster effects");
  cmd->add_flag("--json", a->json, "Write JSON instead of the table");
  add_output_option(*cmd, a->output, "Output file");
  add_file_option(*cmd, "--fitted", a->fitted,
                  "Also write each individual's fitted cell and trait "
                  "probabilities given its covariates to this CSV "
                  "(id,pool,p00,p10,p01,p11,p1,p2)",
                  "to write no fitted values");
  cmd->footer(
      "Model: log(p_i,c / p_i,00) = x_i' beta_c for c = 10, 01, 11, x_i the "
      "intercept and the covariates; pools, retests and the known accuracies "
      "as for estimate. The likelihood is exact (a forward pass over each "
      "pool with each member's own cells), with its gradient and Hessian. "
      "Every dataset with a finite maximum is fitted, however small some "
      "fitted probabilities are. Data without one stop with the reason (exit "
      "status 1): separation, when the log-likelihood keeps rising as "
      "coefficients run off to infinity (a cell empty within a level or range "
      "of a covariate; every such coefficient is named as CELL:TERM, with the "
      "individuals whose cell is empty and how many), an information matrix "
      "singular at the maximum, or collinear covariates. With more than 300 "
      "coefficients a progress line shows each Newton step. With --cluster: "
      "log(p_i,c / p_i,00) = x_i' beta_c + z_c' b_k for individual i of "
      "cluster k, z_10 = (1, 0), z_01 = (0, 1), z_11 = (1, 1) (one random "
      "intercept per trait), b_k ~ N(0, Sigma); the marginal likelihood by "
      "adaptive Gauss-Hermite quadrature; Sigma's sd1, sd2 and cor with "
      "profile intervals, and the test of no cluster variation.");
  cmd->callback([a, cmd, &common] {
    // Tests whether an option was typed and not what it holds, so even a value equal to the
    // default is refused without --cluster.
    if (a->cluster.empty())
      for (const char *o : {"--nagq", "--check-nagq", "--cluster-effects"})
        if (cmd->count(o) > 0)
          throw usage_error(fmt::format("{} applies with --cluster only", o));
    run(*a, common);
  });
}

}  // namespace pairgibbs::tool
