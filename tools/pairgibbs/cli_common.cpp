/*
 * Registers the options that the subcommands share, reads their text into the callers' variables,
 * and supplies the common checks, output and progress helpers. The callbacks keep references to
 * the destinations they were given and run while CLI11 parses, so those objects must outlive the
 * parse. Accuracies by stage take two steps: the callbacks of --sens, --spec and --dilution fill a
 * host::model and a stage_accuracy, and accuracy_model_of() merges these once parsing is done. A
 * value that a callback refuses is reported with its option's name.
 */
#include <fmt/format.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <memory>

#include "commands.h"
#include "host/data/output.h"
#include "host/data/screening_csv.h"
#include "host/gibbs/chain.h"
#include "host/report/json_text.h"
#include "host/util/errors.h"
#include "host/util/memory.h"

namespace pairgibbs::tool {

namespace {
// Option names for the model's messages: "--sens" for sens1 and sens2.
// Shows the values in dest as the default unless the option is required or
// show_default is off.
template <std::size_t N>
CLI::Option *add_values(CLI::App &cmd, const std::string &name,
                        std::array<double, N> &dest, const std::string &help,
                        bool required, bool show_default = true) {
  // The default's text is fixed here, at registration, from what dest holds now; a value put into
  // dest later would not show in the help.
  std::string shown;
  for (std::size_t k = 0; k < N; ++k)
    shown += (k ? "," : "") + fmt::format("{}", dest[k]);
  // Both are string literals, so the callback can keep the bare pointer after this function has
  // returned.
  const char *type = N == 2 ? "T1,T2" : "P00,P10,P01,P11";
  // Read here, not by the parser: NaN and infinity are read too, for
  // check_model() to name; text that is no number at all is refused.
  auto *opt =
      cmd.add_option_function<std::vector<std::string>>(
             name,
             [&dest, name, type](const std::vector<std::string> &v) {
               // expected(N) below makes the parser hand over N words, so v[k] is in range.
               // Numbers go straight into dest: when the second word is bad, the first has already
               // replaced its default, and the throw is what keeps that half-read pair from being
               // used.
               for (std::size_t k = 0; k < N; ++k) {
                 const char *end = v[k].data() + v[k].size();
                 const auto [stop, ec] =
                     std::from_chars(v[k].data(), end, dest[k]);
                 // clang-format off
                 if (N == 2 && v[k].find('=') != std::string::npos)
                   throw usage_error(fmt::format("{}: \"{}\": this command takes one accuracy for every test; give {} numbers as {}", name, v[k], N, type));
                 // Comes after the test for '=', because "pool=0.95" fails here as well and would
                 // get the less helpful message. from_chars stops at the first character it cannot
                 // use, so "0.9x" leaves stop short of end; a number beyond double's range, such
                 // as 1e999, sets ec. Both are refused.
                 if (ec != std::errc() || stop != end)
                   throw usage_error(fmt::format("{}: \"{}\" is not a number; give {} numbers as {}", name, v[k], N, type));
                 // clang-format on
               }
             },
             help)
          ->expected(static_cast<int>(N))
          ->delimiter(',')
          ->type_name(type);
  if (required)
    opt->required();
  else if (show_default)
    opt->default_str(shown);
  return opt;
}
}  // namespace

namespace {

// "individual" 0, "pool" 1, "pool2" 2, ...; -1 for another word.
int stage_named(const std::string &word) {
  if (word == "individual") return 0;
  if (word == "pool") return 1;
  int s = 0;
  const char *end = word.data() + word.size();
  // The number must run to the end of the word and be at least 2, so "pool1", "pool-3" and
  // "pool2x" are all unknown; the first pooled stage has the one name "pool". When the digits
  // overflow an int, from_chars still reaches the end but leaves s at 0, which s >= 2 then
  // refuses.
  if (word.size() > 4 && word.compare(0, 4, "pool") == 0 &&
      std::from_chars(word.data() + 4, end, s).ptr == end && s >= 2)
    return s;
  return -1;
}

// The inverse of stage_named(), so that messages name a stage by the word the user would type: 0
// gives "individual", 1 "pool", 3 "pool3".
std::string stage_word(int stage) {
  if (stage == 0) return "individual";
  return stage == 1 ? "pool" : fmt::format("pool{}", stage);
}

// Registers --sens and --spec in the form that may be repeated. TakeAll gathers the words of every
// occurrence into one list, which the callback walks in pairs: a pair without a stage goes into m
// and sets s.plain, a pair with one goes into s.named under its stage number. Nothing is combined
// here, since the pairs may come in any order; accuracy_model_of() does that afterwards. Index k
// is 0 for --sens and 1 for --spec throughout.
void add_stage_values(CLI::App &cmd, host::model &m, stage_accuracy &s,
                      bool required) {
  // clang-format off
  const char *const help[2] = {
      "Sensitivity for trait 1 and trait 2, P(positive | truly positive): T1,T2 for every test, or STAGE=T1,T2 for one stage's tests (pool, pool2, ..., individual), the option given once per stage",
      "Specificity for trait 1 and trait 2, P(negative | truly negative): T1,T2 for every test, or STAGE=T1,T2 for one stage's tests (pool, pool2, ..., individual), the option given once per stage"};
  // clang-format on
  for (int k = 0; k < 2; ++k) {
    const std::string name = k == 0 ? "--sens" : "--spec";
    std::array<double, 2> &dest = k == 0 ? m.sens : m.spec;
    const std::string shown = fmt::format("{},{}", dest[0], dest[1]);
    auto *opt =
        cmd.add_option_function<std::vector<std::string>>(
               name,
               [&dest, &s, k, name](const std::vector<std::string> &v) {
                 // The callback receives the whole list at once, so it starts from an empty
                 // record; pairs kept from an earlier call would be taken for duplicates.
                 s.named[k].clear();
                 s.plain[k] = false;
                 if (v.size() % 2 != 0)
                   throw CLI::ArgumentMismatch(name + ": an odd count");
                 for (std::size_t at = 0; at + 1 < v.size(); at += 2) {
                   std::string first = v[at];
                   int stage = -1;
                   const auto eq = first.find('=');
                   // clang-format off
                   if (eq != std::string::npos) {
                     // The comma has already split the words, so the stage is stuck to the first
                     // number only: "pool=0.95,0.9" arrives as "pool=0.95" and "0.9". Cutting at
                     // the '=' gives stage 1 and leaves "0.95" in first, to be read as a plain
                     // number below.
                     stage = stage_named(first.substr(0, eq));
                     if (stage < 0)
                       throw usage_error(fmt::format("{}: unknown stage \"{}\"; the stages are pool, pool2, pool3, ... and individual", name, first.substr(0, eq)));
                     first = first.substr(eq + 1);
                   }
                   // A '=' in the second word means that the pair before it was one value short:
                   // "pool=0.95 pool2=0.9" would otherwise be read as one pair, and the message
                   // would blame "pool2=0.9" for not being a number.
                   if (v[at + 1].find('=') != std::string::npos)
                     throw usage_error(fmt::format("{}: \"{}\" lacks its second value; each {} takes two, T1,T2 or STAGE=T1,T2", name, v[at], name));
                   // Both numbers are read into a local pair first, so the model or the map gets a
                   // complete pair or nothing.
                   std::array<double, 2> x{};
                   for (std::size_t t = 0; t < 2; ++t) {
                     const std::string &w = t == 0 ? first : v[at + 1];
                     const char *end = w.data() + w.size();
                     const auto [stop, ec] = std::from_chars(w.data(), end, x[t]);
                     if (ec != std::errc() || stop != end)
                       throw usage_error(fmt::format("{}: \"{}\" is not a number; give 2 numbers as T1,T2 (or STAGE=T1,T2)", name, w));
                   }
                   if (stage < 0) {
                     // stage is still -1 when the word had no '='. A second plain pair would
                     // silently replace the first, so it is refused, just as emplace() below
                     // refuses a stage that is already in the map.
                     if (s.plain[k])
                       throw usage_error(fmt::format("{} T1,T2 is given twice; name a stage for the others, as {} pool=T1,T2", name, name));
                     s.plain[k] = true;
                     dest = x;
                   } else if (!s.named[k].emplace(stage, x).second) {
                     throw usage_error(fmt::format("{} {}= is given twice", name, stage_word(stage)));
                   }
                   // clang-format on
                 }
               },
               help[k])
            ->expected(2)
            ->delimiter(',')
            ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
            ->type_name("T1,T2");
    if (required)
      opt->required();
    else
      opt->default_str(shown);
  }
}

}  // namespace

void add_model_options(CLI::App &cmd, host::model &m, bool with_cellp,
                       bool required, stage_accuracy *stages) {
  // clang-format off
  if (stages) {
    // With a stage_accuracy to fill, the two options take the STAGE= form; without one they go
    // through add_values(), which answers a '=' with a message that the command takes one accuracy
    // for every test.
    add_stage_values(cmd, m, *stages, required);
  } else {
    add_values(
        cmd, "--sens", m.sens,
        "Sensitivity of the assay for trait 1 and trait 2: P(positive | truly positive)",
        required);
    add_values(
        cmd, "--spec", m.spec,
        "Specificity of the assay for trait 1 and trait 2: P(negative | truly negative)",
        required);
  }
  if (with_cellp)
    add_values(
        cmd, "--cellp", m.cellp,
        "Probabilities of the status pairs 00, 10, 01, 11 (trait 1 first); they sum to 1",
        required);
  // clang-format on
}

void check_model(const host::model &m, bool with_cellp) {
  host::check_parameters(m, with_cellp, "--");
}

// Only the path is kept here. The table is read in accuracy_model_of(), so a file that is missing
// or malformed is reported there and not while parsing.
void add_dilution_option(CLI::App &cmd, stage_accuracy &s) {
  // clang-format off
  add_file_option(
      cmd, "--dilution", s.dilution,
      "CSV of the pooled tests' accuracy by pool size (columns size, sens1, sens2, spec1, spec2), as a validation study gives it: linearly interpolated between the sizes given, refused outside them; individual tests keep --sens and --spec",
      "to take --sens and --spec for pooled tests");
  // clang-format on
}

// Works in three steps: check the named values, settle the individual tests' accuracy in m, then
// fill a.pooled stage by stage, unless a dilution table takes the pooled tests' place. Call it
// after parsing, when m and s are filled. It overwrites m.sens and m.spec with the values given
// for individual, so m afterwards describes the individual tests alone.
host::accuracy_model accuracy_model_of(host::model &m,
                                       const stage_accuracy &s) {
  const char *const names[2] = {"--sens", "--spec"};
  // Copied before m changes, because the pooled stages fall back on T1,T2 and not on the
  // individual tests' values. With --sens 0.95,0.9 and --sens individual=0.99,0.98, m.sens becomes
  // 0.99,0.98 while plain[0] keeps 0.95,0.9 for the pools.
  const std::array<std::array<double, 2>, 2> plain = {m.sens, m.spec};
  // Given, or a default: a NaN given is check_model()'s to name.
  const auto set = [&](const std::array<double, 2> &v, int k) {
    // NaN in the model marks a value that has no default. A pair typed by the user counts as set
    // even when it holds NaN, so that the complaint is about the value and not about a missing
    // option.
    return s.plain[k] || (!std::isnan(v[0]) && !std::isnan(v[1]));
  };
  // clang-format off
  for (int k = 0; k < 2; ++k)
    for (const auto &[stage, v] : s.named[k])
      for (std::size_t t = 0; t < 2; ++t)
        if (!(v[t] >= 0.0 && v[t] <= 1.0))
          throw usage_error(fmt::format("{} {}=: {}{} = {} is not a probability in [0, 1]", names[k], stage_word(stage), names[k] + 2, t + 1, v[t]));
  // clang-format on
  std::array<int, 2> last{0, 0};
  // From here on, last[k] is the deepest pooled stage named for option k, or 0 when none is. The
  // map is ordered by stage, so its last key is the deepest; a map that holds only individual also
  // gives 0.
  bool individual_named = false;
  for (int k = 0; k < 2; ++k) {
    std::array<double, 2> &dest = k == 0 ? m.sens : m.spec;
    const auto own = s.named[k].find(0);
    if (own != s.named[k].end()) {
      dest = own->second;
      individual_named = true;
    }
    // clang-format off
    if (own == s.named[k].end() && !set(dest, k))
      throw usage_error(fmt::format("{}: the individual tests have no {}: give {} T1,T2 for every test, or {} individual=T1,T2", names[k], k == 0 ? "sensitivity" : "specificity", names[k], names[k]));
    // clang-format on
    if (!s.named[k].empty()) last[k] = std::max(0, s.named[k].rbegin()->first);
  }
  // Built only after the loop above, so that it picks up the values given for individual.
  host::accuracy_model a;
  a.individual.sens = m.sens;
  a.individual.spec = m.spec;
  if (!s.dilution.empty()) {
    // clang-format off
    for (int k = 0; k < 2; ++k)
      if (last[k] > 0)
        throw usage_error(fmt::format("{} {}=: with --dilution the table gives every pooled test's accuracy; name only the individual tests' ({} individual=T1,T2)", names[k], stage_word(last[k]), names[k]));
    // clang-format on
    a.dilution = host::read_dilution_table(s.dilution);
    // a.pooled stays empty on this path: the table covers the pooled tests, and a pooled stage
    // named beside it was refused just above.
    return a;
  }
  // Both options must cover the same stages, so the deeper one decides. With --sens pool=... and
  // --spec pool3=..., last is {1, 3} and three stages are filled.
  int stages = std::max(last[0], last[1]);
  // The individual tests named apart: every pooled test takes T1,T2.
  if (stages == 0 && individual_named) stages = 1;
  for (int stage = 1; stage <= stages; ++stage) {
    host::test_accuracy t;
    for (int k = 0; k < 2; ++k) {
      const auto &named = s.named[k];
      auto at = named.find(stage);
      // Past the deepest stage named, that stage's value carries on; a gap before it does not
      // borrow from its neighbours. In the example with last {1, 3}, sensitivity at stages 2 and 3
      // repeats that of pool, while specificity at stages 1 and 2 needs a plain T1,T2, or the run
      // is refused.
      if (at == named.end() && last[k] > 0 && stage > last[k])
        at = named.find(last[k]);
      std::array<double, 2> v{};
      if (at != named.end()) {
        v = at->second;
      } else if (set(plain[k], k)) {
        v = plain[k];
      } else {
        // clang-format off
        throw usage_error(fmt::format("{}: the {} tests have no {}: give {} {}=T1,T2, or {} T1,T2 for every stage not named", names[k], stage_word(stage), k == 0 ? "sensitivity" : "specificity", names[k], stage_word(stage), names[k]));
        // clang-format on
      }
      (k == 0 ? t.sens : t.spec) = v;
    }
    // Stages are added in order from 1, so the accuracy of stage s is at a.pooled[s - 1].
    a.pooled.push_back(t);
  }
  return a;
}

void refuse_stage_accuracy(const stage_accuracy &s, const std::string &route) {
  // clang-format off
  if (s.given())
    throw usage_error(fmt::format("{}: accuracies by stage (--sens STAGE=T1,T2, --spec STAGE=T1,T2) and --dilution are taken by the exact route with known accuracies so far; give one --sens T1,T2 and --spec T1,T2 for every test", route));
  // clang-format on
}

// Only input_error is turned into a usage error, keeping its text; any other exception passes
// through with its own class and exit status.
void check_usage(const std::function<void()> &checks) {
  try {
    checks();
  } catch (const host::input_error &e) {
    throw usage_error(e.what());
  }
}

// The callback is given the word only after it is found in the list. default_str() just shows the
// first choice in the help: when the option is left out, take is not called and its destination
// keeps what it held. choices must not be empty, since front() is read.
CLI::Option *add_choice_option(
    CLI::App &cmd, const std::string &name,
    const std::vector<std::string> &choices, const std::string &help,
    const std::function<void(const std::string &)> &take) {
  // Joins the choices for the message, with "or" before the last: "error or ignore", or
  // "two-stage, hierarchical, array, individual or any".
  std::string listed;
  for (std::size_t k = 0; k < choices.size(); ++k)
    listed += (k == 0                    ? ""
               : k + 1 == choices.size() ? " or "
                                         : ", ") +
              choices[k];
  return cmd
      .add_option_function<std::string>(
          name,
          [take, name, choices, listed](const std::string &v) {
            if (std::find(choices.begin(), choices.end(), v) == choices.end())
              throw usage_error(
                  fmt::format("{} must be {}, not \"{}\"", name, listed, v));
            take(v);
          },
          help)
      ->type_name("WORD")
      ->default_str(choices.front());
}

// Takes what follows the last comma, so the long name must come last in the list: "-o,--output"
// gives "--output". A name without a comma is returned whole.
std::string long_name(const std::string &names) {
  const auto comma = names.rfind(',');
  return comma == std::string::npos ? names : names.substr(comma + 1);
}

CLI::Option *add_seed_option(CLI::App &cmd, std::uint64_t &seed,
                             const std::string &help) {
  return cmd
      .add_option_function<std::string>(
          "--seed",
          [&seed](const std::string &text) {
            std::uint64_t v = 0;
            bool ok = !text.empty();
            for (char ch : text) {
              // As an unsigned number, a character below '0' wraps round to a huge value, so the
              // single test d > 9 catches signs and spaces as well as letters.
              const unsigned d = static_cast<unsigned char>(ch) - '0';
              // Tests for overflow before multiplying: v * 10 + d fits in 64 bits exactly when v
              // is at most (UINT64_MAX - d) / 10. UINT64_MAX ends in 5, so with v =
              // 1844674407370955161 a last digit of 5 is accepted, while for 6 the bound drops to
              // 1844674407370955160 and the text is refused.
              if (d > 9 || v > (UINT64_MAX - d) / 10) {
                ok = false;
                break;
              }
              v = v * 10 + d;
            }
            if (!ok)
              throw usage_error(fmt::format(
                  "--seed must be a whole number from 0 to {}, not \"{}\"",
                  UINT64_MAX, text));
            // Reached only when all the text was read, so a refused value leaves the seed as it
            // was.
            seed = v;
          },
          help)
      ->type_name("UINT")
      ->default_str(fmt::format("{}", seed));
}

void check_files(const std::vector<std::string> &inputs,
                 const std::string &output,
                 const std::vector<extra_output> &extras) {
  std::vector<std::string> read, written{output};
  for (const std::string &in : inputs)
    if (!in.empty()) read.push_back(in);
  // Where each goes to standard output, as the user would name it.
  std::vector<std::string> to_stdout;
  // An empty output path means standard output, whereas an empty path among the extras means that
  // the option was not given, and the loop below skips it. With -o left out and an extra path of
  // "-", to_stdout gets two entries and the run is refused.
  if (output.empty() || output == "-")
    to_stdout.push_back(output.empty() ? "--output (left out)" : "--output -");
  for (const extra_output &e : extras) {
    if (e.path.empty()) continue;
    written.push_back(e.path);
    if (e.path == "-") to_stdout.push_back(std::string(e.option) + " -");
  }
  // clang-format off
  if (to_stdout.size() > 1)
    throw usage_error(fmt::format("{} and {} both write to standard output, where they would interleave; give one of them a file name", to_stdout[0], to_stdout[1]));
  // clang-format on
  host::check_outputs(read, written);
}

void commit_outputs(host::atomic_output &out,
                    std::optional<host::atomic_output> &also) {
  if (also)
    host::commit_together({&out, &*also});
  else
    out.commit();
}

void write_result(host::atomic_output &out, bool json,
                  const std::function<nlohmann::ordered_json()> &document,
                  const std::function<std::string()> &table) {
  // Just one of the two functions is called, so the other form costs nothing. The JSON text gets
  // its newline here; the table has to bring its own.
  if (json)
    out.stream() << host::json_text(document()) << '\n';
  else
    out.stream() << table();
}

std::string result_heading(const std::string &command, std::int64_t nind,
                           std::size_t pools, const std::string &input) {
  return fmt::format("pairgibbs {}: {} individuals in {} pools ({})\n", command,
                     nind, pools, input);
}

nlohmann::ordered_json command_json(const std::string &command,
                                    const std::string &input,
                                    const nlohmann::ordered_json &result) {
  // An ordered_json keeps the order of insertion, so these two keys stay first. update() needs
  // result to be an object, and a key of the same name in it would replace the value set here.
  nlohmann::ordered_json j = {{"command", command}, {"input", input}};
  j.update(result);
  return j;
}

CLI::Option *add_cellp_option(CLI::App &cmd, std::array<double, 4> &cellp,
                              const std::string &help) {
  return add_values(cmd, "--cellp", cellp, help, false, false);
}

// add_number_option() deduces one type from both the destination and the limit, so sweeps and burn
// must have the type of sweeps_limit, std::int64_t, for this to compile.
void add_chain_options(CLI::App &cmd, host::chain_options &o) {
  // 64 bits wide, but a chain's tally counts in 32.
  add_number_option(cmd, "--sweeps", o.sweeps,
                    "Sweeps per chain, burn-in included", positive,
                    sweeps_limit);
  add_number_option(cmd, "--burn", o.burn,
                    "Leading sweeps of each chain that are not counted",
                    non_negative, sweeps_limit);
  // clang-format off
  add_parallel_options(
      cmd, o.chains, o.threads, o.seed,
      "Independent chains; the Monte-Carlo standard errors pool the batch means of all of them");
  // clang-format on
}

void add_parallel_options(CLI::App &cmd, int &chains, int &threads,
                          std::uint64_t &seed, const std::string &chains_help) {
  add_number_option(cmd, "--chains", chains, chains_help, positive);
  // clang-format off
  add_number_option(
      cmd, "--threads", threads,
      "Threads running the chains and their blocks of pools (0: as many as there are cores); results do not depend on it",
      non_negative);
  // clang-format on
  add_seed_option(cmd, seed,
                  "Seed of the random numbers; chain c uses stream c");
}

void add_input_argument(CLI::App &cmd, std::string &path) {
  cmd.add_option("input", path, "Screening CSV ('-' for standard input)")
      ->required()
      ->type_name("FILE");
}

void add_input_argument(CLI::App &cmd, std::string &path,
                        host::read_options &read, host::check_options &check) {
  add_input_argument(cmd, path);
  // clang-format off
  add_number_option(
      cmd, "--max-pool-size", check.max_pool_size,
      "Largest pool accepted: every row lists its pool mates, so time and memory grow with individuals x pool size",
      positive);
  add_choice_option(
      cmd, "--extra-columns", {"error", "ignore"},
      "Columns of the input other than the six: 'error' (so that a misspelt column is caught) or 'ignore'",
      [&read](const std::string &v) {
        read.ignore_extra_columns = v == "ignore";
      });
  // clang-format on
}

// An empty name is refused because "" is how the rest of the tool recognises an option that was
// not given: check_files() skips such a path and accuracy_model_of() takes it to mean no table. A
// name of "-" passes through unchanged.
CLI::Option *add_file_option(CLI::App &cmd, const std::string &names,
                             std::string &path, const std::string &help,
                             const std::string &left_out) {
  const std::string name = long_name(names);
  return cmd
      .add_option_function<std::string>(
          names,
          [&path, name, left_out](const std::string &v) {
            // clang-format off
            if (v.empty())
              throw usage_error(fmt::format("{} needs a file name, not \"\"; leave the option out {}", name, left_out));
            // clang-format on
            path = v;
          },
          help)
      ->type_name("FILE");
}

void add_output_option(CLI::App &cmd, std::string &path,
                       const std::string &what) {
  add_file_option(cmd, "-o,--output", path,
                  what + " (default: standard output)",
                  "to write to standard output, or give -");
}

void add_protocol_options(CLI::App &cmd, std::optional<host::protocol> &named,
                          std::string &members) {
  // clang-format off
  add_choice_option(
      cmd, "--protocol", {"two-stage", "hierarchical", "array", "individual", "any"},
      "The protocol whose retest rule the input's checks apply, and so its layout (default: found by the columns); 'any' checks the data's consistency alone",
      [&named](const std::string &v) { named = host::protocol_named(v); });
  add_file_option(cmd, "--members", members,
                  "The long form's membership table (columns test, id); the input is then its tests table (test, stage, test1, test2)",
                  "for the other layouts");
  // clang-format on
}

void add_simulation_options(CLI::App &cmd, std::int64_t &individuals,
                            int &pool_size) {
  add_number_option(cmd, "-n,--individuals", individuals,
                    "Number of individuals", positive);
  add_number_option(cmd, "--pool-size", pool_size,
                    "Individuals per pool (the last pool may be smaller)",
                    positive);
}

host::samplers load_samplers(const common_options &common) {
  return host::samplers::load(common.libdir);
}

// A progress object is returned in every case; with --quiet, or when stderr is not a terminal, its
// sink is left empty. Callers therefore need no test for null.
std::unique_ptr<host::progress> make_progress(const common_options &common,
                                              const std::string &label,
                                              std::int64_t total) {
  host::progress_sink line;
  // Redrawn in place with a carriage return, so only on a terminal.
  if (!common.quiet && isatty(STDERR_FILENO) == 1)
    line = {[](const std::string &text) {
              std::fprintf(stderr, "\r%s", text.c_str());
              std::fflush(stderr);
            },
            [] {
              // Goes back to the start of the line and erases it, so that later text on stderr
              // does not land on top of the old progress line.
              std::fprintf(stderr, "\r\033[K");
              std::fflush(stderr);
            }};
  return std::make_unique<host::progress>(label, total, std::move(line));
}

host::progress_factory progress_lines(const common_options &common) {
  // The factory holds a reference to common, not a copy, so common must outlive it.
  return [&common](const std::string &label, std::int64_t total) {
    return make_progress(common, label, total);
  };
}

void refuse_gibbs_options(const CLI::App &cmd, const std::string &method,
                          const std::vector<std::string> &names) {
  if (method != "exact") return;
  // Only options actually typed have a count above 0, so defaults pass. get_option() throws for a
  // name that cmd does not have, so every name listed must be registered on it. The first hit in
  // the order of names is reported, whatever the order on the command line.
  for (const std::string &name : names)
    if (cmd.get_option(name)->count() > 0)
      throw usage_error(fmt::format(
          "{} applies to --method gibbs only; the exact route has no chains",
          name));
}

void note(const common_options &common, const std::string &text) {
  if (common.quiet) return;
  std::fputs(text.c_str(), stderr);
  // Ends the text with a newline unless it already has one. The test for empty comes first because
  // back() must not be called on an empty string; an empty text prints a blank line.
  if (text.empty() || text.back() != '\n') std::fputc('\n', stderr);
}

}  // namespace pairgibbs::tool
