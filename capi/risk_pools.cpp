// risk_pools.cpp - pools formed by risk through the C API: the assignment
// and both rows of figures in flat arrays, the table and the JSON.
#include "host/design/risk_pools.h"

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "capi/handles.h"
#include "host/design/operating.h"
#include "host/report/design_report.h"
#include "host/report/json_text.h"
#include "host/util/errors.h"

// Runs a risk-based pooling design once and keeps the result, its table and its JSON in one handle
// that the calls below read from. The run checks the arguments, turns the caller's columns of
// cells into one record per individual, and renders both texts straight away, so the pointers
// handed out for them last until the handle is freed. A caller asks for the number of individuals
// first, since the assignment arrays need that many entries. A null handle gives zero, an empty
// string or no writes at all.
struct pairgibbs_risk_pools {
  pairgibbs::host::risk_pool_result result;
  std::string table, json;
};

namespace pairgibbs::capi {

namespace {

// One row of figures in the design columns: the largest pool or common
// size, and no single retest chance.
void put_row(const host::protocol_point &p, int size, std::size_t i,
             double *values) {
  host::operating_point o = host::operating_point_of(p);
  o.pool_size = size;
  o.retest_probability = std::numeric_limits<double>::quiet_NaN();
  const auto v = design_row(o, p.cost_per_individual);
  // The two rows are interleaved: figure j of row i goes to j * 2 + i, so figure 3 of the second
  // row (i = 1) lands in values[7]. The caller's array must hold twice as many doubles as
  // design_row returns.
  for (std::size_t j = 0; j < v.size(); ++j) values[j * 2 + i] = v[j];
}

std::unique_ptr<pairgibbs_risk_pools> run(
    int64_t n, const double *cells, const pairgibbs_risk_pool_options &o) {
  // Tested before n is cast to an unsigned size, where a negative value would become a huge row
  // count.
  if (n < 1)
    throw host::usage_error("no individuals to pool: n must be at least 1");
  require(cells, "cells");
  host::model m;
  for (int t = 0; t < 2; ++t) {
    m.sens[t] = o.sens[t];
    m.spec[t] = o.spec[t];
  }
  host::check_parameters(m, false);
  const host::accuracy_model a = pooled_accuracy_of(o.pooled, o.sens, o.spec);
  const auto rows = static_cast<std::size_t>(n);
  std::vector<host::cell4> c(rows);
  // The input is stored column by column: with n = 3, cell k = 2 of individual i = 1 is read from
  // cells[7].
  for (std::size_t i = 0; i < rows; ++i)
    for (std::size_t k = 0; k < 4; ++k) c[i][k] = cells[k * rows + i];
  host::risk_pool_options ro;
  ro.max_size = o.max_size;
  ro.costs = {o.pool_cost, o.individual_cost};
  auto p = std::make_unique<pairgibbs_risk_pools>();
  p->result = host::risk_pools(c, a, ro);
  // The tool's table after its first line, which names its files.
  const std::string table = host::risk_pools_table(p->result, a, ro, {}, "");
  // Without a newline find gives npos, and npos + 1 wraps to 0, so the whole text would be kept.
  p->table = table.substr(table.find('\n') + 1);
  p->json = host::json_text(host::risk_pools_json(p->result, a, ro));
  return p;
}

}  // namespace

}  // namespace pairgibbs::capi

using namespace pairgibbs;

extern "C" {

void pairgibbs_risk_pool_options_init(pairgibbs_risk_pool_options *o) {
  if (!o) return;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const host::risk_pool_options d;
  *o = pairgibbs_risk_pool_options{};
  // The accuracies get no default: they stay NaN until the caller sets them, while the size limit
  // and the costs are taken from the host's own defaults.
  for (double &v : o->sens) v = nan;
  for (double &v : o->spec) v = nan;
  o->max_size = d.max_size;
  o->pool_cost = d.costs.pool;
  o->individual_cost = d.costs.individual;
}

int pairgibbs_risk_pools_run(int64_t n, const double *cells,
                             const pairgibbs_risk_pool_options *o,
                             pairgibbs_risk_pools **out, pairgibbs_error *err) {
  return capi::guard(err, [&] {
    capi::require(o, "the options");
    capi::require(out, "out");
    *out = capi::run(n, cells, *o).release();
  });
}

int64_t pairgibbs_risk_pools_individuals(const pairgibbs_risk_pools *p) {
  return p ? static_cast<int64_t>(p->result.risk.size()) : 0;
}

int64_t pairgibbs_risk_pools_count(const pairgibbs_risk_pools *p) {
  return p ? static_cast<int64_t>(p->result.sizes.size()) : 0;
}

void pairgibbs_risk_pools_assignment(const pairgibbs_risk_pools *p,
                                     int64_t *row, int64_t *pool, int32_t *size,
                                     double *risk) {
  if (!p) return;
  const host::risk_pool_result &r = p->result;
  std::size_t at = 0;
  // The order lists the members pool after pool, so one running index serves all pools: sizes {2,
  // 3} give entries 0 and 1 to pool 1 and entries 2 to 4 to pool 2.
  for (std::size_t k = 0; k < r.sizes.size(); ++k)
    for (int m = 0; m < r.sizes[k]; ++m, ++at) {
      // Rows are written as stored, counted from 0, whereas pools are numbered from 1. Risks are
      // kept in input order and so are looked up through the row.
      if (row) row[at] = static_cast<int64_t>(r.order[at]);
      if (pool) pool[at] = static_cast<int64_t>(k) + 1;
      if (size) size[at] = r.sizes[k];
      if (risk) risk[at] = r.risk[r.order[at]];
    }
}

void pairgibbs_risk_pools_values(const pairgibbs_risk_pools *p, double *values,
                                 double *pooled, double *own) {
  if (!p) return;
  const host::risk_pool_result &r = p->result;
  const host::protocol_point *rows[2] = {&r.risk_based, &r.random};
  const int sizes[2] = {r.risk_based.largest_pool, r.common_size};
  for (std::size_t i = 0; i < 2; ++i) {
    if (values) capi::put_row(*rows[i], sizes[i], i, values);
    // The pooled tests are divided by the unit while the individual tests are copied as they
    // stand: 2 pooled tests over a unit of 8 give 0.25.
    if (pooled)
      pooled[i] = rows[i]->pooled_tests / static_cast<double>(rows[i]->unit);
    if (own) own[i] = rows[i]->individual_tests;
  }
}

const char *pairgibbs_risk_pools_table(const pairgibbs_risk_pools *p) {
  return p ? p->table.c_str() : "";
}

const char *pairgibbs_risk_pools_json(const pairgibbs_risk_pools *p) {
  return p ? p->json.c_str() : "";
}

// Also ends the life of the table and JSON pointers; a null handle is accepted.
void pairgibbs_risk_pools_free(pairgibbs_risk_pools *p) { delete p; }

}  // extern "C"
