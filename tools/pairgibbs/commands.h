// commands.h - the subcommands of the pairgibbs tool and the plumbing they
// share.
#ifndef PAIRGIBBS_TOOLS_COMMANDS_H
#define PAIRGIBBS_TOOLS_COMMANDS_H

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include "host/data/accuracy.h"
#include "host/data/covariates.h"
#include "host/data/model.h"
#include "host/data/output.h"
#include "host/data/screening.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate.h"
#include "host/data/tests.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/samplers.h"
#include "host/util/errors.h"
#include "host/util/memory.h"
#include "host/util/progress.h"
#include "host/util/version.h"

namespace pairgibbs::tool {

// Options of the top-level command, filled in before any subcommand's
// callback runs.
struct common_options {
  bool quiet = false;  // --quiet: no progress line, no summary on stderr
  std::string libdir;  // --libdir: where to look for the sampler libraries
};

// The tool run on a command line, as main() runs it: its exit status, with
// any error printed to stderr as "pairgibbs: ...". main() first reads the
// umask and installs the signal handlers (host/data/output.h); a test that
// runs the tool in its own process does so itself when it needs them.
int run_tool(int argc, char **argv);

// --help wrapped at 80 columns (help_format.cpp); set on the top-level app
// before the subcommands are added, which inherit it.
void use_help_format(CLI::App &app);

// Each registers its subcommand(s) on `app`; the callbacks throw the error
// table's exceptions (host/util/errors.h), and main() prints each as
// "pairgibbs: ..." and exits with its class's status.
void add_simulate_command(CLI::App &app, const common_options &common);
void add_posterior_command(CLI::App &app, const common_options &common);
// `estimate` and `demo` (estimate_cmd.cpp).
void add_estimate_commands(CLI::App &app, const common_options &common);
// `regress` (regress_cmd.cpp).
void add_regress_command(CLI::App &app, const common_options &common);

// Covariates of `simulate` (simulate_covariates.cpp): the standard pair
// or a file's numeric columns, and each cell's coefficients.
struct simulation_covariates {
  bool standard = false;                    // --standard-covariates
  std::string file;                         // --covariates-file
  std::array<std::vector<double>, 3> beta;  // --beta10, --beta01, --beta11
  // --cluster-sizes: one size (clusters of it in turn) or every cluster's;
  // --sigma: the random intercepts' sd1, sd2 and cor.
  std::vector<std::int64_t> cluster_sizes;
  std::vector<double> sigma;
  bool wanted() const {
    return standard || !file.empty() || !beta[0].empty() || !beta[1].empty() ||
           !beta[2].empty() || !cluster_sizes.empty() || !sigma.empty();
  }
};
void add_simulation_covariate_options(CLI::App &cmd, simulation_covariates &c);
// The screening drawn from the regression model; `individuals` is checked
// against (or, when not given, taken from) the covariate file's rows.
host::simulation simulate_with_covariates(const host::model &m,
                                          std::int64_t individuals,
                                          bool individuals_given, int pool_size,
                                          std::uint64_t seed,
                                          const simulation_covariates &c);
// `design` (design_cmd.cpp): no data, no samplers, nothing on stderr.
void add_design_command(CLI::App &app);

// The words for a parse error of CLI11, in the tool's voice: what is
// wrong, with the option's value type and where to read more, in place of
// the parser's own text (main.cpp prints them after "pairgibbs: ").
std::string parse_error_message(const CLI::App &app, const CLI::ParseError &e);

// An option that takes a value given twice on the command line, in those
// words ("--sweeps is given twice; ..."), before the parser would take one
// of the two or mistake the second for a missing value. Flags may repeat,
// and so may options that take every value given (--sens STAGE=T1,T2).
std::optional<std::string> repeated_option(const CLI::App &app, int argc,
                                           char **argv);

// --- shared plumbing ---

// --covariates, --factor and --drop-missing (regress_cmd.cpp).
void add_covariate_options(CLI::App &cmd, host::covariate_options &o);

// A bad option value, found by the tool's own checks: the error table's
// usage class (exit status 2), as CLI11's parse errors are.
using host::usage_error;

// Runs `checks`, turning the toolkit's complaints about option values
// (input_error) into usage errors.
void check_usage(const std::function<void()> &checks);

// The smallest value a numeric option takes: positive is above 0 (at least
// 1 for a count), non_negative at least 0.
struct lower_bound {
  bool strict;  // the value must be above 0, not merely at least 0
};
inline constexpr lower_bound positive{true};
inline constexpr lower_bound non_negative{false};

// The message for a value below the bound, in words:
// "--sweeps must be at least 1, not 0".
template <typename T>
std::string below_bound(const std::string &name, T value, lower_bound b) {
  const char *least = b.strict && std::is_integral_v<T> ? "at least 1"
                      : b.strict                        ? "above 0"
                                                        : "at least 0";
  return fmt::format("{} must be {}, not {}", name, least, value);
}

// The most sweeps a chain runs: its tally counts in 32 bits.
inline constexpr std::int64_t sweeps_limit =
    std::numeric_limits<std::int32_t>::max();

// The long name of "-n,--individuals".
std::string long_name(const std::string &names);

// The text of a numeric option's value as a T, in the tool's words: a
// usage error for text that is not a number of T's kind (a whole number, or
// a finite number), above `most` (a whole number's real limit, which may be
// below T's), or below `b`. The parser's own conversion would clamp, or say
// only "Could not convert".
template <typename T>
T parse_number(const std::string &name, const std::string &text, lower_bound b,
               T most = std::numeric_limits<T>::max()) {
  T v{};
  const char *const end = text.data() + text.size();
  const auto [stop, ec] = std::from_chars(text.data(), end, v);
  const bool whole = ec == std::errc() && stop == end;
  if constexpr (std::is_integral_v<T>) {
    // clang-format off
    if (!whole || v > most)
      throw usage_error(fmt::format("{} must be a whole number from {} to {}, not \"{}\"", name, b.strict ? 1 : 0, most, text));
    // clang-format on
  } else {
    if (!whole && ec != std::errc::result_out_of_range)
      throw usage_error(
          fmt::format("{} must be a number, not \"{}\"", name, text));
    if (!whole || !std::isfinite(v))
      throw usage_error(
          fmt::format("{} must be a finite number, not \"{}\"", name, text));
  }
  if (!(b.strict ? v > T{0} : v >= T{0}))
    throw usage_error(below_bound(name, v, b));
  return v;
}

// A numeric option that shows its default and reads its value with
// parse_number.
template <typename T>
CLI::Option *add_number_option(CLI::App &cmd, const std::string &names, T &dest,
                               const std::string &help, lower_bound b,
                               T most = std::numeric_limits<T>::max()) {
  const std::string name = long_name(names);
  return cmd
      .add_option_function<std::string>(
          names,
          [&dest, name, b, most](const std::string &text) {
            dest = parse_number<T>(name, text, b, most);
          },
          help)
      ->type_name(std::is_integral_v<T> ? "INT" : "NUM")
      ->default_str(fmt::format("{}", dest));
}

// An option that takes one of `choices` (the first is the default),
// handing it to `take` and refusing anything else with a usage error that
// lists them.
CLI::Option *add_choice_option(
    CLI::App &cmd, const std::string &name,
    const std::vector<std::string> &choices, const std::string &help,
    const std::function<void(const std::string &)> &take);

// --seed: a whole number from 0 to 2^64 - 1, read by the tool itself so
// that a sign or an out-of-range value is a usage error, not clamped.
CLI::Option *add_seed_option(CLI::App &cmd, std::uint64_t &seed,
                             const std::string &help);

// Validates the model given on the command line; a usage error names the
// option ("--sens: sens1 = 1.2 is not a probability in [0, 1]").
void check_model(const host::model &m, bool with_cellp);

// Accuracy by stage and pool size. --sens and --spec take T1,T2 for every
// test not named otherwise, and STAGE=T1,T2 for the tests of one stage:
// `pool` the first pooled stage (pools, master pools, an array's row and
// column pools) and, unless a deeper one is named, every later one;
// `pool2`, `pool3`, ... from that stage on; `individual` an individual's
// own tests. --dilution FILE gives every pooled test's accuracy by its
// size instead (host/data/accuracy.h).
struct stage_accuracy {
  // [0] --sens, [1] --spec: the values named, by stage (0: individual).
  std::array<std::map<int, std::array<double, 2>>, 2> named;
  std::array<bool, 2> plain{};  // T1,T2 given
  std::string dilution;         // --dilution FILE
  // Something beyond one accuracy for every test.
  bool given() const {
    return !named[0].empty() || !named[1].empty() || !dilution.empty();
  }
};

// --sens, --spec (two values each, "0.95,0.9" or "0.95 0.9") and, when
// with_cellp, --cellp (four values in cell order 00,10,01,11), all into m.
// `required` makes the options mandatory. With `stages`, --sens and --spec
// take the STAGE=T1,T2 form too, into it.
void add_model_options(CLI::App &cmd, host::model &m, bool with_cellp,
                       bool required, stage_accuracy *stages = nullptr);
// --dilution FILE into s.
void add_dilution_option(CLI::App &cmd, stage_accuracy &s);

// The accuracy of every test; m's sens and spec become the individual
// tests' (checked). Usage errors name the option and the stage without a
// value; the table's own errors are its reader's (io, input).
host::accuracy_model accuracy_model_of(host::model &m, const stage_accuracy &s);

// Refuses the stage forms and --dilution on a route that takes one
// accuracy for every test, naming it ("--method gibbs").
void refuse_stage_accuracy(const stage_accuracy &s, const std::string &route);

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
// The same with --extra-columns (error or ignore) into `read` and
// --max-pool-size into `check`.
void add_input_argument(CLI::App &cmd, std::string &path,
                        host::read_options &read, host::check_options &check);
void add_output_option(CLI::App &cmd, std::string &path,
                       const std::string &what = "Output CSV");
// An option naming a file, which refuses an empty name with a usage error
// that says what leaving the option out does (`left_out`, "to write no
// truth").
CLI::Option *add_file_option(CLI::App &cmd, const std::string &names,
                             std::string &path, const std::string &help,
                             const std::string &left_out);

// -n/--individuals and --pool-size of a simulated screening.
// --protocol (the rule the input's checks apply, and its layout) and
// --members (the long form's membership table).
void add_protocol_options(CLI::App &cmd, std::optional<host::protocol> &named,
                          std::string &members);

void add_simulation_options(CLI::App &cmd, std::int64_t &individuals,
                            int &pool_size);

// An output of a run beside -o: the option and its path, "" when the
// option was not given.
struct extra_output {
  const char *option;
  std::string path;
};

// Refuses, before anything is read or computed, an output that cannot be
// written (see host::check_outputs) or that is the same file as an input
// (every file the run reads; "" for one it does not) or as another output:
// an io_error, exit status 3. Two outputs to standard output ("-", or -o
// left out) would interleave: a usage error naming both.
void check_files(const std::vector<std::string> &inputs,
                 const std::string &output,
                 const std::vector<extra_output> &extras = {});

// Commits a run's output and, when there is one, its second file as one
// (host::commit_together): both new, or both as they were.
void commit_outputs(host::atomic_output &out,
                    std::optional<host::atomic_output> &also);

// A command's result on out's stream, for the caller to commit with any
// other output: with --json (`json`) the document, made only then, as JSON
// text on one line's end; else the table in words.
void write_result(host::atomic_output &out, bool json,
                  const std::function<nlohmann::ordered_json()> &document,
                  const std::function<std::string()> &table);

// A result's first line in words: "pairgibbs COMMAND: N individuals in P
// pools (INPUT)".
std::string result_heading(const std::string &command, std::int64_t nind,
                           std::size_t pools, const std::string &input);

// A result's JSON after the "command" and "input" keys that every
// command's document opens with.
nlohmann::ordered_json command_json(const std::string &command,
                                    const std::string &input,
                                    const nlohmann::ordered_json &result);

// Loads the samplers honouring --libdir.
host::samplers load_samplers(const common_options &common);

// A progress line on stderr unless --quiet or stderr is not a terminal.
std::unique_ptr<host::progress> make_progress(const common_options &common,
                                              const std::string &label,
                                              std::int64_t total);

// make_progress for the toolkit's entry points.
host::progress_factory progress_lines(const common_options &common);

// Options of the Gibbs route given on the exact route, where they would do
// nothing: a usage error naming the first one ("--chains applies to
// --method gibbs only").
void refuse_gibbs_options(const CLI::App &cmd, const std::string &method,
                          const std::vector<std::string> &names);

// Prints to stderr unless --quiet.
void note(const common_options &common, const std::string &text);

}  // namespace pairgibbs::tool

#endif
