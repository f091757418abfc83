// accuracy_cmd.h - the options of estimate and posterior for accuracies that
// are not known (--estimate-accuracy on the exact route, --method bayes
// with its priors), and the runs they dispatch to.
#ifndef PAIRGIBBS_TOOLS_ACCURACY_CMD_H
#define PAIRGIBBS_TOOLS_ACCURACY_CMD_H

#include <CLI/CLI.hpp>
#include <optional>
#include <string>

#include "commands.h"
#include "host/data/model.h"
#include "host/data/screening.h"
#include "host/data/screening_csv.h"
#include "host/data/tests.h"

namespace pairgibbs::tool {

struct accuracy_args {
  std::string estimate_accuracy;  // --estimate-accuracy LIST
  std::string cellp_prior, sens_prior, spec_prior;
  std::string draws;  // --draws FILE
  int starts = 8;     // --starts N: of the joint MLE
  CLI::Option *estimate_opt = nullptr, *cellp_prior_opt = nullptr,
              *sens_prior_opt = nullptr, *spec_prior_opt = nullptr,
              *draws_opt = nullptr, *starts_opt = nullptr;
};

// Registers --estimate-accuracy, --starts, --cellp-prior, --sens-prior,
// --spec-prior and --draws on estimate or posterior.
void add_accuracy_options(CLI::App &cmd, accuracy_args &a);

// What a run of estimate or posterior was given that these runs need.
struct accuracy_run {
  std::string method;  // exact, gibbs or bayes
  std::string input, output;
  std::string members;                  // the long form's membership table
  std::optional<host::protocol> named;  // --protocol
  host::read_options read;
  host::check_options check;
  host::model m;  // sens, spec (fixed values and starts), cellp (start)
  bool cellp_given = false;
  int chains = 4, threads = 0;
  std::uint64_t seed = 1;
  std::optional<std::int64_t> sweeps, burn;  // when given
  double kkt_tol = 1e-9;
  bool json = false;  // estimate only
};

// A run's input and model from a command's arguments (estimate's and
// posterior's have the same names for them); the chains' settings, which
// the commands hold in different places, are the caller's to set.
template <typename Args>
accuracy_run accuracy_run_of(const Args &a) {
  accuracy_run r;
  r.method = a.method;
  r.input = a.input;
  r.output = a.output;
  r.members = a.members;
  r.named = a.named;
  r.read = a.read;
  r.check = a.check;
  r.m = a.m;
  return r;
}

// True when the run is one of these: --method bayes, or an accuracy to
// estimate; refuses (usage_error) the new options where they do not apply.
bool accuracy_route(const accuracy_run &r, const accuracy_args &a);

void run_accuracy_estimate(const accuracy_run &r, const accuracy_args &a,
                           const common_options &common);
void run_accuracy_posterior(const accuracy_run &r, const accuracy_args &a,
                            const common_options &common);

// The help footer's paragraph on unknown accuracies.
std::string accuracy_footer();

// The count of an option on cmd, as the value when given.
template <typename T>
std::optional<std::int64_t> given(const CLI::App &cmd, const std::string &name,
                                  T value) {
  const CLI::Option *o = cmd.get_option_no_throw(name);
  if (o && o->count() > 0) return static_cast<std::int64_t>(value);
  return std::nullopt;
}

}  // namespace pairgibbs::tool

#endif
