// wasm_api.cpp - the page's engine: a thin front end over the host
// toolkit, like the tool, compiled to WebAssembly. Each call runs the same
// host functions the tool runs and hands back the tool's own texts: the
// JSON of `estimate --json` and `design --json`, the CSV of `posterior`
// and `simulate`, the messages of its errors. JavaScript passes requests
// as JSON and reads the answer of the last call with pg_result().
//
// One screening at a time, in any layout the tool reads from one file:
// pg_read() takes a file's bytes, pg_check() reads and checks them as the
// tool does (the two-stage routes' own screening for two-stage files, the
// set of tests for the others), and estimate and posterior run on it.
// Every call returns 0 on success, else the class of the error (1 input,
// 2 usage, 3 io, 4 memory, 5 internal: the tool's exit status), and then
// the answer is {"error": message, "kind": class, "field": column or
// parameter}.
#include <emscripten/emscripten.h>
#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "host/data/model.h"
#include "host/data/posterior_csv.h"
#include "host/data/protocol_csv.h"
#include "host/data/screening.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate.h"
#include "host/design/design.h"
#include "host/design/pool_sizes.h"
#include "host/design/protocols.h"
#include "host/exact/estimate.h"
#include "host/exact/joint_estimate.h"
#include "host/exact/posterior.h"
#include "host/gibbs/blocks.h"
#include "host/report/accuracy_report.h"
#include "host/report/design_report.h"
#include "host/report/estimate_report.h"
#include "host/report/posterior_summary.h"
#include "host/util/errors.h"
#include "host/util/version.h"

namespace {

namespace host = pairgibbs::host;
using json = nlohmann::ordered_json;

// The session: the file's bytes until checked, the screening once checked,
// and the last posterior.
struct session {
  std::string name;                 // the file's name, as messages give it
  std::optional<std::string> text;  // read, not yet checked
  bool ignore_extra = false;
  host::any_screening checked;  // two_stage or tests, once checked
  std::vector<host::posterior_row> posterior;
  std::string answer;  // of the last call
  std::string bulk;    // a large text of the last call (CSV, names)
};

session &state() {
  static session s;
  return s;
}

int answer(const json &j) {
  state().answer = j.dump();
  return 0;
}

// The tool's message and class for whatever a call threw.
int failure(const std::exception &e) {
  const host::error_kind kind = host::kind_of(e);
  json j = {{"error", host::message_of(e)}, {"kind", static_cast<int>(kind)}};
  if (const auto *in = dynamic_cast<const host::input_error *>(&e))
    j["field"] = in->field();
  state().answer = j.dump();
  return static_cast<int>(kind);
}

template <typename F>
int guarded(F &&f) {
  try {
    return f();
  } catch (const std::exception &e) {
    return failure(e);
  }
}

json request(const char *text) {
  json j = json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object())
    throw host::internal_error("the page sent a request that is not JSON");
  return j;
}

// A number the page may leave empty (null): NaN, which the toolkit's
// checks name as unset.
double number(const json &j, const char *key) {
  const auto it = j.find(key);
  if (it == j.end() || it->is_null())
    return std::numeric_limits<double>::quiet_NaN();
  return it->get<double>();
}

template <std::size_t N>
std::array<double, N> numbers(const json &j, const char *key) {
  std::array<double, N> v;
  v.fill(std::numeric_limits<double>::quiet_NaN());
  const auto it = j.find(key);
  if (it == j.end() || !it->is_array()) return v;
  for (std::size_t k = 0; k < N && k < it->size(); ++k)
    if (!(*it)[k].is_null()) v[k] = (*it)[k].get<double>();
  return v;
}

// sens, spec (and cellp when asked for) from a request.
host::model model_of(const json &j, bool with_cellp) {
  host::model m;
  m.sens = numbers<2>(j, "sens");
  m.spec = numbers<2>(j, "spec");
  if (with_cellp) m.cellp = numbers<4>(j, "cellp");
  return m;
}

// The accuracies the request lists as estimated: "sens1", ... in any order.
host::accuracy_flags free_of(const json &j, bool &any) {
  host::accuracy_flags f{};
  any = false;
  const auto it = j.find("free");
  if (it == j.end() || it->empty()) return f;
  std::string list;
  for (const auto &name : *it)
    list += (list.empty() ? "" : ",") + name.get<std::string>();
  any = true;
  return host::parse_accuracy_list(list);
}

const host::any_screening &checked() {
  const host::any_screening &in = state().checked;
  if (!in.two_stage && !in.tests)
    throw host::usage_error("no screening has been read and checked");
  return in;
}

// What the page shows of a screening of another layout: the groups tested
// first as the exact route counts its pools, the largest pooled group and
// the individuals with a test of their own.
json summary_of(const host::screening_tests &t) {
  std::int64_t largest = 0;
  std::vector<char> alone(t.ids.size(), 0);
  for (std::size_t k = 0; k < t.ntests(); ++k) {
    if (t.stages[k] != host::individual_stage) {
      largest = std::max(largest, t.size(k));
      continue;
    }
    for (auto m = t.offsets[k]; m < t.offsets[k + 1]; ++m)
      alone[static_cast<std::size_t>(t.members[static_cast<std::size_t>(m)])] =
          1;
  }
  std::int64_t retested = 0;
  for (char a : alone) retested += a;
  return {{"layout", host::protocol_name(t.layout)},
          {"groups", t.group_columns},
          {"individuals", t.nind()},
          {"pools", host::count_units(t)},
          {"largest_pool", largest},
          {"retested", retested}};
}

// The joint MLE of the cells and the free accuracies, on any layout: one
// pair of accuracies for every test, as the page gives them.
host::joint_result joint_of(const host::any_screening &in, const host::model &m,
                            const host::accuracy_flags &free) {
  if (in.two_stage) return host::estimate_joint(*in.two_stage, m, free);
  return host::estimate_joint(*in.tests, host::single_accuracy(m), {free});
}

// The tool's JSON output: "command", "input", then the route's keys.
std::string with_command(const char *command, const std::string &input,
                         const json &rest) {
  json j = {{"command", command}, {"input", input}};
  j.update(rest);
  return j.dump(2) + '\n';
}

}  // namespace

extern "C" {

EMSCRIPTEN_KEEPALIVE const char *pg_version() { return host::version; }

// The answer of the last call and its length in bytes.
EMSCRIPTEN_KEEPALIVE const char *pg_result() { return state().answer.c_str(); }
EMSCRIPTEN_KEEPALIVE std::size_t pg_result_size() {
  return state().answer.size();
}

// The large text of the last call that made one, and its length.
EMSCRIPTEN_KEEPALIVE const char *pg_bulk() { return state().bulk.data(); }
EMSCRIPTEN_KEEPALIVE std::size_t pg_bulk_size() { return state().bulk.size(); }

// Frees the large text once the page has copied it.
EMSCRIPTEN_KEEPALIVE void pg_discard() { std::string().swap(state().bulk); }

// Takes n bytes of a screening CSV named `name`, in any layout the tool
// reads from one file; ignore_extra is --extra-columns ignore. They are
// read and checked by pg_check. Forgets any screening and posterior
// before it.
EMSCRIPTEN_KEEPALIVE int pg_read(const char *name, const char *bytes,
                                 std::size_t n, int ignore_extra) {
  session &s = state();
  s.checked = {};
  s.posterior = {};
  s.name = name;
  s.ignore_extra = ignore_extra != 0;
  s.text.reset();
  return guarded([&] {
    s.text.emplace(bytes, n);
    return answer({{"bytes", n}});
  });
}

// Reads and checks the bytes taken, as the tool reads a file with no
// --protocol, --max-pool-size as given (0: the default). The answer gives
// the layout and its group columns, and counts individuals, pools (as the
// estimate counts them), the largest pooled group and the individuals
// tested on their own.
EMSCRIPTEN_KEEPALIVE int pg_check(double max_pool_size) {
  session &s = state();
  return guarded([&] {
    if (!s.text) throw host::usage_error("no screening has been read");
    host::protocol_options o;
    o.read.ignore_extra_columns = s.ignore_extra;
    if (max_pool_size > 0)
      o.check.max_pool_size = static_cast<std::int64_t>(max_pool_size);
    // Read once: checked, or gone.
    std::string text = std::move(*s.text);
    s.text.reset();
    s.checked = host::parse_any_screening(std::move(text), s.name, o);
    json j = {{"input", s.name}};
    if (s.checked.tests) {
      j.update(summary_of(*s.checked.tests));
      return answer(j);
    }
    const host::checked_screening &cs = *s.checked.two_stage;
    std::int64_t retested = 0;
    for (const auto &row : cs.rows()) retested += row.retested();
    j.update({{"layout", host::protocol_name(host::protocol::two_stage)},
              {"groups", {"pool"}},
              {"individuals", cs.nind()},
              {"pools", cs.pools()},
              {"largest_pool", cs.largest_pool()},
              {"retested", retested}});
    return answer(j);
  });
}

// estimate --json on the checked screening: {"sens", "spec", "free"} in
// (free: the accuracies estimated with the cells, the joint MLE; the
// others known). The answer holds the tool's JSON text ("output"), its
// table ("table") and its notes for stderr ("note").
EMSCRIPTEN_KEEPALIVE int pg_estimate(const char *text) {
  return guarded([&] {
    const json req = request(text);
    const host::model m = model_of(req, false);
    bool joint = false;
    const host::accuracy_flags free = free_of(req, joint);
    host::check_accuracy(m, "");
    const host::any_screening &in = checked();
    if (joint) {
      host::check_joint_start(m, free);
      const host::joint_result r = joint_of(in, m, free);
      return answer({{"output", with_command("estimate", state().name,
                                             host::joint_json(r))},
                     {"table", host::joint_table(r)},
                     {"note", host::known_accuracy_warnings(m, free) +
                                  host::joint_note_lines(r)}});
    }
    const host::exact_result r =
        in.tests ? host::estimate_exact(*in.tests, host::single_accuracy(m))
                 : host::estimate_exact(*in.two_stage, m);
    return answer(
        {{"output",
          with_command("estimate", state().name, host::estimate_json(r))},
         {"table", host::estimate_table(r, nullptr)},
         {"note", host::known_accuracy_warnings(m) + host::estimate_note(r)}});
  });
}

// posterior on the checked screening, at the exact MLE as the tool runs
// it without --cellp: {"sens", "spec", "free"} in, as for pg_estimate
// (with accuracies free, at the joint MLE). The answer holds the tool's
// summary ("note") and the model the posterior was taken at; the rows
// stay here for pg_posterior_values and pg_posterior_csv.
EMSCRIPTEN_KEEPALIVE int pg_posterior(const char *text) {
  session &s = state();
  s.posterior = {};
  return guarded([&] {
    const json req = request(text);
    host::model m = model_of(req, false);
    bool joint = false;
    const host::accuracy_flags free = free_of(req, joint);
    host::check_accuracy(m, "");
    const host::any_screening &in = checked();
    const std::int32_t n = in.tests ? in.tests->nind() : in.two_stage->nind();
    // The tool's summary: the warnings on known accuracies (with the
    // accuracies known, none on the other layouts, where the tool gives
    // none), then the posterior's.
    std::string note;
    if (joint) {
      host::check_joint_start(m, free);
      const host::joint_result j = joint_of(in, m, free);
      const host::model at = j.cells.accuracy;
      s.posterior =
          in.tests ? host::posterior_exact(
                         *in.tests,
                         host::estimated_accuracy(j, host::single_accuracy(m)),
                         j.cells.p)
                   : host::posterior_exact(*in.two_stage, at);
      note = host::known_accuracy_warnings(m, free) +
             host::exact_posterior_summary(n, at.cellp, true) +
             fmt::format(
                 "  at the joint MLE of the cells and {}: sens {}, {}; spec "
                 "{}, {}\n",
                 host::free_list(free), at.sens[0], at.sens[1], at.spec[0],
                 at.spec[1]) +
             host::joint_identification_warning(j, true);
      m = at;
    } else {
      const host::exact_result mle =
          in.tests ? host::estimate_exact(*in.tests, host::single_accuracy(m))
                   : host::estimate_exact(*in.two_stage, m);
      note = (in.tests ? "" : host::known_accuracy_warnings(m)) +
             host::exact_posterior_summary(n, mle.p, true, mle.identified);
      m.cellp = mle.p;
      s.posterior = in.tests ? host::posterior_exact(
                                   *in.tests, host::single_accuracy(m), m.cellp)
                             : host::posterior_exact(*in.two_stage, m);
    }
    return answer({{"individuals", n},
                   {"cellp", m.cellp},
                   {"sens", m.sens},
                   {"spec", m.spec},
                   {"note", note}});
  });
}

// The last posterior's rows: 6 doubles each (p00, p10, p01, p11, p1, p2),
// in row order; null before any.
EMSCRIPTEN_KEEPALIVE const double *pg_posterior_values() {
  const auto &p = state().posterior;
  return p.empty() ? nullptr : p.front().data();
}

// The last posterior as the tool's CSV (with the layout's group columns),
// into the bulk text.
EMSCRIPTEN_KEEPALIVE int pg_posterior_csv() {
  session &s = state();
  return guarded([&] {
    const host::any_screening &in = checked();
    const std::size_t n =
        in.tests ? in.tests->ids.size() : in.two_stage->rows().size();
    if (s.posterior.size() != n)
      throw host::usage_error("no posterior has been computed");
    std::ostringstream out;
    if (in.tests)
      host::write_posterior_csv(out, *in.tests, s.posterior, nullptr);
    else
      host::write_posterior_csv(out, in.two_stage->data(), s.posterior,
                                nullptr);
    s.bulk = std::move(out).str();
    return answer({{"bytes", s.bulk.size()}});
  });
}

// The ids and groups of the checked screening into the bulk text, each
// followed by a NUL (ids hold none): id, group, id, group, ... The group
// is the pool, or on other layouts the values of the layout's group
// columns that are not empty, joined by "/" (P1/S2, A1/3/4).
EMSCRIPTEN_KEEPALIVE int pg_names() {
  session &s = state();
  return guarded([&] {
    const host::any_screening &in = checked();
    std::string names;
    if (in.tests) {
      const host::screening_tests &t = *in.tests;
      const std::size_t g = t.group_columns.size();
      for (std::size_t i = 0; i < t.ids.size(); ++i) {
        names.append(t.ids[i]).push_back('\0');
        bool first = true;
        for (std::size_t c = 0; c < g; ++c) {
          const std::string &v = t.group_values[i * g + c];
          if (v.empty()) continue;
          if (!first) names.push_back('/');
          names.append(v);
          first = false;
        }
        names.push_back('\0');
      }
    } else {
      for (const auto &row : in.two_stage->rows()) {
        names.append(row.id).push_back('\0');
        names.append(row.pool).push_back('\0');
      }
    }
    s.bulk = std::move(names);
    return answer({{"bytes", s.bulk.size()}});
  });
}

// design --json: {"cellp", "sens", "spec", "pool_sizes" (the tool's text,
// "1:30"), "pool_cost", "individual_cost", "min_sensitivity" (null:
// none)}, or with "protocols" ("all", or a list as --protocol takes it)
// and "max_size" the comparison of design --protocol. The answer holds the
// tool's JSON text ("output") and table.
EMSCRIPTEN_KEEPALIVE int pg_design(const char *text) {
  return guarded([&] {
    const json req = request(text);
    const host::model m = model_of(req, true);
    host::check(m, "");
    if (req.contains("protocols") && req["protocols"].is_string() &&
        !req["protocols"].get<std::string>().empty()) {
      host::comparison_options o;
      o.protocols = host::protocols_named(req["protocols"].get<std::string>());
      const double largest = number(req, "max_size");
      // clang-format off
      if (!(largest >= 1 && largest <= 1000) || largest != std::floor(largest))
        throw host::usage_error("the largest group must be a whole number from 1 to 1000");
      // clang-format on
      o.max_size = static_cast<int>(largest);
      const double pool_cost = number(req, "pool_cost");
      const double individual_cost = number(req, "individual_cost");
      if (!std::isnan(pool_cost)) o.costs.pool = pool_cost;
      if (!std::isnan(individual_cost)) o.costs.individual = individual_cost;
      o.min_sensitivity = number(req, "min_sensitivity");
      const host::comparison c =
          host::compare_protocols(m.cellp, host::single_accuracy(m), o);
      json j = {{"command", "design"}, {"from_fit", nullptr}};
      j.update(host::design_comparison_json(c));
      return answer({{"output", j.dump(2) + '\n'},
                     {"table", host::design_comparison_table(c, "")}});
    }
    host::design_options o;
    o.pool_sizes =
        host::parse_pool_sizes(req.value("pool_sizes", ""), o.max_pool_size);
    host::check_pool_sizes(o.pool_sizes, o.max_pool_size);
    const double pool_cost = number(req, "pool_cost");
    const double individual_cost = number(req, "individual_cost");
    if (!std::isnan(pool_cost)) o.costs.pool = pool_cost;
    if (!std::isnan(individual_cost)) o.costs.individual = individual_cost;
    o.min_sensitivity = number(req, "min_sensitivity");
    const host::design_result r = host::design(m, o);
    json j = {{"command", "design"}, {"from_fit", nullptr}};
    j.update(host::design_json(r));
    return answer(
        {{"output", j.dump(2) + '\n'}, {"table", host::design_table(r)}});
  });
}

// simulate: {"individuals", "pool_size", "cellp", "sens", "spec", "seed"
// (text: a 64-bit whole number)}. The bulk text is the screening CSV.
EMSCRIPTEN_KEEPALIVE int pg_simulate(const char *text) {
  session &s = state();
  return guarded([&] {
    const json req = request(text);
    const host::model m = model_of(req, true);
    host::check(m, "");
    // Read as text: a 64-bit seed does not fit a JavaScript number.
    const std::string seed_text = req.value("seed", "");
    std::uint64_t seed = 0;
    const char *end = seed_text.data() + seed_text.size();
    const auto [stop, ec] = std::from_chars(seed_text.data(), end, seed);
    if (seed_text.empty() || ec != std::errc() || stop != end)
      throw host::usage_error("the seed must be a whole number from 0 to " +
                              std::to_string(UINT64_MAX) + ", not \"" +
                              seed_text + "\"");
    const double n = number(req, "individuals");
    const double k = number(req, "pool_size");
    if (!(std::floor(n) == n && std::floor(k) == k && k <= INT32_MAX))
      throw host::usage_error(
          "the individuals and the pool size must be whole numbers");
    const host::simulation sim = host::simulate(m, static_cast<std::int64_t>(n),
                                                static_cast<int>(k), seed);
    std::ostringstream out;
    host::write_screening(out, sim.data);
    s.bulk = std::move(out).str();
    std::int64_t retested = 0;
    for (const auto &row : sim.data.rows) retested += row.retested();
    return answer({{"individuals", sim.data.rows.size()},
                   {"retested", retested},
                   {"bytes", s.bulk.size()}});
  });
}

}  // extern "C"
