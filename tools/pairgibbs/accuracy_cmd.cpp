// accuracy_cmd.cpp - estimate and posterior with accuracies that are not
// known: the joint MLE (--estimate-accuracy) and the Bayesian route
// (--method bayes), their options, checks and outputs.
#include "accuracy_cmd.h"

#include <fmt/format.h>

#include <cmath>
#include <cstdlib>
#include <optional>

#include "host/data/output.h"
#include "host/data/posterior_csv.h"
#include "host/data/protocol_csv.h"
#include "host/exact/joint_estimate.h"
#include "host/exact/posterior.h"
#include "host/gibbs/bayes.h"
#include "host/report/accuracy_report.h"
#include "host/report/bayes_report.h"
#include "host/report/json_text.h"
#include "host/report/posterior_summary.h"

namespace pairgibbs::tool {

namespace {

using json = host::ordered_json;

// "a,b,..." into exactly n numbers; usage_error naming the option.
std::vector<double> numbers(const std::string &text, std::size_t n,
                            const std::string &option) {
  std::vector<double> v;
  // Splits on commas and parses each piece in turn, so a bad piece is reported before a wrong
  // count. With n = 2, "95,5" gives {95, 5}, "95" fails on the count, and "95," fails on its empty
  // last piece.
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    const std::string word = text.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    char *end = nullptr;
    const double x = std::strtod(word.c_str(), &end);
    // strtod must stop at the end of the word, so "5x" is refused. An empty word needs its own
    // test, because strtod consumes nothing there and the end pointer already sits on the
    // terminator. Signs and ranges are not looked at here.
    if (word.empty() || *end != '\0')
      throw usage_error(
          fmt::format("{}: \"{}\" is not a number", option, word));
    v.push_back(x);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (v.size() != n)
    throw usage_error(fmt::format("{} takes {} numbers, not {} (\"{}\")",
                                  option, n, v.size(), text));
  return v;
}

// --sens-prior / --spec-prior "a,b:a,b", a side "-" (or empty) for an
// accuracy left fixed, into priors j0 (trait 1) and j0 + 1 (trait 2).
void beta_priors(const std::string &text, const std::string &option,
                 std::size_t j0, host::bayes_prior &p) {
  // Exactly one colon is required, even when one side stays fixed. "95,5:-" sets trait 1 alone,
  // while a bare "-" has no colon and is refused.
  const std::size_t colon = text.find(':');
  if (colon == std::string::npos ||
      text.find(':', colon + 1) != std::string::npos)
    throw usage_error(fmt::format(
        "{} takes a,b:a,b (trait 1, then trait 2; \"-\" for a fixed "
        "accuracy), not \"{}\"",
        option, text));
  const std::string side[2] = {text.substr(0, colon), text.substr(colon + 1)};
  for (std::size_t t = 0; t < 2; ++t) {
    // A skipped side leaves its entry in the prior untouched, so the accuracy stays fixed unless
    // merge_priors frees it later.
    if (side[t].empty() || side[t] == "-") continue;
    const std::vector<double> ab = numbers(side[t], 2, option);
    // The four accuracies share one array: sens1, sens2, spec1, spec2 at 0 to 3. With j0 = 2 for
    // --spec-prior, the side after the colon (t = 1) lands in entry 3, spec2.
    p.accuracy[j0 + t] = {ab[0], ab[1]};
  }
}

// The free accuracies and the priors, checked before anything is read.
struct plan {
  // On the exact route this is the parsed list itself; on the Bayesian route it is derived from
  // the merged prior.
  host::accuracy_flags free{};
  // Filled from the options only for --method bayes; the joint MLE does not use it.
  host::bayes_prior prior;
};

// Turns the option texts into flags and priors, throwing on bad ones. Both run functions call it
// before they open the input, so a mistyped option fails early. The Bayesian branch dereferences
// the prior options' pointers, so add_accuracy_options must have run on these arguments.
plan make_plan(const accuracy_run &r, const accuracy_args &a) {
  plan p;
  const bool listed = a.estimate_opt && a.estimate_opt->count() > 0;
  host::accuracy_flags list{};
  if (listed) list = host::parse_accuracy_list(a.estimate_accuracy);
  if (r.method != "bayes") {
    p.free = list;
  } else {
    // The option's count, not its text, tells whether it was given; without it the prior keeps the
    // defaults of host::bayes_prior.
    if (a.cellp_prior_opt->count() > 0) {
      const std::vector<double> c = numbers(a.cellp_prior, 4, "--cellp-prior");
      for (std::size_t k = 0; k < 4; ++k) p.prior.cellp[k] = c[k];
    }
    if (a.sens_prior_opt->count() > 0)
      beta_priors(a.sens_prior, "--sens-prior", 0, p.prior);
    if (a.spec_prior_opt->count() > 0)
      beta_priors(a.spec_prior, "--spec-prior", 2, p.prior);
    // Checked before the merge, so the check sees the priors as the user gave them, not entries
    // added for listed accuracies.
    host::check(p.prior, "--");
    // An accuracy named in --estimate-accuracy without a prior of its own gets one here, Beta(1,
    // 1) by the option's help. The free flags are read back from the merged prior, so the order of
    // these two statements matters.
    p.prior = host::merge_priors(p.prior, list, listed);
    p.free = p.prior.free();
  }
  // Both routes start from the given model, so its values are checked against the free accuracies
  // whichever branch set the flags.
  host::check_joint_start(r.m, p.free);
  return p;
}

// Throws on the first of these options that was given, naming it. A null pointer, from a command
// without the option, is skipped.
void refuse_bayes_options(const accuracy_args &a, const std::string &method) {
  for (const CLI::Option *o :
       {a.cellp_prior_opt, a.sens_prior_opt, a.spec_prior_opt, a.draws_opt})
    if (o && o->count() > 0)
      throw usage_error(
          fmt::format("{} applies to --method bayes, not --method {}",
                      o->get_name(), method));
}

host::bayes_options bayes_options_of(const accuracy_run &r, bool individuals) {
  host::bayes_options o;
  // Unset sweeps and burn-in keep the defaults of host::bayes_options; the other settings are
  // always copied from the run.
  if (r.sweeps) o.sweeps = *r.sweeps;
  if (r.burn) o.burn = *r.burn;
  o.chains = r.chains;
  o.threads = r.threads;
  o.seed = r.seed;
  o.individuals = individuals;
  check_usage([&] { host::check(o); });
  return o;
}

// The input and output files checked, then the screening in any layout.
host::any_screening read_any(const accuracy_run &r, const accuracy_args &a) {
  // Runs before the reading, with the draws file included, so a problem with the paths stops the
  // command before any work is done.
  check_files({r.input, r.members}, r.output, {{"--draws", a.draws}});
  host::protocol_options po;
  po.named = r.named;
  po.read = r.read;
  po.check = r.check;
  return host::read_any_screening(r.input, r.members, po);
}

// The joint MLE on the input, whatever its layout.
host::joint_result run_joint(const accuracy_run &r, const accuracy_args &a,
                             const plan &p, const host::exact_options &xo,
                             host::any_screening &in) {
  in = read_any(r, a);
  // The screening holds either two_stage or tests. The second is dereferenced without a test, so
  // it must be set whenever the first is not. The caller gets the screening back through `in`,
  // because it may need the layout for writing.
  if (in.two_stage) return host::estimate_joint(*in.two_stage, r.m, p.free, xo);
  return host::estimate_joint(*in.tests, host::single_accuracy(r.m), {p.free},
                              xo);
}

// The --draws file into `out`, written but not committed; none without
// the option.
void write_draws(const accuracy_args &a, const host::bayes_result &b,
                 std::optional<host::atomic_output> &out) {
  // An empty `out` tells the caller's commit_outputs that there is no second file. Otherwise the
  // file is left uncommitted so that it can be committed along with the main result.
  if (a.draws.empty()) return;
  out.emplace(a.draws);
  host::write_draws_csv(out->stream(), b);
}

// The Bayesian route on the screening read into `in`: the samplers' own
// sweeps on two-stage data, the general sweep on any other.
host::bayes_result run_bayes(const accuracy_run &r, const accuracy_args &a,
                             const plan &p, bool individuals,
                             const common_options &common,
                             host::any_screening &in) {
  // Built and checked before the input is read, so bad chain settings fail without waiting for the
  // data.
  const host::bayes_options o = bayes_options_of(r, individuals);
  in = read_any(r, a);
  if (!in.two_stage) {
    std::optional<host::cell4> cells;
    // Cells are passed on only if --cellp was given; otherwise the general sampler receives an
    // empty optional.
    if (r.cellp_given) cells = r.m.cellp;
    return host::bayes(*in.tests, host::single_accuracy(r.m), cells, p.prior, o,
                       progress_lines(common));
  }
  const host::checked_screening &cs = *in.two_stage;
  // Loaded only here, after the general layouts have returned, since they do not need the sampler
  // library.
  const host::samplers lib = load_samplers(common);
  host::model start = r.m;
  // Without --cellp the start takes the cells of a default-constructed model, whatever r.m holds,
  // while the accuracies still come from r.m.
  if (!r.cellp_given) start.cellp = host::model{}.cellp;
  return host::bayes(lib, cs, start, p.prior, o, progress_lines(common));
}

// The individuals' rows as the layout read writes them.
void write_rows(std::ostream &out, const host::any_screening &in,
                const std::vector<host::posterior_row> &rows,
                const std::vector<host::posterior_row> *se) {
  if (in.two_stage)
    host::write_posterior_csv(out, in.two_stage->data(), rows, se);
  else
    host::write_posterior_csv(out, *in.tests, rows, se);
}

}  // namespace

std::string accuracy_footer() {
  // The defaults quoted in this text are typed by hand, not read from the option structs, so a
  // changed default must be changed here as well.
  return " Accuracies not known (--estimate-accuracy, --method bayes): the "
         "identifiability constraint sens + spec > 1 holds for every trait "
         "(a test better than chance; without it a mirrored mode can arise). "
         "--method exact --estimate-accuracy LIST: the joint MLE of the cells "
         "and the listed accuracies, with SEs from the observed information "
         "(none on a boundary, or where the information does not identify "
         "the parameter) and profile intervals, from --starts starts "
         "(default 8: the given --sens/--spec first, then a fixed Halton "
         "set); the note gives how many reached the maximum and any other "
         "maximum within 2 log-likelihood units; on every layout (arrays "
         "within the exact pass's limit). --method bayes: cellp ~ "
         "Dirichlet(--cellp-prior), each accuracy with a --sens-prior or "
         "--spec-prior ~ Beta(a, b), the others fixed; each iteration one "
         "sweep of the samplers over blocks of pools, then the cells and the "
         "free accuracies from their full conditionals (sens + spec > 1 by "
         "rejection within the truncated Beta). --sweeps (iterations per "
         "chain, burn-in included, default 4000), --burn (default 500), "
         "--chains (default 4), --seed, --draws FILE.";
}

void add_accuracy_options(CLI::App &cmd, accuracy_args &a) {
  // The options are bound to the fields of `a`, which must therefore outlive the parsing. The
  // returned pointers are kept because later code asks their count whether an option was given,
  // which the values alone cannot tell.
  a.estimate_opt =
      cmd.add_option(
             "--estimate-accuracy", a.estimate_accuracy,
             "Accuracies to estimate with the prevalences: all, or a comma "
             "list of sens1, sens2, spec1, spec2; --sens/--spec give their "
             "starting values and fix the others. Exact route: the joint MLE; "
             "--method bayes: those without a prior get Beta(1, 1)")
          ->type_name("LIST");
  a.starts_opt = add_number_option(
      cmd, "--starts", a.starts,
      "--estimate-accuracy on the exact route: starts of the maximisation, "
      "the given --sens/--spec (and --cellp) first, then a fixed Halton set; "
      "the best maximum is the estimate",
      positive);
  // This prior and the two below are kept as text and parsed in make_plan, since forms such as
  // "95,5:-" are not plain number lists.
  a.cellp_prior_opt =
      cmd.add_option("--cellp-prior", a.cellp_prior,
                     "--method bayes: Dirichlet prior of the cells 00,10,01,11 "
                     "(default 1,1,1,1)")
          ->type_name("A,B,C,D");
  a.sens_prior_opt =
      cmd.add_option("--sens-prior", a.sens_prior,
                     "--method bayes: Beta(a, b) priors of sens1 and sens2, "
                     "e.g. 95,5:90,10; '-' for one left fixed. An accuracy "
                     "without a prior is fixed at --sens/--spec")
          ->type_name("A,B:A,B");
  a.spec_prior_opt =
      cmd.add_option("--spec-prior", a.spec_prior,
                     "--method bayes: Beta(a, b) priors of spec1 and spec2, "
                     "as --sens-prior")
          ->type_name("A,B:A,B");
  a.draws_opt = add_file_option(
      cmd, "--draws", a.draws,
      "--method bayes: write every kept iteration's parameters as CSV "
      "(chain, iteration, p00, ...)",
      "to write no draws");
}

bool accuracy_route(const accuracy_run &r, const accuracy_args &a) {
  const bool listed = a.estimate_opt && a.estimate_opt->count() > 0;
  // Tested before the Bayesian return below, so --starts is refused with --method bayes too, and
  // with the exact method when no accuracies are listed.
  if (a.starts_opt && a.starts_opt->count() > 0 &&
      !(listed && r.method == "exact"))
    throw usage_error(
        "--starts applies to the joint MLE: --method exact with "
        "--estimate-accuracy");
  // Bayes takes this route even with no accuracy listed. The prior options are refused only after
  // this return.
  if (r.method == "bayes") return true;
  refuse_bayes_options(a, r.method);
  if (listed && r.method == "gibbs")
    throw usage_error(
        "--method gibbs takes the accuracies as known: estimate them with "
        "--method exact --estimate-accuracy or with --method bayes");
  // True sends the command to the run functions below. The exact method without a list gives
  // false, as does gibbs without one.
  return listed;
}

void run_accuracy_estimate(const accuracy_run &r, const accuracy_args &a,
                           const common_options &common) {
  check_model(r.m, r.cellp_given);
  // From here r.method must be "exact" or "bayes": make_plan tests for the one and the branch
  // below for the other, so a third name would mix the two routes.
  const plan p = make_plan(r, a);
  if (r.method == "exact") {
    host::exact_options xo;
    xo.kkt_tol = r.kkt_tol;
    xo.starts = a.starts;
    // Here --cellp is only a starting point for the maximisation; the posterior command refuses it
    // on this route.
    if (r.cellp_given) xo.start = r.m.cellp;
    host::any_screening in;
    const host::joint_result j = run_joint(r, a, p, xo, in);
    // Opened only after the estimate has succeeded, so a failed run does not get as far as the
    // output file.
    host::atomic_output out(r.output);
    write_result(
        out, r.json,
        [&] { return command_json("estimate", r.input, host::joint_json(j)); },
        [&] {
          return result_heading("estimate", j.cells.nind, j.cells.pools,
                                r.input) +
                 host::joint_table(j);
        });
    out.commit();
    const std::string notes =
        host::known_accuracy_warnings(r.m, p.free) + host::joint_note_lines(j);
    // The exact route may have nothing to warn about, and then no note is printed.
    if (!notes.empty()) note(common, notes);
    return;
  }
  host::any_screening in;
  // False: the report covers the parameters only, so no results per individual are asked for.
  const host::bayes_result b = run_bayes(r, a, p, false, common, in);
  host::atomic_output out(r.output);
  write_result(
      out, r.json,
      [&] { return command_json("estimate", r.input, host::bayes_json(b)); },
      [&] {
        return result_heading("estimate", b.nind, b.pools, r.input) +
               host::bayes_table(b);
      });
  std::optional<host::atomic_output> draws;
  write_draws(a, b, draws);
  // Both files are fully written before either is committed, so an error while writing the draws
  // comes before the main result is put in place.
  commit_outputs(out, draws);
  note(common, host::bayes_warning_lines(b));
}

void run_accuracy_posterior(const accuracy_run &r, const accuracy_args &a,
                            const common_options &common) {
  check_model(r.m, r.cellp_given);
  const plan p = make_plan(r, a);
  if (r.method == "exact") {
    // The posterior uses the cells at the maximum, so a given --cellp would have no effect as a
    // fixed value; it is refused rather than ignored.
    if (r.cellp_given)
      throw usage_error(
          "--estimate-accuracy takes the cells from the joint MLE: leave out "
          "--cellp");
    host::exact_options xo;
    xo.starts = a.starts;
    host::any_screening in;
    const host::joint_result j = run_joint(r, a, p, xo, in);
    // The model at the maximum, with cells and accuracies together. The rows below are computed at
    // this single point, treating the estimates as known, so they do not carry the uncertainty of
    // the estimation.
    const host::model at = j.cells.accuracy;
    if (in.two_stage) {
      const std::vector<host::posterior_row> rows =
          host::posterior_exact(*in.two_stage, at);
      host::atomic_output out(r.output);
      host::write_posterior_csv(out.stream(), in.two_stage->data(), rows,
                                nullptr);
      out.commit();
    } else {
      // The other layouts take the accuracies and the cells as separate arguments, both from the
      // same joint fit. The null pointer means no standard errors are written on the exact route.
      host::atomic_output out(r.output);
      host::write_posterior_csv(
          out.stream(), *in.tests,
          host::posterior_exact(
              *in.tests,
              host::estimated_accuracy(j, host::single_accuracy(r.m)),
              j.cells.p),
          nullptr);
      out.commit();
    }
    note(common,
         host::known_accuracy_warnings(r.m, p.free) +
             host::exact_posterior_summary(j.cells.nind, at.cellp, true) +
             fmt::format("  at the joint MLE of the cells and {}: sens {}, {}; "
                         "spec {}, {}\n",
                         host::free_list(p.free), at.sens[0], at.sens[1],
                         at.spec[0], at.spec[1]) +
             host::joint_identification_warning(j, true));
    return;
  }
  host::any_screening in;
  // True asks the samplers for the means and standard errors of the individuals, which the rows
  // below are written from.
  const host::bayes_result b = run_bayes(r, a, p, true, common, in);
  host::atomic_output out(r.output);
  write_rows(out.stream(), in, b.mean, &b.se);
  std::optional<host::atomic_output> draws;
  write_draws(a, b, draws);
  commit_outputs(out, draws);
  note(common, host::bayes_summary_lines(b));
}

}  // namespace pairgibbs::tool
