// The pairgibbs tool's subcommands assembled, its command line parsed and
// its errors turned into exit statuses (tool_main.cpp has main()).
#include <fmt/format.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <optional>

#include "commands.h"
#include "host/data/output.h"
#include "host/util/errors.h"
#include "host/util/memory.h"

namespace {

using namespace pairgibbs;

// Gives every failure that run_tool reports itself its status, so the numbers come from the error
// class rather than from literals at each return.
int exit_status(host::error_kind k) { return host::class_of(k).exit_status; }

// clang-format off
const char exit_status_help[] =
    "Exit status: 0 on success; 1 for bad input data, or data impossible under the model; 2 for a usage error (an unknown subcommand or option, or a bad option value, model parameters such as --sens included); 3 for a file that cannot be read or written, or sampler libraries that cannot be loaded; 4 for too little memory; 5 for an internal error (a bug in pairgibbs).";
// clang-format on

int fail(int status, const std::string &message) {
  // Pushes out whatever is still buffered for stdout first, so the message comes after it when
  // both streams go to the same place.
  std::fflush(stdout);
  fmt::print(stderr, "pairgibbs: {}\n", message);
  return status;
}

// CLI11 would call an unknown word a missing subcommand; name it instead,
// with the subcommands there are.
std::optional<std::string> unknown_subcommand(CLI::App &app, int argc,
                                              char **argv) {
  // Looks for the first bare word: a known subcommand ends the scan with nothing to report, an
  // unknown one is named. For "pairgibbs -q postrior", -q is skipped and postrior is reported.
  for (int k = 1; k < argc; ++k) {
    const std::string arg = argv[k];
    if (arg == "--") return std::nullopt;
    // Skips the directory too, or it would be taken for the subcommand. The one-word form
    // --libdir=DIR needs no such step, as it starts with a dash and is passed over below.
    if (arg == "--libdir") {  // the top level's one option with a value
      ++k;
      continue;
    }
    if (arg.empty() || arg[0] == '-') continue;
    std::string names;
    // The empty filter lists every registered subcommand; without an argument CLI11 returns just
    // those parsed, and nothing has been parsed yet.
    for (const CLI::App *sub : app.get_subcommands({})) {
      if (sub->check_name(arg)) return std::nullopt;
      names += (names.empty() ? "" : ", ") + sub->get_name();
    }
    return fmt::format("unknown subcommand \"{}\"; the subcommands are: {}",
                       arg, names);
  }
  // No bare word at all, as with --help alone or an empty command line, is left to CLI11's own
  // parse.
  return std::nullopt;
}

}  // namespace

int pairgibbs::tool::run_tool(int argc, char **argv) {
  // clang-format off
  CLI::App app{
      "Two-trait pooled screening with error-prone tests: simulate screenings; each individual's posterior probabilities of the four status pairs; the prevalences (and accuracies not known) with standard errors and intervals, exactly, by Monte-Carlo EM or Bayesian; regression of the status pair on covariates; and the choice of a pool size or protocol before there are data.",
      "pairgibbs"};
  // clang-format on
  use_help_format(app);
  app.require_subcommand(1);
  app.fallthrough();  // --quiet and --libdir also after the subcommand
  app.set_version_flag("--version",
                       std::string("pairgibbs ") + pairgibbs::host::version);
  app.footer(exit_status_help);

  // Filled during the parse and handed to the subcommands by reference, so it has to live until
  // app.parse returns.
  common_options common;
  app.add_flag("-q,--quiet", common.quiet,
               "No progress line and no summary on stderr");
  // clang-format off
  app.add_option(
         "--libdir", common.libdir,
         fmt::format(
             "Directories (':'-separated) holding libpairtally.so.{0} and libpairscore.so.{0}; default: $PAIRGIBBS_LIBDIR, else beside the tool, ../lib, the system",
             pairgibbs::host::soversion))
      ->type_name("DIR");
  // clang-format on

  add_simulate_command(app, common);
  add_posterior_command(app, common);
  add_estimate_commands(app, common);
  add_regress_command(app, common);
  add_design_command(app);

  // Both scans need the subcommands and options registered above, and must precede the parse,
  // which already runs the chosen command.
  if (const auto unknown = unknown_subcommand(app, argc, argv))
    return fail(exit_status(host::error_kind::usage), *unknown);
  if (const auto twice = repeated_option(app, argc, argv))
    return fail(exit_status(host::error_kind::usage), *twice);
  // The commands run as callbacks inside parse, so this one try block covers their failures as
  // well as bad command lines. ParseError derives from std::exception and has to be caught first.
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    // --help and --version are "errors" with status 0.
    if (e.get_exit_code() == 0) return app.exit(e);
    return fail(exit_status(host::error_kind::usage),
                parse_error_message(app, e));
  } catch (const std::exception &e) {
    return fail(exit_status(host::kind_of(e)), host::message_of(e));
  }
  return 0;
}
