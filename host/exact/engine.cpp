// engine.cpp - the exact engine over the nested and array passes; see
// engine.h.
#include "host/exact/engine.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <string>
#include <vector>

#include "host/data/accuracy.h"
#include "host/exact/structure.h"
#include "host/util/interrupt.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

namespace {

// Pools with equal keys have the same pool outcomes and the same number of members with each own
// code, so one likelihood serves them all. The pool count and first row are left out, as they
// would split equal patterns. Pool outcome 3 with members {0, 2, 0, 0, 1} gives {3, 0, 2, 0, 0,
// 1}.
std::array<std::int32_t, own_codes + 1> key_of(const pool_pattern &q) {
  std::array<std::int32_t, own_codes + 1> k{};
  k[0] = q.pooltests;
  for (std::size_t c = 0; c < own_codes; ++c) k[c + 1] = q.members[c];
  return k;
}

// Every pool with its outcomes counted, in order of first appearance, from
// the pool index that check() built.
std::vector<pool_pattern> group_pools(const checked_screening &s,
                                      std::vector<std::int32_t> &row_pool) {
  const auto &rows = s.rows();
  const std::vector<std::int32_t> &first_row = s.pool_first();
  std::vector<pool_pattern> pools;
  pools.reserve(s.pools());
  row_pool.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The row that stands for row i's pool. A row naming itself opens a new pool; any other row
    // copies its head's pool number, so the head must come earlier in the file.
    const std::size_t head = static_cast<std::size_t>(first_row[i]);
    if (head == i) {
      row_pool[i] = static_cast<std::int32_t>(pools.size());
      pools.emplace_back();
      // The pool's outcomes are read from its first row alone: pooltest1 = 0 and pooltest2 = 1
      // give 2.
      pools.back().pooltests = rows[i].pooltest1 + 2 * rows[i].pooltest2;
      pools.back().first_row = i;
      pools.back().pools = 1;
    } else {
      row_pool[i] = row_pool[head];
    }
    pools[static_cast<std::size_t>(row_pool[i])]
        .members[static_cast<std::size_t>(own_code(rows[i]))] += 1;
  }
  return pools;
}

}  // namespace

int own_code(const screening_row &r) {
  // Code 0 is kept for members without a retest, so that a retest with both outcomes 0 stays
  // distinct as code 1. Both outcomes 1 give code 4.
  if (!r.retested()) return 0;
  return 1 + r.indtest1.value_or(0) + 2 * r.indtest2.value_or(0);
}

void fill_tables(const model &accuracy, std::array<cell4, own_codes> &own_lik,
                 std::array<cell4, 4> &pool_lik) {
  const test_accuracy a{accuracy.sens, accuracy.spec};
  // A member who was not retested adds no evidence of their own: a factor of 1 in every cell.
  for (std::size_t c = 0; c < 4; ++c) own_lik[0][c] = 1;
  for (int t = 0; t < 4; ++t)
    for (int state = 0; state < 4; ++state) {
      const double v = outcome_probability(a, state, t);
      // Own codes sit one above the outcome pair because of code 0, so pair t = 2 fills own_lik[3]
      // but pool_lik[2].
      own_lik[static_cast<std::size_t>(t + 1)]
             [static_cast<std::size_t>(state)] = v;
      pool_lik[static_cast<std::size_t>(t)][static_cast<std::size_t>(state)] =
          v;
    }
}

exact_engine::exact_engine(const checked_screening &s, const model &accuracy) {
  check_accuracy(accuracy, "model");
  nind_ = s.nind();
  pooled_input in;
  // Also fills in.row_pool, which leads from a row to its pool; in.pool_pattern below leads on
  // from the pool to its pattern.
  const std::vector<pool_pattern> pools = group_pools(s, in.row_pool);
  pools_ = pools.size();
  std::map<std::array<std::int32_t, own_codes + 1>, std::uint32_t>
      pattern_index;
  in.pool_pattern.reserve(pools.size());
  std::vector<std::int64_t> first_pool;
  for (std::size_t j = 0; j < pools.size(); ++j) {
    const pool_pattern &q = pools[j];
    // The value offered is the index the pattern will get if it is new; for a known key, emplace
    // leaves the map alone and returns the existing index.
    auto [it, added] = pattern_index.emplace(
        key_of(q), static_cast<std::uint32_t>(patterns_.size()));
    if (added) {
      // The copy arrives with pools = 1, so the first pool is already counted and only later ones
      // add to it.
      patterns_.push_back(q);
      first_pool.push_back(static_cast<std::int64_t>(j));
    } else {
      patterns_[it->second].pools += 1;
    }
    in.pool_pattern.push_back(it->second);
  }
  // The nested pass over the same patterns: members by own code, each
  // pool's test.
  std::array<cell4, own_codes> own_lik{};
  std::array<cell4, 4> pool_lik{};
  fill_tables(accuracy, own_lik, pool_lik);
  // Test classes: each individual outcome, then each pool outcome, all
  // with the one accuracy.
  in.leaf_own.assign(own_lik.begin(), own_lik.end());
  // Entry 0 stays empty, since code 0 involves no test.
  in.leaf_tests.resize(own_codes);
  for (std::uint32_t t = 0; t < 4; ++t) {
    in.leaf_tests[t + 1] = {t};
    classes_.push_back({static_cast<int>(t), {}});
  }
  // The pool classes follow the four individual ones as 4 to 7, which the 4 + q.pooltests below
  // relies on: pool outcome 2 is class 6, while individual outcome 2 is class 2.
  for (int t = 0; t < 4; ++t) classes_.push_back({t, {}});
  for (std::size_t j = 0; j < patterns_.size(); ++j) {
    const pool_pattern &q = patterns_[j];
    in.patterns.push_back({pool_lik[static_cast<std::size_t>(q.pooltests)],
                           {static_cast<std::uint32_t>(4 + q.pooltests)},
                           {q.members.begin(), q.members.end()},
                           q.pools,
                           first_pool[j]});
  }
  const auto &rows = s.rows();
  in.row_code.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i)
    in.row_code[i] = static_cast<std::uint8_t>(own_code(rows[i]));
  nested_ = nested_pass(in);
  group_place_.reserve(pools.size());
  for (const pool_pattern &q : pools)
    group_place_.push_back(static_cast<std::int64_t>(q.first_row));
}

exact_engine::exact_engine(const screening_tests &s,
                           const accuracy_model &accuracy,
                           std::int64_t max_array_states) {
  check(accuracy, "model");
  nind_ = s.nind();
  screening_parts parts = split_screening(s, accuracy);
  classes_ = parts.classes;
  nested_ = nested_pass(parts.nested);
  for (std::int32_t t : parts.group_test) group_place_.push_back(t);
  // Arrays the same up to the order of their rows and columns are passed
  // over once; each keeps its specimens in the order of its key, to take
  // its posterior from the first such array.
  std::map<std::string, std::size_t> seen;
  std::vector<std::int32_t> order;
  for (std::size_t k = 0; k < parts.arrays.size(); ++k) {
    array_input &a = parts.arrays[k];
    // The key and order have to be taken before the array is moved into its pass below.
    const std::string key = array_key(a, order);
    const auto [it, added] = seen.emplace(key, arrays_.size());
    if (added) {
      arrays_.emplace_back(std::move(a), max_array_states);
      // Starts at 0 because the increment below runs for every array, the first of its key
      // included.
      array_weight_.push_back(0);
      array_place_.push_back(parts.array_test[k]);
    }
    array_weight_[it->second] += 1;
    array_of_.push_back(it->second);
    array_order_.push_back(order);
  }
  npools_arrays_ = parts.arrays.size();
  pools_ = nested_.roots() + npools_arrays_;
}

exact_derivatives exact_engine::derivatives(const cell4 &p,
                                            bool with_hessian) const {
  stop_if_interrupted();
  exact_derivatives r = nested_.derivatives(p, with_hessian);
  for (std::size_t k = 0; k < arrays_.size(); ++k) {
    const exact_derivatives one = arrays_[k].derivatives(p, with_hessian);
    // Log-likelihoods of separate arrays add, so the shared pass counts once for each array it
    // stands for: three alike arrays at -2.5 contribute -7.5.
    const double w = static_cast<double>(array_weight_[k]);
    r.loglik += w * one.loglik;
    for (std::size_t d = 0; d < 4; ++d) {
      r.gradient[d] += w * one.gradient[d];
      for (std::size_t g = 0; g < 4; ++g)
        r.hessian[d][g] += w * one.hessian[d][g];
    }
  }
  return r;
}

double exact_engine::loglik_at(const cell4 &p,
                               const std::vector<cell4> &class_lik) const {
  double l = nested_.loglik_at(p, class_lik);
  for (std::size_t k = 0; k < arrays_.size(); ++k)
    l += static_cast<double>(array_weight_[k]) *
         arrays_[k].loglik_at(p, class_lik);
  return l;
}

void exact_engine::add_derivatives(
    const cell4 &p, const std::vector<std::array<sparse_jet, 4>> &class_jet,
    bool with_hessian, joint_derivatives &r) const {
  stop_if_interrupted();
  // The passes add into r, which may already hold other terms, so each array's weight is handed to
  // its pass instead of scaling r afterwards.
  nested_.add_derivatives(p, class_jet, with_hessian, r);
  for (std::size_t k = 0; k < arrays_.size(); ++k)
    arrays_[k].add_derivatives(p, class_jet, with_hessian,
                               static_cast<double>(array_weight_[k]), r);
}

double exact_engine::loglik(const cell4 &p) const {
  double l = nested_.loglik(p);
  for (std::size_t k = 0; k < arrays_.size(); ++k)
    l += static_cast<double>(array_weight_[k]) * arrays_[k].loglik(p);
  return l;
}

bool exact_engine::first_impossible(const cell4 &p, std::int64_t &where) const {
  std::int64_t root = 0;
  // Nested groups are searched before arrays, and where is written only when something impossible
  // is found. A negative root is passed on unchanged, so individual 6 outside every group is
  // reported as -7.
  if (nested_.first_impossible(p, root)) {
    // An individual outside every group is the root -1 - index.
    where = root >= 0 ? group_place_[static_cast<std::size_t>(root)] : root;
    return true;
  }
  for (std::size_t k = 0; k < arrays_.size(); ++k)
    if (std::isinf(arrays_[k].loglik(p))) {
      where = array_place_[k];
      return true;
    }
  return false;
}

cell4 exact_engine::gradient(const cell4 &p) const {
  return derivatives(p, false).gradient;
}

matrix3 exact_engine::information(const cell4 &p) const {
  // theta_a = p_a for a < 3 and p_3 = 1 - the others: d p / d theta_a is
  // e_a - e_3.
  const matrix4 h = derivatives(p, true).hessian;
  // The cells are linear in theta, so the chain rule leaves only second derivatives, with no
  // gradient term. With a diagonal Hessian of -8, -4, -2, -1, info[0][0] is 8 + 1 = 9 and
  // info[0][1] is 1, through the shared p_3.
  matrix3 info{};
  for (std::size_t a = 0; a < 3; ++a)
    for (std::size_t b = 0; b < 3; ++b)
      info[a][b] = -(h[a][b] - h[a][3] - h[3][b] + h[3][3]);
  return info;
}

std::vector<posterior_row> exact_engine::posterior(const cell4 &p) const {
  std::vector<posterior_row> rows;
  nested_.posterior(p, rows);
  // These passes must finish before the copying below, which reads the rows they fill.
  for (const array_pass &a : arrays_) a.posterior(p, rows);
  // Each array's specimens from the first array of its key, place by
  // place.
  std::vector<std::size_t> first(arrays_.size(), array_of_.size());
  for (std::size_t k = 0; k < array_of_.size(); ++k) {
    std::size_t &f = first[array_of_[k]];
    // The array count is no valid index, so it marks a key not met yet. The first array of a key
    // keeps the rows its own pass wrote.
    if (f == array_of_.size()) {
      f = k;
      continue;
    }
    const std::vector<std::int32_t> &from = array_order_[f],
                                    &to = array_order_[k];
    // Equal keys make place j in both orders correspond. With from = {4, 7} and to = {12, 10}, row
    // 12 takes row 4's posterior and row 10 takes row 7's.
    for (std::size_t j = 0; j < to.size(); ++j)
      rows[static_cast<std::size_t>(to[j])] =
          rows[static_cast<std::size_t>(from[j])];
  }
  return rows;
}

}  // namespace pairgibbs::host
