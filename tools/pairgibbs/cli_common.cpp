#include <fmt/format.h>

#include <cctype>
#include <cstdio>

#include "commands.h"
#include "host/error.h"

namespace pairgibbs::tool {

namespace {
// Option names for the model's messages: "--sens" for sens1 and sens2.
// Shows the values in dest as the default unless the option is required or
// show_default is off.
template <std::size_t N>
CLI::Option *add_values(CLI::App &cmd, const std::string &name,
                        std::array<double, N> &dest, const std::string &help,
                        bool required, bool show_default = true) {
  std::string shown;
  for (std::size_t k = 0; k < N; ++k)
    shown += (k ? "," : "") + fmt::format("{}", dest[k]);
  auto *opt = cmd.add_option_function<std::vector<double>>(
                     name,
                     [&dest](const std::vector<double> &v) {
                       for (std::size_t k = 0; k < N; ++k) dest[k] = v[k];
                     },
                     help)
                  ->expected(static_cast<int>(N))
                  ->delimiter(',')
                  ->type_name(N == 2 ? "T1,T2" : "P00,P10,P01,P11");
  if (required)
    opt->required();
  else if (show_default)
    opt->default_str(shown);
  return opt;
}
}  // namespace

void add_model_options(CLI::App &cmd, host::model &m, bool with_cellp,
                       bool required) {
  add_values(cmd, "--sens", m.sens,
             "Sensitivity of the assay for trait 1 and trait 2: P(positive | "
             "truly positive)",
             required);
  add_values(cmd, "--spec", m.spec,
             "Specificity of the assay for trait 1 and trait 2: P(negative | "
             "truly negative)",
             required);
  if (with_cellp)
    add_values(cmd, "--cellp", m.cellp,
               "Probabilities of the status pairs 00, 10, 01, 11 (trait 1 "
               "first); they sum to 1",
               required);
}

void check_model(const host::model &m, bool with_cellp) {
  try {
    if (with_cellp)
      host::check(m, "");
    else
      host::check_accuracy(m, "");
  } catch (const host::input_error &e) {
    std::string option = e.field();
    while (!option.empty() &&
           std::isdigit(static_cast<unsigned char>(option.back())))
      option.pop_back();
    throw host::input_error({"--" + option, 0, "", ""}, e.field(), e.what());
  }
}

CLI::Option *add_cellp_option(CLI::App &cmd, std::array<double, 4> &cellp,
                              const std::string &help) {
  return add_values(cmd, "--cellp", cellp, help, false, false);
}

void add_chain_options(CLI::App &cmd, host::chain_options &o) {
  add_number_option(cmd, "--sweeps", o.sweeps,
                    "Sweeps per chain, burn-in included", CLI::PositiveNumber);
  add_number_option(cmd, "--burn", o.burn,
                    "Leading sweeps of each chain that are not counted",
                    CLI::NonNegativeNumber);
  add_parallel_options(cmd, o.chains, o.threads, o.seed,
                       "Independent chains; their spread gives the "
                       "Monte-Carlo standard errors");
}

void add_parallel_options(CLI::App &cmd, int &chains, int &threads,
                          std::uint64_t &seed, const std::string &chains_help) {
  add_number_option(cmd, "--chains", chains, chains_help, CLI::PositiveNumber);
  add_number_option(cmd, "--threads", threads,
                    "Threads running the chains (0: one per chain, up to the "
                    "cores); results do not depend on it",
                    CLI::NonNegativeNumber);
  cmd.add_option("--seed", seed,
                 "Seed of the random numbers; chain c uses stream c")
      ->capture_default_str();
}

void add_input_argument(CLI::App &cmd, std::string &path) {
  cmd.add_option("input", path, "Screening CSV ('-' for standard input)")
      ->required()
      ->type_name("FILE");
}

void add_input_argument(CLI::App &cmd, std::string &path,
                        host::read_options &read) {
  add_input_argument(cmd, path);
  cmd.add_option_function<std::string>(
         "--extra-columns",
         [&read](const std::string &v) {
           read.ignore_extra_columns = v == "ignore";
         },
         "Columns of the input other than the six: 'error' (so that a "
         "misspelt column is caught) or 'ignore'")
      ->check(CLI::IsMember({"error", "ignore"}))
      ->default_str("error")
      ->type_name("WHAT");
}

void add_output_option(CLI::App &cmd, std::string &path,
                       const std::string &what) {
  cmd.add_option("-o,--output", path, what + " (default: standard output)")
      ->type_name("FILE");
}

void add_simulation_options(CLI::App &cmd, std::int64_t &individuals,
                            int &pool_size) {
  add_number_option(cmd, "-n,--individuals", individuals,
                    "Number of individuals", CLI::PositiveNumber);
  add_number_option(cmd, "--pool-size", pool_size,
                    "Individuals per pool (the last pool may be smaller)",
                    CLI::PositiveNumber);
}

host::samplers load_samplers(const common_options &common) {
  return host::samplers::load(common.libdir);
}

std::unique_ptr<host::progress> make_progress(const common_options &common,
                                              const std::string &label,
                                              std::int64_t total) {
  return std::make_unique<host::progress>(label, total,
                                          host::progress::wanted(common.quiet));
}

host::progress_factory progress_lines(const common_options &common) {
  return [&common](const std::string &label, std::int64_t total) {
    return make_progress(common, label, total);
  };
}

void note(const common_options &common, const std::string &text) {
  if (common.quiet) return;
  std::fputs(text.c_str(), stderr);
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

}  // namespace pairgibbs::tool
