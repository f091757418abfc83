// pairgibbs posterior: each individual's posterior probabilities of the four
// status pairs and of each trait, with Monte-Carlo standard errors.
#include <fmt/format.h>

#include <cmath>

#include "commands.h"
#include "host/output.h"
#include "host/posterior.h"
#include "host/posterior_csv.h"
#include "host/posterior_summary.h"
#include "host/screening.h"

namespace pairgibbs::tool {

namespace {
struct posterior_args {
  std::string input;
  std::string output;
  host::model m;
  host::chain_options chains;
};

void run(const posterior_args &a, const common_options &common) {
  const host::checked_screening cs = host::check(host::read_screening(a.input));
  const host::screening &s = cs.data();
  check_model(a.m, true);
  host::check(a.chains);
  const host::samplers lib = load_samplers(common);

  const host::posterior_result r =
      host::posterior(lib, cs, a.m, a.chains, progress_lines(common));

  host::atomic_output out(a.output);
  host::write_posterior_csv(out.stream(), s, r.mean,
                            r.chains > 1 ? &r.se : nullptr);
  out.commit();

  note(common, host::posterior_summary(r, s, a.chains));
}
}  // namespace

void add_posterior_command(CLI::App &app, const common_options &common) {
  auto args = std::make_shared<posterior_args>();
  CLI::App *cmd =
      app.add_subcommand("posterior",
                         "Posterior probability of each individual's status "
                         "pair (00, 10, 01, 11) and of each "
                         "trait, with Monte-Carlo standard errors from the "
                         "spread across chains, as CSV");
  add_input_argument(*cmd, args->input);
  add_output_option(*cmd, args->output);
  add_model_options(*cmd, args->m, true, true);
  add_chain_options(*cmd, args->chains);
  cmd->footer(
      "Output columns: "
      "id,pool,p00,p10,p01,p11,p1,p2,se00,se10,se01,se11,se1,se2. "
      "p1 = p10 + p11 and p2 = p01 + p11 are the probabilities of being "
      "positive for trait 1 "
      "and trait 2; each se is the standard deviation of the chain-wise "
      "estimates over "
      "sqrt(chains), empty with one chain. The summary on stderr gives the "
      "largest potential scale reduction factor "
      "(Gelman-Rubin) over individuals and quantities: near 1 when the chains "
      "agree.");
  cmd->callback([args, &common] { run(*args, common); });
}

}  // namespace pairgibbs::tool
