// screening.cpp - screenings through the C API: from columns, from a file
// or simulated; the tool's checks; the columns read back.
#include <fmt/format.h>

#include <limits>
#include <memory>
#include <stdexcept>

#include "capi/handles.h"
#include "host/data/covariates.h"
#include "host/data/screening_csv.h"
#include "host/data/simulate.h"
#include "host/util/errors.h"

namespace pairgibbs::capi {

namespace {
using host::screening_row;

// The caller chooses the code that stands for an empty outcome, and it is compared first, so a
// code of 0 or 1 would hide real outcomes. Other values pass through unchanged, with no range
// check here.
std::optional<int> own_outcome(std::int32_t v, std::int32_t missing) {
  if (v == missing) return std::nullopt;
  return v;
}

// A pool outcome cannot be left empty: the row has no way to hold one.
int pool_outcome(std::int32_t v, std::int32_t missing, const char *name,
                 const screening_row &r) {
  // The error takes its position from the row, so the row's line, pool and id must be filled in
  // before this is called.
  if (v == missing)
    throw host::input_error(
        {"", r.line, r.pool, r.id, host::numbering::rows}, name,
        fmt::format("{} is empty; it must be 0 or 1", name));
  return v;
}

host::screening from_columns(std::int64_t n, const char *const *ids,
                             const char *const *pools, const std::int32_t *pt1,
                             const std::int32_t *pt2, const std::int32_t *it1,
                             const std::int32_t *it2, std::int32_t missing) {
  if (n < 0)
    throw host::usage_error(
        fmt::format("the number of rows must not be negative, not {}", n));
  // With no rows the arrays are not touched, so null pointers are accepted for an empty screening.
  if (n > 0) {
    require(ids, "ids");
    require(pools, "pools");
    for (const void *column :
         {static_cast<const void *>(pt1), static_cast<const void *>(pt2),
          static_cast<const void *>(it1), static_cast<const void *>(it2)})
      require(column, "an outcome column");
  }
  host::screening s;
  s.counts = host::numbering::rows;
  s.rows.resize(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    screening_row &r = s.rows[i];
    // Line, id and pool come before the outcomes because pool_outcome reports them on failure.
    // Lines count from 1, so the row at index 0 is reported as row 1.
    r.line = static_cast<long>(i) + 1;
    // A null string is read as an empty one, since building a std::string from a null pointer is
    // undefined.
    r.id = ids[i] ? ids[i] : "";
    r.pool = pools[i] ? pools[i] : "";
    r.pooltest1 = pool_outcome(pt1[i], missing, "pooltest1", r);
    r.pooltest2 = pool_outcome(pt2[i], missing, "pooltest2", r);
    r.indtest1 = own_outcome(it1[i], missing);
    r.indtest2 = own_outcome(it2[i], missing);
  }
  return s;
}

std::unique_ptr<pairgibbs_screening> read(const char *path,
                                          pairgibbs_screening **out,
                                          const host::read_options &ro) {
  require(path, "path");
  // Not used for the result, which the callers store themselves; it is tested here so that a null
  // pointer fails before the file is read.
  require(out, "out");
  if (std::string(path) == "-")
    throw host::usage_error(
        "\"-\" (standard input) is not accepted here; give a file name");
  auto s = std::make_unique<pairgibbs_screening>();
  s->data = host::read_screening(std::string(path), ro);
  return s;
}

// Column k beyond the six, or null. The columns are read-only once made,
// and the check moves them with the rows, keeping their addresses.
const host::text_column *extra_column(const pairgibbs_screening *s,
                                      std::int32_t k) {
  if (!s) return nullptr;
  // The lock covers the lookup alone: a check on another thread may be moving the rows at that
  // moment. The pointer is used after the lock is released, which works because the strings keep
  // their addresses.
  const std::lock_guard<std::mutex> hold(s->lock);
  const auto &extra = s->rows().extra;
  if (k < 0 || static_cast<std::size_t>(k) >= extra.size()) return nullptr;
  return &extra[static_cast<std::size_t>(k)];
}

// Row i of s, or null when i is out of range.
const screening_row *row(const pairgibbs_screening *s, std::int64_t i) {
  if (!s) return nullptr;
  // Same scheme as extra_column: locked for the lookup, then the pointer into the handle is used
  // without the lock and stays good until the handle is freed.
  const std::lock_guard<std::mutex> hold(s->lock);
  const auto &rows = s->rows().rows;
  if (i < 0 || i >= static_cast<std::int64_t>(rows.size())) return nullptr;
  return &rows[static_cast<std::size_t>(i)];
}
}  // namespace

const host::checked_screening &checked(pairgibbs_screening &s) {
  // clang-format off
  if (s.tests)
    throw host::usage_error(fmt::format("this screening is {}: the exact route with known accuracies takes it; the Gibbs and Bayesian routes, the joint MLE and regression take two-stage screenings so far", host::protocol_name(s.tests->layout)));
  // clang-format on
  const std::lock_guard<std::mutex> hold(s.lock);
  // The first check is kept and reused, so a screening already checked through
  // pairgibbs_screening_check keeps the pool size limit given there, and the defaults apply only
  // if nothing was checked before. If the check throws, nothing is stored and the next call checks
  // again. A stored result is not replaced, so the reference outlives the lock.
  if (!s.checked) s.checked.emplace(host::check_in_place(s.data));
  return *s.checked;
}

}  // namespace pairgibbs::capi

using namespace pairgibbs;
using capi::guard;
using capi::require;

extern "C" {

int pairgibbs_screening_from_columns(
    int64_t n, const char *const *ids, const char *const *pools,
    const int32_t *pooltest1, const int32_t *pooltest2, const int32_t *indtest1,
    const int32_t *indtest2, int32_t missing, pairgibbs_screening **out,
    pairgibbs_error *err) {
  return guard(err, [&] {
    require(out, "out");
    // Owned by a unique_ptr until the end, so a bad row frees the half-made screening and leaves
    // *out as it was.
    auto s = std::make_unique<pairgibbs_screening>();
    s->data = capi::from_columns(n, ids, pools, pooltest1, pooltest2, indtest1,
                                 indtest2, missing);
    *out = s.release();
  });
}

int pairgibbs_screening_read(const char *path, int ignore_extra_columns,
                             pairgibbs_screening **out, pairgibbs_error *err) {
  return guard(err, [&] {
    host::read_options ro;
    ro.ignore_extra_columns = ignore_extra_columns != 0;
    *out = capi::read(path, out, ro).release();
  });
}

int pairgibbs_screening_read_all(const char *path, pairgibbs_screening **out,
                                 pairgibbs_error *err) {
  return guard(err, [&] {
    host::read_options ro;
    // Keeps the columns beyond the six as text, which is what the extra-column calls below read.
    ro.keep_other_columns = true;
    *out = capi::read(path, out, ro).release();
  });
}

int32_t pairgibbs_screening_extra_count(const pairgibbs_screening *s) {
  if (!s) return 0;
  const std::lock_guard<std::mutex> hold(s->lock);
  return static_cast<int32_t>(s->rows().extra.size());
}

const char *pairgibbs_screening_extra_name(const pairgibbs_screening *s,
                                           int32_t k) {
  const host::text_column *c = capi::extra_column(s, k);
  return c ? c->name.c_str() : nullptr;
}

const char *pairgibbs_screening_extra_value(const pairgibbs_screening *s,
                                            int32_t k, int64_t i) {
  const host::text_column *c = capi::extra_column(s, k);
  // A missing entry gives null, as a bad index does, which keeps it apart from an entry that is an
  // empty string.
  if (!c || i < 0 || i >= static_cast<int64_t>(c->values.size()) ||
      c->missing[static_cast<std::size_t>(i)])
    return nullptr;
  return c->values[static_cast<std::size_t>(i)].c_str();
}

// Fills one number per row and returns the index, from 0, of the first text that is not a finite
// number, or -1 if there is none. Missing entries become NaN and do not count as failures. The
// texts "1.5", missing, "x", "2" give 1.5, NaN, NaN, 2 and return 2.
int64_t pairgibbs_screening_extra_numbers(const pairgibbs_screening *s,
                                          int32_t k, double *values) {
  const host::text_column *c = capi::extra_column(s, k);
  if (!c || !values) return -1;
  int64_t first = -1;
  for (std::size_t i = 0; i < c->values.size(); ++i) {
    values[i] = std::numeric_limits<double>::quiet_NaN();
    if (c->missing[i]) continue;
    if (!host::parse_finite_number(c->values[i], values[i])) {
      // Set again in case the failed parse wrote to the element. The loop goes on, so later rows
      // are still converted.
      values[i] = std::numeric_limits<double>::quiet_NaN();
      if (first < 0) first = static_cast<int64_t>(i);
    }
  }
  return first;
}

int pairgibbs_screening_check(pairgibbs_screening *s, int64_t max_pool_size,
                              pairgibbs_error *err) {
  return guard(err, [&] {
    require(s, "the screening");
    host::check_options o;
    if (max_pool_size < 0)
      throw host::usage_error(fmt::format(
          "max pool size must not be negative, not {}", max_pool_size));
    // Zero leaves the default limit of check_options in force.
    if (max_pool_size > 0) o.max_pool_size = max_pool_size;
    if (s->tests) return;  // checked when it was made
    const std::lock_guard<std::mutex> hold(s->lock);
    if (!s->checked) {
      // This limit governs the result that is kept. Later calls with another limit can only pass
      // or throw; what their check returns is dropped.
      s->checked.emplace(host::check_in_place(s->data, o));
      return;
    }
    // Checked before: a copy is checked against the new limit, and the
    // checked rows, which other calls may be using, stay as they are.
    host::check(s->checked->data(), o);
  });
}

int64_t pairgibbs_screening_size(const pairgibbs_screening *s) {
  if (!s) return 0;
  const std::lock_guard<std::mutex> hold(s->lock);
  return static_cast<int64_t>(s->rows().rows.size());
}

// The string belongs to the handle and must not be used after it is freed; a null handle or an
// index out of range gives null.
const char *pairgibbs_screening_id(const pairgibbs_screening *s, int64_t i) {
  const host::screening_row *r = capi::row(s, i);
  return r ? r->id.c_str() : nullptr;
}

const char *pairgibbs_screening_pool(const pairgibbs_screening *s, int64_t i) {
  const host::screening_row *r = capi::row(s, i);
  return r ? r->pool.c_str() : nullptr;
}

int pairgibbs_screening_outcomes(const pairgibbs_screening *s,
                                 int32_t *pooltest1, int32_t *pooltest2,
                                 int32_t *indtest1, int32_t *indtest2,
                                 int32_t missing, pairgibbs_error *err) {
  return guard(err, [&] {
    require(s, "the screening");
    // clang-format off
    if (s->tests)
      throw host::usage_error(fmt::format("this screening is {}, with no two-stage outcome columns; pairgibbs_screening_csv gives its rows", host::protocol_name(s->tests->layout)));
    // clang-format on
    const std::lock_guard<std::mutex> hold(s->lock);
    const auto &rows = s->rows().rows;
    // An empty screening writes nothing, so its output columns may be null.
    if (!rows.empty())
      for (const void *column : {static_cast<const void *>(pooltest1),
                                 static_cast<const void *>(pooltest2),
                                 static_cast<const void *>(indtest1),
                                 static_cast<const void *>(indtest2)})
        require(column, "an outcome column");
    for (std::size_t i = 0; i < rows.size(); ++i) {
      pooltest1[i] = rows[i].pooltest1;
      pooltest2[i] = rows[i].pooltest2;
      // Only the individual outcomes can be empty, so the missing code appears in these two
      // columns alone. A code other than 0 and 1 keeps empty entries distinguishable.
      indtest1[i] = rows[i].indtest1.value_or(missing);
      indtest2[i] = rows[i].indtest2.value_or(missing);
    }
  });
}

int pairgibbs_screening_truth(const pairgibbs_screening *s, int32_t *cells,
                              pairgibbs_error *err) {
  return guard(err, [&] {
    require(s, "the screening");
    if (!s->truth)
      throw host::usage_error(
          "the screening was not simulated, so it has no true cells");
    if (!s->truth->empty()) require(cells, "cells");
    // Read without the lock: the true cells are set when the screening is made, and neither the
    // check nor the other calls here change them.
    for (std::size_t i = 0; i < s->truth->size(); ++i)
      cells[i] = (*s->truth)[i];
  });
}

// Invalidates the ids, pools and extra-column strings handed out earlier. No other call may still
// be using the handle, since the lock is destroyed with it.
void pairgibbs_screening_free(pairgibbs_screening *s) { delete s; }

int pairgibbs_simulate(int64_t n, int32_t pool_size, const double cellp[4],
                       const double sens[2], const double spec[2],
                       uint64_t seed, pairgibbs_screening **out,
                       pairgibbs_error *err) {
  return guard(err, [&] {
    require(cellp, "cellp");
    require(sens, "sens");
    require(spec, "spec");
    require(out, "out");
    host::model m;
    for (int k = 0; k < 4; ++k) m.cellp[k] = cellp[k];
    for (int t = 0; t < 2; ++t) {
      m.sens[t] = sens[t];
      m.spec[t] = spec[t];
    }
    // The model is complete at this point, cell probabilities included, and is checked before
    // anything is simulated.
    host::check_parameters(m, true);
    host::simulation sim = host::simulate(m, n, pool_size, seed);
    auto s = std::make_unique<pairgibbs_screening>();
    s->data = std::move(sim.data);
    // Storing the cells is what lets pairgibbs_screening_truth answer; screenings made from
    // columns or a file leave them unset.
    s->truth = std::move(sim.cell);
    *out = s.release();
  });
}

}  // extern "C"
