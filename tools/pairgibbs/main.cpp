// pairgibbs - posterior probabilities and prevalence estimates for two-trait,
// two-stage pooled screening with error-prone tests.
#include <fmt/format.h>

#include <cstdio>
#include <exception>

#include "commands.h"

int main(int argc, char **argv) {
  using namespace pairgibbs::tool;
  CLI::App app{
      "Two-trait, two-stage pooled screening with error-prone tests: simulate "
      "data, "
      "posterior probabilities of each individual's status pair, and "
      "prevalence estimates "
      "with standard errors.",
      "pairgibbs"};
  app.require_subcommand(1);
  app.fallthrough();  // --quiet and --libdir also after the subcommand
  app.set_version_flag("--version", std::string("pairgibbs ") + pairgibbs::host::version);

  common_options common;
  app.add_flag("-q,--quiet", common.quiet,
               "No progress line and no summary on stderr");
  app.add_option(
         "--libdir", common.libdir,
         "Directories (':'-separated) holding libpairtally.so.0 and "
         "libpairscore.so.0; "
         "default: $PAIRGIBBS_LIBDIR, else beside the tool, ../lib, the system")
      ->type_name("DIR");

  add_simulate_command(app, common);
  add_posterior_command(app, common);
  add_estimate_commands(app, common);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError &e) {
    return app.exit(e);
  } catch (const std::exception &e) {
    std::fflush(stdout);
    fmt::print(stderr, "pairgibbs: {}\n", e.what());
    return 1;
  }
  return 0;
}
