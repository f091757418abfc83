// protocols.cpp - screenings of every protocol and accuracies by stage and
// pool size through the C API: the dilution table, simulate --protocol,
// screenings parsed from the text of any layout.
#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <sstream>

#include "capi/handles.h"
#include "capi/options.h"
#include "host/data/protocol_csv.h"
#include "host/data/simulate.h"
#include "host/data/simulate_protocol.h"
#include "host/util/errors.h"

struct pairgibbs_dilution {
  std::vector<pairgibbs::host::dilution_row> rows;
};

namespace pairgibbs::capi {

namespace {

// Which layout the screening was made in.
const char *layout_name(const pairgibbs_screening &s) {
  // A screening without tests counts as two-stage, whether its rows are in data or in checked.
  return host::protocol_name(s.tests ? s.tests->layout
                                     : host::protocol::two_stage);
}

// A handle of tests: each individual's id and first group in `data`, for
// the accessors of ids and pools.
std::unique_ptr<pairgibbs_screening> tests_handle(host::screening_tests t) {
  auto s = std::make_unique<pairgibbs_screening>();
  s->data.source = t.source;
  // Sized first, because the loops below index rows by position and by the numbers in t.members.
  // Test k covers members offsets[k] up to, not including, offsets[k + 1]. An individual in tests
  // 0 and 3 is first given the group of test 3, then that of test 0, which stays.
  s->data.rows.resize(t.ids.size());
  for (std::size_t i = 0; i < t.ids.size(); ++i) s->data.rows[i].id = t.ids[i];
  // Tests from the last to the first, so that the first covering each
  // individual names it.
  for (std::size_t k = t.ntests(); k-- > 0;)
    for (std::int64_t m = t.offsets[k]; m < t.offsets[k + 1]; ++m)
      s->data
          .rows[static_cast<std::size_t>(
              t.members[static_cast<std::size_t>(m)])]
          .pool = t.groups[k];
  // Moved last: the loops above still read ids, offsets, members and groups from t.
  s->tests = std::move(t);
  return s;
}

}  // namespace

// Tests for nonzero and not for positive, so that a negative count also counts as given. It then
// reaches the refusal in pooled_accuracy_of instead of being silently ignored.
bool pooled_given(const pairgibbs_pooled_accuracy &p) {
  return p.n_stages != 0 || p.n_dilution != 0;
}

// Turns the caller's flat arrays into an accuracy_model: the individual tests' values, plus a list
// by stage or a dilution table. The arrays hold pairs, so stage or row k has its two values at 2 *
// k and 2 * k + 1. With both counts 0, pooled and dilution stay empty.
host::accuracy_model pooled_accuracy_of(const pairgibbs_pooled_accuracy &p,
                                        const double *sens,
                                        const double *spec) {
  host::accuracy_model a;
  a.individual.sens = {sens[0], sens[1]};
  a.individual.spec = {spec[0], spec[1]};
  // clang-format off
  if (p.n_stages < 0 || p.n_dilution < 0)
    throw host::usage_error("the counts of pooled stages and dilution rows must not be negative");
  if (p.n_stages > 0 && p.n_dilution > 0)
    throw host::usage_error("give the pooled tests' accuracy by stage or by a dilution table, not both: the table gives every pooled test's accuracy");
  // clang-format on
  if (p.n_stages > 0) {
    // Asked for only when the count is above 0, so a caller who leaves this form out may leave its
    // pointers null.
    require(p.stage_sens, "stage_sens");
    require(p.stage_spec, "stage_spec");
    // A stage not given (NaN) takes the individual tests' accuracy, and
    // every stage after the last given the last, as --sens STAGE= reads.
    const auto value = [&](const double *v, const std::array<double, 2> &own,
                           std::int32_t s) {
      // The last stage with a number in either place. With three stages whose pairs are NaN, 0.9,
      // NaN, last is 1: stage 0 takes the individual value, stage 1 its own, stage 2 that of stage
      // 1. If every stage is NaN, last stays -1 and all take the individual value.
      std::int32_t last = -1;
      for (std::int32_t k = 0; k < p.n_stages; ++k)
        if (!std::isnan(v[2 * k]) || !std::isnan(v[2 * k + 1])) last = k;
      const std::int32_t at = last >= 0 && s > last ? last : s;
      // Only a pair that is NaN in both places falls back. A pair given by half keeps its NaN and
      // goes on to the check below.
      if (std::isnan(v[2 * at]) && std::isnan(v[2 * at + 1])) return own;
      return std::array<double, 2>{v[2 * at], v[2 * at + 1]};
    };
    // sens and spec are resolved apart, each with its own last stage, so one stage may have a
    // given sens and the individual tests' spec.
    for (std::int32_t s = 0; s < p.n_stages; ++s) {
      host::test_accuracy t;
      t.sens = value(p.stage_sens, a.individual.sens, s);
      t.spec = value(p.stage_spec, a.individual.spec, s);
      a.pooled.push_back(t);
    }
  }
  if (p.n_dilution > 0) {
    require(p.dilution_size, "dilution_size");
    require(p.dilution_sens, "dilution_sens");
    require(p.dilution_spec, "dilution_spec");
    for (std::int64_t k = 0; k < p.n_dilution; ++k) {
      host::dilution_row r;
      r.size = p.dilution_size[k];
      r.accuracy.sens = {p.dilution_sens[2 * k], p.dilution_sens[2 * k + 1]};
      r.accuracy.spec = {p.dilution_spec[2 * k], p.dilution_spec[2 * k + 1]};
      a.dilution.push_back(r);
    }
    // The caller may list sizes in any order; they are put in ascending order before the check.
    // Rows of equal size keep the caller's order.
    std::stable_sort(
        a.dilution.begin(), a.dilution.end(),
        [](const host::dilution_row &x, const host::dilution_row &y) {
          return x.size < y.size;
        });
  }
  // The caller's options: their faults are usage errors.
  try {
    host::check(a, "the pooled accuracy");
  } catch (const host::input_error &e) {
    throw host::usage_error(e.what());
  }
  return a;
}

// For routes that take one accuracy for all tests and two-stage data. Returns without effect when
// neither pooled accuracies nor tests are present; route becomes the start of the message.
void refuse_by_stage(const pairgibbs_screening &s,
                     const pairgibbs_pooled_accuracy &p, const char *route) {
  // clang-format off
  if (pooled_given(p))
    throw host::usage_error(fmt::format("{}: the pooled tests' own accuracy is taken by the exact route with known accuracies so far; give one sens and spec for every test", route));
  if (s.tests)
    throw host::usage_error(fmt::format("{}: this screening is {}; the exact route with known accuracies takes it, the others take two-stage screenings so far", route, layout_name(s)));
  // clang-format on
}

// Returns by value: a copy of the stored tests, or tests built from the checked two-stage
// screening. Each call pays for that, and the exact posterior with cellp estimated makes two.
host::screening_tests tests_of(pairgibbs_screening &s) {
  if (s.tests) return *s.tests;
  return host::tests_of(checked(s));
}

}  // namespace pairgibbs::capi

using namespace pairgibbs;
using capi::guard;
using capi::require;

extern "C" {

int pairgibbs_dilution_read(const char *path, pairgibbs_dilution **out,
                            pairgibbs_error *err) {
  return guard(err, [&] {
    require(path, "path");
    require(out, "out");
    // Held by a unique_ptr until the read has succeeded, so that a throw from read_dilution_table
    // frees the handle and leaves *out alone.
    auto d = std::make_unique<pairgibbs_dilution>();
    d->rows = host::read_dilution_table(path);
    *out = d.release();
  });
}

int64_t pairgibbs_dilution_size(const pairgibbs_dilution *d) {
  return d ? static_cast<int64_t>(d->rows.size()) : 0;
}

// Each array may be null. size needs one entry per row, sens and spec two: the pair of row 3 is at
// 6 and 7.
void pairgibbs_dilution_rows(const pairgibbs_dilution *d, int64_t *size,
                             double *sens, double *spec) {
  if (!d) return;
  for (std::size_t k = 0; k < d->rows.size(); ++k) {
    const host::dilution_row &r = d->rows[k];
    if (size) size[k] = r.size;
    for (std::size_t t = 0; t < 2; ++t) {
      if (sens) sens[2 * k + t] = r.accuracy.sens[t];
      if (spec) spec[2 * k + t] = r.accuracy.spec[t];
    }
  }
}

void pairgibbs_dilution_free(pairgibbs_dilution *d) { delete d; }

void pairgibbs_simulate_options_init(pairgibbs_simulate_options *o) {
  if (!o) return;
  // The design gets usable defaults, but cellp, sens and spec get the unset mark: the caller has
  // to fill them in before pairgibbs_simulate_protocol, which checks them.
  const double unset = host::model::unset;
  *o = pairgibbs_simulate_options{};
  o->protocol = PAIRGIBBS_PROTOCOL_TWO_STAGE;
  o->n = 5000;
  o->pool_size = 5;
  o->rows = 8;
  o->cols = 8;
  for (double &v : o->cellp) v = unset;
  for (double &v : o->sens) v = unset;
  for (double &v : o->spec) v = unset;
  o->seed = 1;
}

int pairgibbs_simulate_protocol(const pairgibbs_simulate_options *o,
                                pairgibbs_screening **out,
                                pairgibbs_error *err) {
  return guard(err, [&] {
    require(o, "the options");
    require(out, "out");
    // Here cellp is part of the check, since the simulation draws from it and nothing estimates
    // it.
    host::check_parameters(capi::model_of(o->cellp, o->sens, o->spec), true);
    const host::accuracy_model a =
        capi::pooled_accuracy_of(o->pooled, o->sens, o->spec);
    const host::cell4 cellp{o->cellp[0], o->cellp[1], o->cellp[2], o->cellp[3]};
    std::unique_ptr<pairgibbs_screening> s;
    std::ostringstream csv;
    switch (o->protocol) {
      case PAIRGIBBS_PROTOCOL_TWO_STAGE: {
        host::simulation sim =
            host::simulate(a, cellp, o->n, o->pool_size, o->seed);
        s = std::make_unique<pairgibbs_screening>();
        s->data = std::move(sim.data);
        s->truth = std::move(sim.cell);
        *out = s.release();
        // Leaves before the shared ending, because this case writes nothing to csv: its rows are
        // in data.
        return;
      }
      case PAIRGIBBS_PROTOCOL_HIERARCHICAL: {
        // With a count of 0 or below the pointer may be null; the list of sizes is then empty, as
        // max(0, n_pool_sizes) keeps the end from falling before the start.
        if (o->n_pool_sizes > 0) require(o->pool_sizes, "pool_sizes");
        const std::vector<int> sizes(
            o->pool_sizes, o->pool_sizes + std::max(0, o->n_pool_sizes));
        host::hierarchical_simulation sim =
            host::simulate_hierarchical(a, cellp, o->n, sizes, o->seed);
        // The text and the tests are made from the same simulated rows, so both describe one
        // screening. The text is kept because data carries only ids and pools for this layout.
        host::write_hierarchical(csv, sim.rows, sim.stages);
        s = capi::tests_handle(
            host::hierarchical_tests(sim.rows, sim.stages, "simulated"));
        s->truth = std::move(sim.cell);
        break;
      }
      case PAIRGIBBS_PROTOCOL_ARRAY: {
        host::array_simulation sim =
            host::simulate_array(a, cellp, o->n, o->rows, o->cols, o->seed);
        host::write_array(csv, sim.rows);
        s = capi::tests_handle(host::array_tests(sim.rows, "simulated"));
        s->truth = std::move(sim.cell);
        break;
      }
      default:
        throw host::usage_error(
            "protocol must be PAIRGIBBS_PROTOCOL_TWO_STAGE, _HIERARCHICAL or "
            "_ARRAY");
    }
    // Reached by the hierarchical and array cases, which leave the switch by break.
    s->csv = csv.str();
    *out = s.release();
  });
}

// A null protocol leaves po.named unset, and a null source becomes an empty name. The result is a
// handle of tests or one with a checked two-stage screening.
int pairgibbs_screening_parse(const char *text, const char *source,
                              const char *protocol, int ignore_extra_columns,
                              pairgibbs_screening **out, pairgibbs_error *err) {
  return guard(err, [&] {
    require(text, "text");
    require(out, "out");
    host::protocol_options po;
    if (protocol) po.named = host::protocol_named(protocol);
    po.read.ignore_extra_columns = ignore_extra_columns != 0;
    host::any_screening in =
        host::parse_any_screening(text, source ? source : "", po);
    if (in.tests) {
      *out = capi::tests_handle(std::move(*in.tests)).release();
      return;
    }
    auto s = std::make_unique<pairgibbs_screening>();
    // Relies on the parser setting two_stage whenever tests is not set. The screening goes into
    // checked, whereas a simulated two-stage one fills data.
    s->checked.emplace(std::move(*in.two_stage));
    *out = s.release();
  });
}

const char *pairgibbs_screening_layout(const pairgibbs_screening *s) {
  return s ? capi::layout_name(*s) : "";
}

// Empty for a null handle and for screenings made without text, such as parsed ones. The pointer
// lasts as long as the handle.
const char *pairgibbs_screening_csv(const pairgibbs_screening *s) {
  return s ? s->csv.c_str() : "";
}

}  // extern "C"
