// commands.h - the subcommands of the pairgibbs tool and the plumbing they
// share.
#ifndef PAIRGIBBS_TOOLS_COMMANDS_H
#define PAIRGIBBS_TOOLS_COMMANDS_H

#include <CLI/CLI.hpp>
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "host/chain.h"
#include "host/model.h"
#include "host/progress.h"
#include "host/samplers.h"
#include "host/screening.h"
#include "host/version.h"

namespace pairgibbs::tool {

// Options of the top-level command, filled in before any subcommand's
// callback runs.
struct common_options {
  bool quiet = false;  // --quiet: no progress line, no summary on stderr
  std::string libdir;  // --libdir: where to look for the sampler libraries
};

// Each registers its subcommand(s) on `app`; the callbacks throw
// std::exception (input_error and the like) on failure, which main() prints
// as "pairgibbs: ..." before exiting with status 1.
void add_simulate_command(CLI::App &app, const common_options &common);
void add_posterior_command(CLI::App &app, const common_options &common);
// `estimate` and `demo` (estimate_cmd.cpp).
void add_estimate_commands(CLI::App &app, const common_options &common);

// --- shared plumbing ---

// A numeric option that shows its default and checks its value with `check`
// (CLI::PositiveNumber, CLI::NonNegativeNumber).
template <typename T>
CLI::Option *add_number_option(CLI::App &cmd, const std::string &name, T &dest,
                               const std::string &help,
                               const CLI::Validator &check) {
  return cmd.add_option(name, dest, help)->capture_default_str()->check(check);
}

// --sens, --spec (two values each, "0.95,0.9" or "0.95 0.9") and, when
// with_cellp, --cellp (four values in cell order 00,10,01,11), all into m.
// `required` makes the options mandatory.
void add_model_options(CLI::App &cmd, host::model &m, bool with_cellp,
                       bool required);

// Validates the model given on the command line; an error names the option
// ("--sens: sens1 = 1.2 is not a probability in [0, 1]").
void check_model(const host::model &m, bool with_cellp);

// --cellp (four values, as in add_model_options) with its own help, neither
// required nor showing a default; count() on the result tells whether it was
// given.
CLI::Option *add_cellp_option(CLI::App &cmd, std::array<double, 4> &cellp,
                              const std::string &help);

// --sweeps, --burn, --chains, --threads, --seed into o.
void add_chain_options(CLI::App &cmd, host::chain_options &o);

// --chains (with the command's own help, saying what the number of chains
// means there), --threads and --seed.
void add_parallel_options(CLI::App &cmd, int &chains, int &threads,
                          std::uint64_t &seed, const std::string &chains_help);

// The positional screening CSV ('-' for standard input), and -o/--output
// (default: standard output).
void add_input_argument(CLI::App &cmd, std::string &path);
// The same with --extra-columns (error or ignore) into `read`.
void add_input_argument(CLI::App &cmd, std::string &path,
                        host::read_options &read);
void add_output_option(CLI::App &cmd, std::string &path,
                       const std::string &what = "Output CSV");

// -n/--individuals and --pool-size of a simulated screening.
void add_simulation_options(CLI::App &cmd, std::int64_t &individuals,
                            int &pool_size);

// Loads the samplers honouring --libdir.
host::samplers load_samplers(const common_options &common);

// A progress line on stderr unless --quiet or stderr is not a terminal.
std::unique_ptr<host::progress> make_progress(const common_options &common,
                                              const std::string &label,
                                              std::int64_t total);

// make_progress for the toolkit's entry points.
host::progress_factory progress_lines(const common_options &common);

// Prints to stderr unless --quiet.
void note(const common_options &common, const std::string &text);

}  // namespace pairgibbs::tool

#endif
