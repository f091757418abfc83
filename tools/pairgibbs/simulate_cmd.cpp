// pairgibbs simulate: a screening CSV drawn from a known model.
#include <fmt/format.h>

#include <charconv>
#include <optional>

#include "commands.h"
#include "host/data/csv_writer.h"
#include "host/data/output.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate.h"
#include "host/data/simulate_protocol.h"

namespace pairgibbs::tool {

namespace {
// Draws a screening from a model with a given seed and writes it as CSV, with the true status
// pairs in a second file on request. The command's callback first settles by_stage, which both
// routes may read, and refuses options that do not belong to the chosen protocol. It then sends
// hierarchical and array to run_protocol and two-stage to run, which draws from fixed cell
// probabilities or, through simulate_with_covariates, from a regression model. Either route holds
// the whole simulation in memory, writes its files, commits them together and then reports the
// counts.
struct simulate_args {
  // The last four are the probabilities of cells 00, 10, 01 and 11, and they add up to 1: 0.85 +
  // 0.07 + 0.05 + 0.03.
  host::model m{{0.95, 0.92}, {0.98, 0.97}, {0.85, 0.07, 0.05, 0.03}};
  std::int64_t individuals = 5000;
  int pool_size = 5;
  std::uint64_t seed = 1;
  std::string output;
  std::string truth;
  simulation_covariates covariates;
  std::string protocol = "two-stage";
  // Master pools of 16, split into groups of 4 and then into individuals.
  std::vector<int> pool_sizes{16, 4, 1};
  int rows = 8, cols = 8;
  stage_accuracy stages;
  host::accuracy_model by_stage;  // settled by the callback
};

// The truth beside data of another layout: id, its first group, cell.
template <typename Rows, typename Group>
void write_protocol_truth(std::ostream &out, const Rows &rows,
                          const std::vector<int> &cells, Group group) {
  host::csv_writer w(out);
  w.raw("id,pool,cell,stat1,stat2\n");
  // cells and rows are parallel: entry i of both is the same individual, and rows must be at least
  // as long as cells.
  for (std::size_t i = 0; i < cells.size(); ++i) {
    w.field(rows[i].id);
    w.put(',');
    w.field(group(rows[i]));
    // The s keeps a cell such as 00 from being read as a number, as in write_truth.
    w.raw(",s");
    w.raw(host::cell_names[cells[i]]);
    w.put(',');
    // Bit 0 of the cell index is trait 1 and bit 1 is trait 2. Index 1 is cell 10 and gives 1,0;
    // index 2 is cell 01 and gives 0,1.
    w.integer(cells[i] & 1);
    w.put(',');
    w.integer(cells[i] >> 1);
    w.end_row();
  }
  w.finish();
}

// simulate --protocol hierarchical or array: the new layouts, each test
// with its accuracy by stage and pool size.
void run_protocol(const simulate_args &a, const common_options &common) {
  check_model(a.m, true);
  // Both names may be empty, as neither the dilution file nor the truth has to be given.
  check_files({a.stages.dilution}, a.output, {{"--truth", a.truth}});
  const host::accuracy_model &acc = a.by_stage;
  host::atomic_output out(a.output);
  std::optional<host::atomic_output> truth;
  if (!a.truth.empty()) truth.emplace(a.truth);
  std::string what;
  // The callback keeps two-stage away from here and the option offers three choices, so the else
  // branch is the array layout.
  if (a.protocol == "hierarchical") {
    const host::hierarchical_simulation sim = host::simulate_hierarchical(
        acc, a.m.cellp, a.individuals, a.pool_sizes, a.seed);
    host::write_hierarchical(out.stream(), sim.rows, sim.stages);
    if (truth)
      write_protocol_truth(
          truth->stream(), sim.rows, sim.cell,
          [](const host::hierarchical_row &r) -> const std::string & {
            // The explicit return type makes this a reference into the row; a deduced one would
            // copy the string for each individual.
            return r.group[0];
          });
    std::string sizes;
    // Joins the sizes for the report: 16, 4 and 1 become "16,4,1".
    for (int k : a.pool_sizes)
      sizes += (sizes.empty() ? "" : ",") + std::to_string(k);
    std::int64_t tested = 0;
    // The comparison adds 1 for each individual with a result of their own; a negative own counts
    // as not tested individually.
    for (const auto &r : sim.rows) tested += r.own >= 0;
    what = fmt::format(
        "{} individuals in a hierarchy of {}, {} tested individually",
        sim.rows.size(), sizes, tested);
  } else {
    const host::array_simulation sim = host::simulate_array(
        acc, a.m.cellp, a.individuals, a.rows, a.cols, a.seed);
    host::write_array(out.stream(), sim.rows);
    if (truth)
      write_protocol_truth(truth->stream(), sim.rows, sim.cell,
                           [](const host::array_row &r) -> const std::string & {
                             return r.array;
                           });
    std::int64_t tested = 0;
    for (const auto &r : sim.rows) tested += r.own >= 0;
    what =
        fmt::format("{} individuals in arrays of {}x{}, {} tested individually",
                    sim.rows.size(), a.rows, a.cols, tested);
  }
  commit_outputs(out, truth);
  note(common, "simulate: " + what);
}

void write_truth(std::ostream &out, const host::simulation &sim) {
  host::csv_writer w(out);
  w.raw("id,pool,cell,stat1,stat2\n");
  // Entry i of sim.cell belongs to row i of sim.data, so neither may be reordered without the
  // other.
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

// individuals_given says whether --individuals was typed. The value alone cannot tell, since 5000
// may be the default or a request, and with covariates the count may come from a file or from the
// cluster sizes instead.
void run(const simulate_args &a, const common_options &common,
         bool individuals_given) {
  const bool covariates = a.covariates.wanted();
  // With covariates each individual's cells come from the coefficients, so the flag that goes with
  // --cellp is off.
  check_model(a.m, !covariates);
  check_files({a.covariates.file, a.stages.dilution}, a.output,
              {{"--truth", a.truth}});
  // The covariate route takes the plain model a.m, which suffices because the callback refuses
  // accuracies by stage there. The other draws with by_stage.
  const host::simulation sim =
      covariates
          ? simulate_with_covariates(a.m, a.individuals, individuals_given,
                                     a.pool_size, a.seed, a.covariates)
          : host::simulate(a.by_stage, a.m.cellp, a.individuals, a.pool_size,
                           a.seed);
  // Both files are written in full before either replaces anything.
  host::atomic_output out(a.output);
  std::optional<host::atomic_output> truth;
  if (!a.truth.empty()) truth.emplace(a.truth);
  host::write_screening(out.stream(), sim.data);
  if (truth) write_truth(truth->stream(), sim);
  commit_outputs(out, truth);
  std::int64_t retested = 0;
  for (const auto &r : sim.data.rows) retested += r.retested() ? 1 : 0;
  // Counts the rows drawn and not a.individuals, which can differ when a covariate file or cluster
  // sizes set the number.
  note(common,
       fmt::format(
           "simulate: {} individuals in pools of {}, {} retested individually",
           sim.data.rows.size(), a.pool_size, retested));
}
}  // namespace

void add_simulate_command(CLI::App &app, const common_options &common) {
  // Shared with the lambdas below, which run after this function has returned; the options also
  // refer to its members.
  auto args = std::make_shared<simulate_args>();
  // clang-format off
  CLI::App *cmd = app.add_subcommand(
      "simulate",
      "Write a screening CSV drawn from a model: true status pairs from --cellp, pools of --pool-size tested once per trait, members of pools positive for either trait tested on their own, every test erring with --sens and --spec");
  // clang-format on
  add_output_option(*cmd, args->output);
  add_simulation_options(*cmd, args->individuals, args->pool_size);
  add_model_options(*cmd, args->m, true, false, &args->stages);
  add_dilution_option(*cmd, args->stages);
  add_seed_option(*cmd, args->seed, "Seed of the random numbers");
  add_file_option(*cmd, "--truth", args->truth,
                  "Also write each individual's true status pair to this CSV",
                  "to write no truth");
  add_simulation_covariate_options(*cmd, args->covariates);
  // clang-format off
  add_choice_option(
      *cmd, "--protocol", {"two-stage", "hierarchical", "array"},
      "two-stage: pools of --pool-size, then the members of positive pools; hierarchical: master pools split by --pool-sizes; array: arrays of --array places",
      [args](const std::string &v) { args->protocol = v; });
  cmd->add_option_function<std::string>(
         "--pool-sizes",
         [args](const std::string &v) {
           std::vector<int> sizes;
           std::size_t at = 0;
           // The <= lets an empty last item be seen. "16,4,1" starts items at 0, 3 and 5 and ends
           // with at = 7, while "16,4," reaches at = 5, the length, finds no digits there and is
           // refused.
           while (at <= v.size()) {
             // When no comma is left, find gives npos, and the minimum turns that into the end of
             // the text.
             const std::size_t comma = std::min(v.find(',', at), v.size());
             int k = 0;
             const auto [stop, ec] = std::from_chars(v.data() + at, v.data() + comma, k);
             // Parsing must use up the whole item, so "4x" is refused, as are numbers too large
             // for an int and those below 1.
             if (ec != std::errc() || stop != v.data() + comma || k < 1)
               throw usage_error(fmt::format("--pool-sizes: \"{}\" is no list of group sizes, as 16,4,1", v));
             sizes.push_back(k);
             at = comma + 1;
           }
           // Assigned only after every item has passed, so the default is never half replaced.
           args->pool_sizes = sizes;
         },
         "With --protocol hierarchical: the group sizes from the master pool down to 1 (individuals), as 16,4,1 (the default)")
      ->type_name("N,N,...,1");
  cmd->add_option_function<std::string>(
         "--array",
         [args](const std::string &v) {
           const std::size_t x = v.find('x');
           int r = 0, c = 0;
           // The npos test comes first because the pointers after it need a real x. r and c start
           // at 0 and from_chars leaves them so when it finds no number or one too large, so "x8"
           // fails at r >= 1 though its pointer test holds.
           const bool ok = x != std::string::npos &&
                           std::from_chars(v.data(), v.data() + x, r).ptr == v.data() + x &&
                           std::from_chars(v.data() + x + 1, v.data() + v.size(), c).ptr == v.data() + v.size() &&
                           r >= 1 && c >= 1;
           if (!ok) throw usage_error(fmt::format("--array: \"{}\" is no array shape, as 8x8", v));
           args->rows = r;
           args->cols = c;
         },
         "With --protocol array: rows x columns of each array, as 8x8 (the default)")
      ->type_name("RxC");
  // clang-format on
  cmd->callback([args, cmd, &common] {
    // simulate_with_covariates takes one plain model, with no place for accuracies that vary by
    // stage.
    if (args->covariates.wanted())
      refuse_stage_accuracy(args->stages, "covariates");
    // Must come before either route is entered, since both run_protocol and run read by_stage.
    args->by_stage = accuracy_model_of(args->m, args->stages);
    if (args->protocol != "two-stage") {
      // Looks at what was typed, because fields such as pool_size hold defaults that cannot show
      // whether the user set them.
      for (const char *o :
           {"--pool-size", "--standard-covariates", "--covariates-file",
            "--beta10", "--beta01", "--beta11", "--cluster-sizes", "--sigma"})
        if (cmd->count(o) > 0)
          throw usage_error(fmt::format("{} does not apply with --protocol {}",
                                        o, args->protocol));
      if (cmd->count("--pool-sizes") > 0 && args->protocol != "hierarchical")
        throw usage_error("--pool-sizes applies with --protocol hierarchical");
      if (cmd->count("--array") > 0 && args->protocol != "array")
        throw usage_error("--array applies with --protocol array");
      return run_protocol(*args, common);
    }
    if (cmd->count("--pool-sizes") + cmd->count("--array") > 0)
      throw usage_error(
          "--pool-sizes and --array apply with --protocol hierarchical and "
          "array");
    // The default cell probabilities are always present in m, so only the count can reveal a
    // --cellp that would go unused.
    if (args->covariates.wanted() && cmd->count("--cellp") > 0)
      throw usage_error(
          "--cellp does not apply with covariates: each individual's cells "
          "come from --beta10, --beta01 and --beta11");
    run(*args, common, cmd->count("--individuals") > 0);
  });
}

}  // namespace pairgibbs::tool
