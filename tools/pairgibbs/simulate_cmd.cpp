// pairgibbs simulate: a screening CSV drawn from a known model.
#include <fmt/format.h>

#include <optional>

#include "commands.h"
#include "host/data/csv_writer.h"
#include "host/data/output.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate.h"

namespace pairgibbs::tool {

namespace {
struct simulate_args {
  host::model m{{0.95, 0.92}, {0.98, 0.97}, {0.85, 0.07, 0.05, 0.03}};
  std::int64_t individuals = 5000;
  int pool_size = 5;
  std::uint64_t seed = 1;
  std::string output;
  std::string truth;
  simulation_covariates covariates;
};

void write_truth(std::ostream &out, const host::simulation &sim) {
  host::csv_writer w(out);
  w.raw("id,pool,cell,stat1,stat2\n");
  for (std::size_t i = 0; i < sim.cell.size(); ++i) {
    const auto &r = sim.data.rows[i];
    const int c = sim.cell[i];
    w.field(r.id);
    w.put(',');
    w.field(r.pool);
    w.put(',');
    // "s00": text to R and pandas, which read "00" as the number 0.
    w.put('s');
    w.raw(host::cell_names[c]);
    w.put(',');
    w.integer(c & 1);
    w.put(',');
    w.integer(c >> 1);
    w.end_row();
  }
  w.finish();
}

void run(const simulate_args &a, const common_options &common,
         bool individuals_given) {
  const bool covariates = a.covariates.wanted();
  check_model(a.m, !covariates);
  check_files({a.covariates.file}, a.output, {{"--truth", a.truth}});
  const host::simulation sim =
      covariates
          ? simulate_with_covariates(a.m, a.individuals, individuals_given,
                                     a.pool_size, a.seed, a.covariates)
          : host::simulate(a.m, a.individuals, a.pool_size, a.seed);
  // Both files are written in full before either replaces anything.
  host::atomic_output out(a.output);
  std::optional<host::atomic_output> truth;
  if (!a.truth.empty()) truth.emplace(a.truth);
  host::write_screening(out.stream(), sim.data);
  if (truth) write_truth(truth->stream(), sim);
  commit_outputs(out, truth);
  std::int64_t retested = 0;
  for (const auto &r : sim.data.rows) retested += r.retested() ? 1 : 0;
  note(common,
       fmt::format(
           "simulate: {} individuals in pools of {}, {} retested individually",
           sim.data.rows.size(), a.pool_size, retested));
}
}  // namespace

void add_simulate_command(CLI::App &app, const common_options &common) {
  auto args = std::make_shared<simulate_args>();
  // clang-format off
  CLI::App *cmd = app.add_subcommand(
      "simulate",
      "Write a screening CSV drawn from a model: true status pairs from --cellp, pools of --pool-size tested once per trait, members of pools positive for either trait tested on their own, every test erring with --sens and --spec");
  // clang-format on
  add_output_option(*cmd, args->output);
  add_simulation_options(*cmd, args->individuals, args->pool_size);
  add_model_options(*cmd, args->m, true, false);
  add_seed_option(*cmd, args->seed, "Seed of the random numbers");
  add_file_option(*cmd, "--truth", args->truth,
                  "Also write each individual's true status pair to this CSV",
                  "to write no truth");
  add_simulation_covariate_options(*cmd, args->covariates);
  cmd->callback([args, cmd, &common] {
    if (args->covariates.wanted() && cmd->count("--cellp") > 0)
      throw usage_error(
          "--cellp does not apply with covariates: each individual's cells "
          "come from --beta10, --beta01 and --beta11");
    run(*args, common, cmd->count("--individuals") > 0);
  });
}

}  // namespace pairgibbs::tool
