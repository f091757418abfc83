// pairgibbs posterior: each individual's posterior probabilities of the four
// status pairs and of each trait, exactly or by the samplers with
// Monte-Carlo standard errors.
#include <fmt/format.h>

#include <cmath>
#include <stdexcept>

#include "accuracy_cmd.h"
#include "commands.h"
#include "host/data/output.h"
#include "host/data/posterior_csv.h"
#include "host/data/protocol_csv.h"
#include "host/data/screening.h"
#include "host/data/screening_csv.h"
#include "host/exact/estimate.h"
#include "host/exact/posterior.h"
#include "host/exact/regression.h"
#include "host/gibbs/posterior.h"
#include "host/report/estimate_report.h"
#include "host/report/pooled_accuracy.h"
#include "host/report/posterior_summary.h"
#include "host/report/regression_report.h"

namespace pairgibbs::tool {

namespace {
// What the command line sets for one posterior run. The options write into it during the parse,
// the callback settles the rest, and the run functions then read it as const.
struct posterior_args {
  std::string input;
  std::string members;
  std::optional<host::protocol> named;
  host::read_options read;
  host::check_options check;
  std::string output;
  // Holds the accuracies together with cellp; its cellp counts as the user's choice when
  // cellp_given is true, and is otherwise replaced by an estimate or left unused.
  host::model m;
  host::chain_options chains;
  std::string method = "exact";
  // Kept apart from the cells themselves, because their values alone do not tell a default from a
  // choice; the callback sets it from the option's count.
  bool cellp_given = false;
  host::covariate_options covariates;
  accuracy_args accuracy;
  stage_accuracy stages;
  host::accuracy_model by_stage;  // settled by the callback
};

// Given covariates: the exact posterior at the regression's MLE.
void run_regression(const posterior_args &a, const common_options &common) {
  // The posterior here comes out of an exact fit, so a sampling method is refused rather than
  // ignored. These refusals come before any file is touched.
  if (a.method != "exact")
    throw usage_error("--covariates needs --method exact");
  if (a.cellp_given)
    throw usage_error(
        "--cellp does not apply with --covariates: each individual's cells "
        "are the regression's fitted cells");
  check_usage([&] { host::check(a.covariates); });
  check_files({a.input}, a.output);
  const host::screening_with_design in =
      host::read_with_covariates(a.input, a.read, a.covariates, a.check);
  // The fit fills these rows through the pointer, so the posterior belongs to the same fit that
  // the summary reports and needs no second pass.
  host::regression_rows rows;
  const host::regression_result r = host::fit_regression(
      in.screening, a.m, in.design.design, {}, &rows, progress_lines(common));
  // Opened once the fit has succeeded, so a failing fit never gets as far as the output.
  host::atomic_output out(a.output);
  host::write_posterior_csv(out.stream(), in.screening.data(), rows.posterior,
                            nullptr);
  // Committing before the summary means that an exception while writing leaves no summary of a
  // result that was not delivered.
  out.commit();
  note(common, host::known_accuracy_warnings(a.m) +
                   host::regression_posterior_summary(
                       r, {in.design.factors, in.design.dropped,
                           in.design.dropped_pools}));
}

// The exact route: at the given cellp, or at the exact MLE without one.
void run_exact(const posterior_args &a, const common_options &common,
               const host::checked_screening &cs) {
  // A copy, since the arguments are const and the estimate below may replace cellp.
  host::model m = a.m;
  bool identified = true;
  if (a.cellp_given) {
    // The caller has checked the model with false already; the check with true is made just when
    // the user supplied the cells.
    check_model(m, true);
  } else {
    // Estimated from the same screening that the posterior is then computed for. With cells given
    // nothing is estimated, so identified keeps its initial true.
    const host::exact_result mle = host::estimate_exact(cs, m);
    m.cellp = mle.p;
    identified = mle.identified;
  }
  // Computed in full before the output is opened; the null pointer passed to the writer stands for
  // the absent standard errors.
  const std::vector<host::posterior_row> rows = host::posterior_exact(cs, m);
  host::atomic_output out(a.output);
  host::write_posterior_csv(out.stream(), cs.data(), rows, nullptr);
  out.commit();
  note(common, host::known_accuracy_warnings(m) +
                   host::exact_posterior_summary(cs.nind(), m.cellp,
                                                 !a.cellp_given, identified));
}

// The exact route on a screening of another protocol.
void run_exact(const posterior_args &a, const common_options &common,
               const host::screening_tests &t) {
  // Uses the accuracies settled by the callback, which may differ by stage, instead of those in
  // a.m. Cells travel separately here, so a local cellp takes the place of the model copy in the
  // other overload.
  const host::accuracy_model &acc = a.by_stage;
  host::cell4 cellp = a.m.cellp;
  bool identified = true;
  if (a.cellp_given) {
    check_model(a.m, true);
  } else {
    const host::exact_result mle = host::estimate_exact(t, acc);
    cellp = mle.p;
    identified = mle.identified;
  }
  // The same cells go into the posterior and into the summary, whether they were given or
  // estimated.
  const std::vector<host::posterior_row> rows =
      host::posterior_exact(t, acc, cellp);
  host::atomic_output out(a.output);
  host::write_posterior_csv(out.stream(), t, rows, nullptr);
  out.commit();
  note(common, host::exact_posterior_summary(t.nind(), cellp, !a.cellp_given,
                                             identified));
}

// The Gibbs route on a screening of another protocol: the general sweep, at
// the given cells, else at the exact MLE where the exact passes reach and
// at the Monte-Carlo EM estimate where they do not.
void run_gibbs(const posterior_args &a, const common_options &common,
               const host::screening_tests &t) {
  // One set of accuracies is enough on this route: the callback refuses accuracies by stage for
  // any method but exact.
  const host::accuracy_model acc = host::single_accuracy(a.m);
  // When the cells are given just p is set, and the other fields, identified among them, keep
  // their defaults for the warnings at the end.
  host::posterior_cells cells;
  if (a.cellp_given) {
    cells.p = a.m.cellp;
  } else {
    // Takes the chain options as well, because finding the cells may itself need Monte-Carlo EM.
    cells = host::cells_for_posterior(t, acc, a.chains, progress_lines(common));
  }
  const host::posterior_result r =
      host::posterior(t, acc, cells.p, a.chains, progress_lines(common));
  host::atomic_output out(a.output);
  // Without standard errors a null pointer goes to the writer, as on the exact routes.
  host::write_posterior_csv(out.stream(), t, r.mean,
                            r.has_se() ? &r.se : nullptr);
  out.commit();
  // The line on where the cells came from is left out when the user gave them.
  note(common, host::known_accuracy_warnings(a.m) +
                   (a.cellp_given ? "" : host::gibbs_at_cells_line(cells)) +
                   host::posterior_summary(r, t) +
                   host::exact_posterior_warnings(cells.identified));
}

// Picks the route: covariates first, then the layout of the screening, then the method. Layouts
// other than two-stage go to the overloads on tests; two-stage data take the exact passes or, at
// the end of this function, the sampler libraries.
void run(const posterior_args &a, const common_options &common) {
  check_model(a.m, false);
  if (!a.covariates.columns.empty()) return run_regression(a, common);
  const bool gibbs = a.method != "exact";
  if (gibbs) {
    if (a.cellp_given) check_model(a.m, true);
    // Chain options matter to sampling alone, so the exact route does not check them.
    check_usage([&] { host::check(a.chains); });
  }
  // Comes before reading and computing, so that a problem with the files shows up before any long
  // work.
  check_files({a.input, a.members, a.stages.dilution}, a.output);
  host::protocol_options po;
  po.named = a.named;
  po.read = a.read;
  po.check = a.check;
  // Owns the data for the rest of the function; cs and s below are references into it.
  host::any_screening in = host::read_any_screening(a.input, a.members, po);
  if (!in.two_stage)
    return gibbs ? run_gibbs(a, common, *in.tests)
                 : run_exact(a, common, *in.tests);
  const host::checked_screening &cs = *in.two_stage;
  // The two-stage exact overload works from the single accuracies in a.m. Accuracies that vary by
  // stage or pool size need the overload on tests, which reads by_stage, so the screening is
  // converted first.
  if (!gibbs && host::by_stage_or_size(a.by_stage))
    return run_exact(a, common, host::tests_of(cs));
  if (!gibbs) return run_exact(a, common, cs);
  // Without --cellp both routes run at the exact MLE.
  host::model m = a.m;
  // Stays true when the cells are given, so the closing warnings concern identification just when
  // an estimate was made.
  bool identified = true;
  if (!a.cellp_given) {
    const host::exact_result mle = host::estimate_exact(cs, m);
    m.cellp = mle.p;
    identified = mle.identified;
  }
  const host::screening &s = cs.data();
  // Loaded on this route alone, so the exact routes and the general sweep work without the
  // libraries. A loading failure comes before the output is opened.
  const host::samplers lib = load_samplers(common);

  const host::posterior_result r =
      host::posterior(lib, cs, m, a.chains, progress_lines(common));

  // Sampling has finished by now, so an error in the chains cannot leave a partly written result.
  host::atomic_output out(a.output);
  host::write_posterior_csv(out.stream(), s, r.mean,
                            r.has_se() ? &r.se : nullptr);
  out.commit();

  note(common, host::known_accuracy_warnings(m) +
                   host::gibbs_at_mle_line(m.cellp, !a.cellp_given) +
                   host::posterior_summary(r, s, a.chains) +
                   host::exact_posterior_warnings(identified));
}
}  // namespace

// Registers the options and the callback; nothing is computed until the parse calls it. The
// options bind to fields of args, which must outlive this function, so args is shared and the
// callback's copy keeps it alive.
void add_posterior_command(CLI::App &app, const common_options &common) {
  auto args = std::make_shared<posterior_args>();
  // clang-format off
  CLI::App *cmd = app.add_subcommand(
      "posterior",
      "Posterior probability of each individual's status pair (00, 10, 01, 11) and of each trait, as CSV: exact by default, or from chains of the samplers with Monte-Carlo standard errors");
  // clang-format on
  add_input_argument(*cmd, args->input, args->read, args->check);
  add_protocol_options(*cmd, args->named, args->members);
  add_output_option(*cmd, args->output);
  add_model_options(*cmd, args->m, false, true, &args->stages);
  add_dilution_option(*cmd, args->stages);
  // clang-format off
  CLI::Option *cellp = add_cellp_option(
      *cmd, args->m.cellp,
      "Probabilities of the status pairs 00, 10, 01, 11 (trait 1 first); they sum to 1. Default, on either route: the exact maximum-likelihood estimate");
  // Stores the chosen word as text. Later code compares it with "exact", so both other choices
  // count as not exact there.
  add_choice_option(
      *cmd, "--method", {"exact", "gibbs", "bayes"},
      "exact: exact posterior, no Monte-Carlo error; gibbs: chains of the samplers; bayes: averaged over the posterior of the cells and accuracies with priors",
      [args](const std::string &v) { args->method = v; });
  // clang-format on
  add_chain_options(*cmd, args->chains);
  add_covariate_options(*cmd, args->covariates);
  // clang-format off
  add_number_option(
      *cmd, "--mcse", args->chains.mcse_target,
      "Keep sweeping until the largest Monte-Carlo standard error is at most this (0: no target)",
      non_negative);
  // clang-format on
  add_number_option(
      *cmd, "--max-sweeps", args->chains.max_sweeps,
      "Most sweeps per chain in all that --mcse may run (0: --sweeps)",
      non_negative, sweeps_limit);
  // clang-format off
  cmd->footer(
      "Output columns: id,pool,p00,p10,p01,p11,p1,p2 and, where there are Monte-Carlo standard errors, se00,se10,se01,se11,se1,se2; on other layouts pool gives way to the layout's group columns (pool,pool2,... hierarchical; array,row,col arrays; none for the individual layout and the long form), and the Gibbs and Bayesian routes run the general sweep over the tests, at the exact MLE without --cellp where the exact passes reach and else at the Monte-Carlo EM estimate. p1 = p10 + p11 and p2 = p01 + p11 are the probabilities of being positive for trait 1 and trait 2.\n--method exact (the default): exact probabilities from a forward and a backward pass over each pool, so there are no se columns; --sweeps, --burn, --chains, --threads, --seed, --mcse and --max-sweeps belong to --method gibbs and are refused here.\n--method gibbs: each se is a Monte-Carlo standard error by batch means (20 batches per chain, pooled over chains). The Gibbs summary on stderr gives the largest error and the rank-normalised split R-hat and bulk and tail ESS over the batch means, with the worst individuals. Its headline is the largest R-hat of the whole sample's six means (each cell's and trait's over all individuals); per individual it compares the share of R-hats above 1.01 with the share the same batch means give in random order, which is what converged chains give. It warns that the chains have not converged when the headline R-hat is larger than converged chains give in 0.1% of runs, or the excess share is more than 3.09 of its standard errors (one-sided 0.1%, pools as the units). Otherwise it reads \"no sign of non-convergence\" when the six whole-sample means, sweep by sweep, have a bulk and a tail ESS of at least 100 per chain and the batches are at least 20 per chain of at least 10 sweeps, and else \"too few draws to judge convergence\", with the sweeps that would do, the Monte-Carlo errors marked unreliable and a warning.\n--covariates: the exact posterior given each individual's covariates, at the maximum-likelihood fit of pairgibbs regress with the same --covariates and --factor.");
  // clang-format on
  add_accuracy_options(*cmd, args->accuracy);
  // Setting a footer replaces the one before, so the existing text is put in front. The newline
  // starts a new paragraph, which the help formatter sets off by a blank line.
  cmd->footer(std::string(cmd->get_footer()) + "\n" + accuracy_footer());
  // Runs inside app.parse once the values are stored, so what it throws reaches the handlers in
  // run_tool. It holds common by reference, and that object lives in run_tool.
  cmd->callback([args, cmd, cellp, &common] {
    // Takes the method as well as the list, since these options are refused or accepted according
    // to it.
    refuse_gibbs_options(*cmd, args->method,
                         {"--sweeps", "--burn", "--chains", "--threads",
                          "--seed", "--mcse", "--max-sweeps"});
    args->cellp_given = cellp->count() > 0;
    // Accuracies by stage are for the plain exact route. The three refusals cover the other
    // methods, estimated accuracies and covariates, each naming the option that conflicts.
    if (args->method != "exact")
      refuse_stage_accuracy(args->stages, "--method " + args->method);
    if (args->accuracy.estimate_opt->count() > 0)
      refuse_stage_accuracy(args->stages, "--estimate-accuracy");
    if (!args->covariates.columns.empty())
      refuse_stage_accuracy(args->stages, "--covariates");
    // Has to be settled before run, which reads by_stage to choose between the exact overloads.
    args->by_stage = accuracy_model_of(args->m, args->stages);
    const host::chain_options &c = args->chains;
    // Starts from the parsed arguments; the fields set below are those that depend on this
    // command's own options.
    accuracy_run r = accuracy_run_of(*args);
    r.cellp_given = args->cellp_given;
    r.chains = c.chains;
    r.threads = c.threads;
    r.seed = c.seed;
    r.sweeps = given(*cmd, "--sweeps", c.sweeps);
    r.burn = given(*cmd, "--burn", c.burn);
    // Decides whether the accuracies are to be estimated or averaged over. If so, the work goes to
    // run_accuracy_posterior and run is not called. Covariates are refused here because run, which
    // would handle them, is bypassed.
    if (accuracy_route(r, args->accuracy)) {
      if (!args->covariates.columns.empty())
        throw usage_error(
            "--covariates takes the accuracies as known: it does not go with "
            "--method bayes or --estimate-accuracy");
      return run_accuracy_posterior(r, args->accuracy, common);
    }
    // Reached with the accuracies taken as known. Covariates together with --method gibbs, for
    // example, get this far and are refused in run_regression.
    run(*args, common);
  });
}

}  // namespace pairgibbs::tool
