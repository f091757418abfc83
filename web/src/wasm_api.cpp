// wasm_api.cpp - the page's engine: a thin front end over the host
// toolkit, like the tool, compiled to WebAssembly. Each call runs the same
// host functions the tool runs and hands back the tool's own texts: the
// JSON of `estimate --json` and `design --json`, the CSV of `posterior`
// and `simulate`, the messages of its errors. JavaScript passes requests
// as JSON and reads the answer of the last call with pg_result().
//
// One screening at a time: pg_read() parses a file's bytes, pg_check()
// checks them, and estimate and posterior run on the checked screening.
// Every call returns 0 on success, else the class of the error (1 input,
// 2 usage, 3 io, 4 memory, 5 internal: the tool's exit status), and then
// the answer is {"error": message, "kind": class, "field": column or
// parameter}.
#include <emscripten/emscripten.h>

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
#include "host/data/screening.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate.h"
#include "host/design/design.h"
#include "host/design/pool_sizes.h"
#include "host/design/protocols.h"
#include "host/exact/estimate.h"
#include "host/exact/joint_estimate.h"
#include "host/exact/posterior.h"
#include "host/report/accuracy_report.h"
#include "host/report/design_report.h"
#include "host/report/estimate_report.h"
#include "host/report/posterior_summary.h"
#include "host/util/errors.h"
#include "host/util/version.h"

namespace {

namespace host = pairgibbs::host;
using json = nlohmann::ordered_json;

// The session: the file read, once checked, and the last posterior.
struct session {
  std::string name;                     // the file's name, as messages give it
  std::optional<host::screening> read;  // parsed, not yet checked
  std::optional<host::checked_screening> checked;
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

const host::checked_screening &checked() {
  if (!state().checked)
    throw host::usage_error("no screening has been read and checked");
  return *state().checked;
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

// Parses n bytes of a screening CSV named `name`, as the tool reads a
// file; ignore_extra is --extra-columns ignore. Forgets any screening and
// posterior before it, whether or not this one reads.
EMSCRIPTEN_KEEPALIVE int pg_read(const char *name, const char *bytes,
                                 std::size_t n, int ignore_extra) {
  session &s = state();
  s.read.reset();
  s.checked.reset();
  s.posterior = {};
  s.name = name;
  return guarded([&] {
    host::read_options o;
    o.ignore_extra_columns = ignore_extra != 0;
    s.read = host::parse_screening(std::string(bytes, n), s.name, o);
    return answer({{"rows", s.read->rows.size()}});
  });
}

// The tool's checks of the screening read, --max-pool-size as given (0:
// the default). The answer counts individuals, pools and retested ones.
EMSCRIPTEN_KEEPALIVE int pg_check(double max_pool_size) {
  session &s = state();
  return guarded([&] {
    if (!s.read) throw host::usage_error("no screening has been read");
    host::check_options o;
    if (max_pool_size > 0)
      o.max_pool_size = static_cast<std::int64_t>(max_pool_size);
    // Read once: checked, or gone.
    host::screening data = std::move(*s.read);
    s.read.reset();
    s.checked.emplace(host::check(std::move(data), o));
    std::int64_t retested = 0;
    for (const auto &row : s.checked->rows()) retested += row.retested();
    return answer({{"input", s.name},
                   {"individuals", s.checked->nind()},
                   {"pools", s.checked->pools()},
                   {"largest_pool", s.checked->largest_pool()},
                   {"retested", retested}});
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
    const host::checked_screening &cs = checked();
    if (joint) {
      host::check_joint_start(m, free);
      const host::joint_result r = host::estimate_joint(cs, m, free);
      return answer({{"output", with_command("estimate", state().name,
                                             host::joint_json(r))},
                     {"table", host::joint_table(r)},
                     {"note", host::joint_note_lines(r)}});
    }
    const host::exact_result r = host::estimate_exact(cs, m);
    return answer({{"output", with_command("estimate", state().name,
                                           host::estimate_json(r))},
                   {"table", host::estimate_table(r, nullptr)},
                   {"note", host::estimate_note(r)}});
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
    const host::checked_screening &cs = checked();
    bool identified = true;
    if (joint) {
      host::check_joint_start(m, free);
      m = host::estimate_joint(cs, m, free).cells.accuracy;
    } else {
      const host::exact_result mle = host::estimate_exact(cs, m);
      m.cellp = mle.p;
      identified = mle.identified;
    }
    s.posterior = host::posterior_exact(cs, m);
    return answer({{"individuals", cs.nind()},
                   {"cellp", m.cellp},
                   {"sens", m.sens},
                   {"spec", m.spec},
                   {"note", host::exact_posterior_summary(cs.nind(), m.cellp,
                                                          true, identified)}});
  });
}

// The last posterior's rows: 6 doubles each (p00, p10, p01, p11, p1, p2),
// in row order; null before any.
EMSCRIPTEN_KEEPALIVE const double *pg_posterior_values() {
  const auto &p = state().posterior;
  return p.empty() ? nullptr : p.front().data();
}

// The last posterior as the tool's CSV, into the bulk text.
EMSCRIPTEN_KEEPALIVE int pg_posterior_csv() {
  session &s = state();
  return guarded([&] {
    const host::checked_screening &cs = checked();
    if (s.posterior.size() != cs.rows().size())
      throw host::usage_error("no posterior has been computed");
    std::ostringstream out;
    host::write_posterior_csv(out, cs.data(), s.posterior, nullptr);
    s.bulk = std::move(out).str();
    return answer({{"bytes", s.bulk.size()}});
  });
}

// The ids and pool ids of the checked screening into the bulk text, each
// followed by a NUL (ids hold none): id, pool, id, pool, ...
EMSCRIPTEN_KEEPALIVE int pg_names() {
  session &s = state();
  return guarded([&] {
    const host::checked_screening &cs = checked();
    std::string names;
    for (const auto &row : cs.rows()) {
      names.append(row.id).push_back('\0');
      names.append(row.pool).push_back('\0');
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
