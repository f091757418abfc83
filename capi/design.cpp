// design.cpp - pairgibbs design through the C API: the operating
// characteristics by pool size in flat arrays, the choice, the table.
#include "host/design/design.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "capi/handles.h"
#include "capi/options.h"
#include "host/design/fit_model.h"
#include "host/design/pool_sizes.h"
#include "host/design/protocols.h"
#include "host/report/design_report.h"
#include "host/util/errors.h"

// Compares pool sizes, or whole testing protocols, and keeps the outcome in one object that C
// callers read through accessors. run builds and checks the model, then either hands over to
// compare or evaluates the two-stage design by pool size; both fill the same per-row arrays, so
// the accessors need not know which one ran. A caller initialises the options, runs, reads and
// finally frees the design. The accessors take a null design and answer with nothing, zero, -1 or
// an empty string. Strings they return from a design belong to it.
struct pairgibbs_design {
  std::int64_t rows = 0;
  std::vector<double> values;  // rows x PAIRGIBBS_DESIGN_COLUMNS, by column
  // Stays all zero after a protocol comparison, which makes no choice of this kind.
  std::int32_t choice[5] = {};
  std::string table;
  // Per row: its protocol, its sizes' name, its pooled and own tests per
  // individual, whether it is near its protocol's best.
  std::vector<std::string> protocol, configuration;
  std::vector<double> pooled, own;
  std::vector<std::int32_t> near;
  // The best row of all, then of each protocol compared; -1 for none.
  std::vector<std::int64_t> best;
};

namespace pairgibbs::capi {

namespace {

// Indexed by the PAIRGIBBS_DESIGN_ column constants, so the order here must follow theirs, as
// design_row does.
const char *const column_names[PAIRGIBBS_DESIGN_COLUMNS] = {
    "pool_size",
    "tests_per_individual",
    "cost_per_individual",
    "retest_probability",
    "sensitivity1",
    "sensitivity2",
    "specificity1",
    "specificity2",
    "ppv1",
    "ppv2",
    "npv1",
    "npv2",
    "false_positives1",
    "false_positives2",
    "false_negatives1",
    "false_negatives2"};

host::design_options options_of(const pairgibbs_design_options &o) {
  host::design_options d;
  if (o.max_pool_size < 0)
    throw host::usage_error("max_pool_size must not be negative");
  // Zero means the host's own default, which d already holds.
  if (o.max_pool_size > 0) d.max_pool_size = o.max_pool_size;
  if (o.n_pool_sizes > 0) {
    require(o.pool_sizes, "pool_sizes");
    // Before the sizes are copied: the first out of range, as the list's
    // own check would name it, then what the design would need.
    for (std::int64_t i = 0; i < o.n_pool_sizes; ++i)
      host::check_pool_size(o.pool_sizes[i], d.max_pool_size);
    // Reached only with at least one size, so max_element has an element to point at.
    const std::int32_t largest =
        *std::max_element(o.pool_sizes, o.pool_sizes + o.n_pool_sizes);
    host::check_design_size(o.n_pool_sizes, largest, d.max_pool_size);
  }
  // With a count of zero or less the loop does not run and the list stays empty.
  for (std::int64_t i = 0; i < o.n_pool_sizes; ++i)
    d.pool_sizes.push_back(o.pool_sizes[i]);
  d.costs = {o.pool_cost, o.individual_cost};
  d.min_sensitivity = o.min_sensitivity;
  return d;
}

}  // namespace

// The cost is a separate argument because the two callers keep it in different places: a list
// beside the rows, or the protocol point itself.
std::array<double, PAIRGIBBS_DESIGN_COLUMNS> design_row(
    const host::operating_point &p, double cost) {
  std::array<double, PAIRGIBBS_DESIGN_COLUMNS> v{};
  v[PAIRGIBBS_DESIGN_POOL_SIZE] = p.pool_size;
  v[PAIRGIBBS_DESIGN_TESTS_PER_INDIVIDUAL] = p.tests_per_individual;
  v[PAIRGIBBS_DESIGN_COST_PER_INDIVIDUAL] = cost;
  v[PAIRGIBBS_DESIGN_RETEST_PROBABILITY] = p.retest_probability;
  // Relies on the two constants of each pair being consecutive: PAIRGIBBS_DESIGN_PPV1 + 1 must be
  // the column named ppv2.
  for (int t = 0; t < 2; ++t) {
    v[PAIRGIBBS_DESIGN_SENSITIVITY1 + t] = p.sensitivity[t];
    v[PAIRGIBBS_DESIGN_SPECIFICITY1 + t] = p.specificity[t];
    v[PAIRGIBBS_DESIGN_PPV1 + t] = p.ppv[t];
    v[PAIRGIBBS_DESIGN_NPV1 + t] = p.npv[t];
    v[PAIRGIBBS_DESIGN_FALSE_POSITIVES1 + t] = p.false_positives_per_10000[t];
    v[PAIRGIBBS_DESIGN_FALSE_NEGATIVES1 + t] = p.false_negatives_per_10000[t];
  }
  return v;
}

namespace {

// d.rows and the size of d.values must be set before the first call, since the position depends on
// both. With 10 rows, column 2 of row 3 goes to 2 * 10 + 3 = 23.
void put_row(pairgibbs_design &d, std::size_t i,
             const std::array<double, PAIRGIBBS_DESIGN_COLUMNS> &v) {
  for (std::size_t j = 0; j < v.size(); ++j)
    d.values[j * static_cast<std::size_t>(d.rows) + i] = v[j];
}

// design --protocol: one row per configuration.
std::unique_ptr<pairgibbs_design> compare(const pairgibbs_design_options &o,
                                          const host::model &m,
                                          const host::accuracy_model &a) {
  host::comparison_options co;
  co.protocols = host::protocols_named(o.protocols);
  co.max_size = o.max_size;
  co.costs = {o.pool_cost, o.individual_cost};
  co.min_sensitivity = o.min_sensitivity;
  const host::comparison c = host::compare_protocols(m.cellp, a, co);
  auto d = std::make_unique<pairgibbs_design>();
  const std::size_t n = c.points.size();
  d->rows = static_cast<std::int64_t>(n);
  d->values.resize(n * PAIRGIBBS_DESIGN_COLUMNS);
  d->near.assign(n, 0);
  for (std::size_t i = 0; i < n; ++i) {
    const host::protocol_point &p = c.points[i];
    host::operating_point row = host::operating_point_of(p);
    // NaN marks the retest column as not given for a protocol; its individual tests are reported
    // through own instead.
    row.retest_probability = std::numeric_limits<double>::quiet_NaN();
    put_row(*d, i, design_row(row, p.cost_per_individual));
    d->protocol.push_back(host::protocol_name(p.config.p));
    d->configuration.push_back(host::configuration_name(p.config));
    // Pooled tests are counted per unit and are divided here to give a figure per individual: 2
    // tests for a unit of 10 give 0.2. The individual tests are stored as they come.
    d->pooled.push_back(p.pooled_tests / static_cast<double>(p.unit));
    d->own.push_back(p.individual_tests);
  }
  const auto index = [](const std::optional<std::size_t> &i) {
    return i ? static_cast<std::int64_t>(*i) : std::int64_t{-1};
  };
  // Entry 0 is the best row overall and entry k + 1 that of protocol k, in the order of
  // co.protocols. pairgibbs_design_best relies on this offset.
  d->best.push_back(index(c.best));
  for (std::size_t k = 0; k < co.protocols.size(); ++k) {
    d->best.push_back(index(c.best_by_protocol[k]));
    for (const std::size_t i : c.near_best_by_protocol[k]) d->near[i] = 1;
  }
  d->table = host::design_comparison_table(c, "");
  return d;
}

// A non-null protocols selects the comparison, which reads max_size and ignores pool_sizes and
// max_pool_size; without it the reverse holds.
std::unique_ptr<pairgibbs_design> run(const pairgibbs_design_options &o) {
  const host::model m = model_of(o.cellp, o.sens, o.spec);
  host::check_parameters(m, true);
  const host::accuracy_model a = pooled_accuracy_of(o.pooled, o.sens, o.spec);
  if (o.protocols) return compare(o, m, a);
  const host::design_result r = host::design(m.cellp, a, options_of(o));
  auto d = std::make_unique<pairgibbs_design>();
  d->rows = static_cast<std::int64_t>(r.rows.size());
  d->values.resize(r.rows.size() * PAIRGIBBS_DESIGN_COLUMNS);
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    put_row(*d, i, design_row(r.rows[i], r.cost[i]));
    d->protocol.push_back("two-stage");
    d->configuration.push_back(std::to_string(r.rows[i].pool_size));
    // One pooled test is shared by the whole pool, so a pool of 5 costs each member 0.2 of a test.
    // The retest probability is the expected number of own tests on top.
    d->pooled.push_back(1.0 / r.rows[i].pool_size);
    d->own.push_back(r.rows[i].retest_probability);
  }
  const host::pool_choice &c = r.choice;
  const std::int32_t choice[5] = {c.best, c.stays_from[0], c.stays_from[1],
                                  c.stays_from_both, c.best_meeting_both};
  std::copy(std::begin(choice), std::end(choice), d->choice);
  // The best pool size's row, and those within 2% of its cost.
  std::int64_t best = -1;
  // If no row has the chosen size, best stays -1 and no row is marked near.
  for (std::size_t i = 0; i < r.rows.size(); ++i)
    if (r.rows[i].pool_size == c.best) best = static_cast<std::int64_t>(i);
  // The only entry in this mode, so pairgibbs_design_best answers -1 for any k from 0 up.
  d->best.push_back(best);
  // With a best cost of 0.50 the limit is 0.51: a row at 0.505 is marked, one at 0.52 is not.
  d->near.assign(r.rows.size(), 0);
  for (std::size_t i = 0; i < r.rows.size(); ++i)
    d->near[i] =
        best >= 0 && r.cost[i] <= 1.02 * r.cost[static_cast<std::size_t>(best)];
  d->table = host::design_table(r, a, "");
  return d;
}

}  // namespace

}  // namespace pairgibbs::capi

using namespace pairgibbs;

extern "C" {

// NaN stands for a number not set. The costs are read from a default host::design_options, so the
// defaults are kept in one place.
void pairgibbs_design_options_init(pairgibbs_design_options *o) {
  if (!o) return;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const host::design_options d;
  *o = pairgibbs_design_options{};
  for (double &v : o->cellp) v = nan;
  for (double &v : o->sens) v = nan;
  for (double &v : o->spec) v = nan;
  o->pool_sizes = nullptr;
  o->n_pool_sizes = 0;
  o->pool_cost = d.costs.pool;
  o->individual_cost = d.costs.individual;
  o->min_sensitivity = nan;
  // Zero is enough here because options_of replaces it with the host's default. max_size below
  // needs the real default, since compare passes it on unchanged.
  o->max_pool_size = 0;
  o->protocols = nullptr;
  o->max_size = host::comparison_options{}.max_size;
}

// All three arrays are required, and the model is read in full before the first copy, so a failed
// read leaves them as they were.
int pairgibbs_design_model_from_fit(const char *path, double cellp[4],
                                    double sens[2], double spec[2],
                                    pairgibbs_error *err) {
  return capi::guard(err, [&] {
    capi::require(path, "path");
    capi::require(cellp, "cellp");
    capi::require(sens, "sens");
    capi::require(spec, "spec");
    const host::model m = host::model_from_fit(path);
    std::copy(m.cellp.begin(), m.cellp.end(), cellp);
    std::copy(m.sens.begin(), m.sens.end(), sens);
    std::copy(m.spec.begin(), m.spec.end(), spec);
  });
}

// Lets a caller test a list's length and largest size before building it. A max_pool_size of 0
// means the default, as in a run, but an empty list is an error here while options_of lets it
// through.
int pairgibbs_design_check_size(int64_t n_pool_sizes, int64_t largest,
                                int64_t max_pool_size, pairgibbs_error *err) {
  return capi::guard(err, [&] {
    if (max_pool_size < 0)
      throw host::usage_error("max_pool_size must not be negative");
    if (n_pool_sizes < 1)
      throw host::usage_error(
          "no pool size given; a design compares at least one");
    host::check_design_size(n_pool_sizes, largest,
                            max_pool_size > 0
                                ? max_pool_size
                                : host::design_options{}.max_pool_size);
  });
}

// release passes ownership to the caller, who must end it with pairgibbs_design_free. If the run
// throws, the assignment is never reached and *out keeps its old value.
int pairgibbs_design_run(const pairgibbs_design_options *o,
                         pairgibbs_design **out, pairgibbs_error *err) {
  return capi::guard(err, [&] {
    capi::require(o, "the options");
    capi::require(out, "out");
    *out = capi::run(*o).release();
  });
}

// Callers size their buffers by this: one element per row, or rows times PAIRGIBBS_DESIGN_COLUMNS
// for pairgibbs_design_values.
int64_t pairgibbs_design_size(const pairgibbs_design *d) {
  return d ? d->rows : 0;
}

void pairgibbs_design_values(const pairgibbs_design *d, double *values) {
  if (d && values) std::copy(d->values.begin(), d->values.end(), values);
}

// The names are static, so they need no design and stay valid after one is freed.
const char *pairgibbs_design_column_name(int j) {
  if (j < 0 || j >= PAIRGIBBS_DESIGN_COLUMNS) return nullptr;
  return capi::column_names[j];
}

void pairgibbs_design_choice(const pairgibbs_design *d, int32_t choice[5]) {
  if (d && choice)
    std::copy(std::begin(d->choice), std::end(d->choice), choice);
}

// The text lives inside the design and is valid until that is freed.
const char *pairgibbs_design_table(const pairgibbs_design *d) {
  return d ? d->table.c_str() : "";
}

// i counts rows from 0; one outside the table gives null rather than an empty string.
const char *pairgibbs_design_protocol(const pairgibbs_design *d, int64_t i) {
  if (!d || i < 0 || i >= d->rows) return nullptr;
  return d->protocol[static_cast<std::size_t>(i)].c_str();
}

const char *pairgibbs_design_configuration(const pairgibbs_design *d,
                                           int64_t i) {
  if (!d || i < 0 || i >= d->rows) return nullptr;
  return d->configuration[static_cast<std::size_t>(i)].c_str();
}

void pairgibbs_design_tests(const pairgibbs_design *d, double *pooled,
                            double *own) {
  if (!d) return;
  if (pooled) std::copy(d->pooled.begin(), d->pooled.end(), pooled);
  if (own) std::copy(d->own.begin(), d->own.end(), own);
}

// k = -1 asks for the best row overall, k from 0 up for that of a protocol. With two protocols
// compared there are three entries: k = 1 reads the last, and k = 2 gives -1, the same answer as
// for a protocol without a best row.
int64_t pairgibbs_design_best(const pairgibbs_design *d, int32_t k) {
  if (!d || k < -1 || k + 1 >= static_cast<int32_t>(d->best.size())) return -1;
  return d->best[static_cast<std::size_t>(k + 1)];
}

// A row outside the table gives 0, the same as one that is not near its best.
int32_t pairgibbs_design_near_best(const pairgibbs_design *d, int64_t i) {
  if (!d || i < 0 || i >= d->rows) return 0;
  return d->near[static_cast<std::size_t>(i)];
}

// Ends the life of every string obtained from the design. A null pointer is allowed, as delete
// ignores it.
void pairgibbs_design_free(pairgibbs_design *d) { delete d; }

}  // extern "C"
