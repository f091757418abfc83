// pairgibbs regress: exact maximum-likelihood regression of the status
// pair on covariates read from the screening CSV.
#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "commands.h"
#include "host/data/covariates.h"
#include "host/data/csv_writer.h"
#include "host/data/output.h"
#include "host/exact/regression.h"
#include "host/report/json_text.h"
#include "host/report/regression_report.h"

namespace pairgibbs::tool {

namespace {

struct regress_args {
  std::string input;
  host::read_options read;
  host::check_options check;
  host::model m;
  host::covariate_options covariates;
  host::regression_options o;
  std::string start = "intercept";
  bool json = false;
  std::string output;
  std::string fitted;
};

// id,pool and the six fitted columns of each individual.
void write_fitted(std::ostream &out, const host::screening &s,
                  const std::vector<host::posterior_row> &rows) {
  host::csv_writer w(out);
  w.raw("id,pool,p00,p10,p01,p11,p1,p2\n");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    w.field(s.rows[i].id);
    w.put(',');
    w.field(s.rows[i].pool);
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

void run(regress_args &a, const common_options &common) {
  check_model(a.m, false);
  check_usage([&] {
    host::check(a.covariates);
    host::check(a.o, {"--tol", "--max-iter", "--threads"});
  });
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
  write_result(
      out, a.json,
      [&] {
        return command_json("regress", a.input,
                            host::regression_json(r, notes));
      },
      [&] {
        return result_heading("regress", r.nind, r.pools, a.input) +
               fmt::format("sens {}, {}; spec {}, {} (taken as known)\n",
                           a.m.sens[0], a.m.sens[1], a.m.spec[0], a.m.spec[1]) +
               host::regression_table(r, notes);
      });
  if (fitted) write_fitted(fitted->stream(), in.screening.data(), rows.fitted);
  commit_outputs(out, fitted);
  const std::string text =
      host::known_accuracy_warnings(a.m) + host::regression_note(r, notes);
  if (!text.empty()) note(common, text);
}

}  // namespace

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
      "coefficients a progress line shows each Newton step.");
  cmd->callback([a, &common] { run(*a, common); });
}

}  // namespace pairgibbs::tool
