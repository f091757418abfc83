// protocols.cpp - every protocol's exact operating characteristics and the
// comparison of their configurations; see protocols.h and docs/design.md.
#include "host/design/protocols.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "host/design/design.h"
#include "host/design/mates.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

// A test's chance of being positive for either trait, and negative for
// both, by the tested group's true state. Positive is trait 1 positive, or
// trait 1 negative and trait 2 positive: a sum of non-negative terms, so
// that a rare retest keeps its digits.
struct test_chances {
  cell4 pos{}, neg{};
};

test_chances chances(const test_accuracy &a) {
  test_chances c;
  for (int y = 0; y < 4; ++y) {
    const bool t1 = (y & 1) != 0, t2 = (y & 2) != 0;
    c.pos[y] = trait_probability(a, 0, t1, 1) +
               trait_probability(a, 0, t1, 0) * trait_probability(a, 1, t2, 1);
    c.neg[y] = outcome_probability(a, y, 0);
  }
  return c;
}

// A group around a unit (a smaller group or an individual): its test, and
// the state of its members outside the unit.
struct enclosing {
  test_chances test;
  group_state rest;
};

// By the unit's own state: the chance that every group around it tests
// positive, so that the unit is tested, and the chance that one does not.
struct reach {
  cell4 all{1, 1, 1, 1};
  cell4 not_all{0, 0, 0, 0};
};

// Outermost group first: after a group, the chances are those of the state
// of what it holds next, whose state or'ed with the rest is the group's.
reach reach_through(const std::vector<enclosing> &chain) {
  reach r;
  for (const enclosing &e : chain) {
    reach next{{0, 0, 0, 0}, {0, 0, 0, 0}};
    for (int z = 0; z < 4; ++z)
      for (int s = 0; s < 4; ++s) {
        const int y = z | s;
        next.all[z] += e.rest[s] * e.test.pos[y] * r.all[y];
        next.not_all[z] +=
            e.rest[s] * (r.not_all[y] + e.test.neg[y] * r.all[y]);
      }
    r = next;
  }
  return r;
}

// The calls of individuals whose own test is done with the chances of r,
// weighted by w, their share of the unit.
void add_calls(protocol_point &o, double w, const cell4 &cellp, const reach &r,
               const test_accuracy &own) {
  for (int c = 0; c < 4; ++c)
    for (int t = 0; t < 2; ++t) {
      const int truly = (c >> t) & 1;
      const double pos = trait_probability(own, t, truly != 0, 1);
      const double neg = trait_probability(own, t, truly != 0, 0);
      o.calls[t][truly][1] += w * cellp[c] * r.all[c] * pos;
      o.calls[t][truly][0] += w * cellp[c] * (r.not_all[c] + r.all[c] * neg);
    }
}

double ratio(double part, double other) {
  const double whole = part + other;
  return whole > 0.0 ? part / whole : std::numeric_limits<double>::quiet_NaN();
}

void derive_ratios(protocol_point &o) {
  for (int t = 0; t < 2; ++t) {
    const call_masses &w = o.calls[t];
    o.sensitivity[t] = ratio(w[1][1], w[1][0]);
    o.specificity[t] = ratio(w[0][0], w[0][1]);
    o.ppv[t] = ratio(w[1][1], w[0][1]);
    o.npv[t] = ratio(w[0][0], w[1][0]);
    o.false_positives_per_10000[t] = 1e4 * w[0][1];
    o.false_negatives_per_10000[t] = 1e4 * w[1][0];
  }
}

// A nested protocol, group kind by group kind from the master pool down:
// each kind's chance of being tested and positive, which tests its
// children, and at the last pooled stage its members' calls.
struct nested_walk {
  const cell4 &cellp;
  const accuracy_model &a;
  const std::vector<int> &stages;  // pooled group sizes, outermost first
  const std::vector<group_state> &states;
  protocol_point &o;
  std::vector<enclosing> chain{};

  // `count` groups of this kind (stage j, n members) per unit.
  void group(std::size_t j, int n, double count) {
    const test_chances t = chances(accuracy_at(a, static_cast<int>(j + 1), n));
    const reach r = reach_through(chain);
    double tested_positive = 0;
    for (int x = 0; x < 4; ++x)
      tested_positive +=
          states[static_cast<std::size_t>(n)][x] * t.pos[x] * r.all[x];
    if (j == 0) o.first_positive = tested_positive;
    if (j + 1 == stages.size()) {
      const double w = count * n / static_cast<double>(o.unit);
      o.individual_tests += w * tested_positive;
      chain.push_back({t, states[static_cast<std::size_t>(n - 1)]});
      add_calls(o, w, cellp, reach_through(chain), a.individual);
      chain.pop_back();
      return;
    }
    const int size = stages[j + 1];
    const int whole = n / size, rest = n % size;
    o.pooled_tests += count * (whole + (rest > 0 ? 1 : 0)) * tested_positive;
    for (const auto &[m, k] : {std::pair{size, whole}, std::pair{rest, 1}}) {
      if (m == 0 || k == 0) continue;
      chain.push_back({t, states[static_cast<std::size_t>(n - m)]});
      group(j + 1, m, count * k);
      chain.pop_back();
    }
  }
};

void nested_point(protocol_point &o, const std::vector<int> &stages,
                  const cell4 &cellp, const accuracy_model &a) {
  o.unit = stages.empty() ? 1 : stages.front();
  if (stages.empty()) {
    o.individual_tests = 1;
    add_calls(o, 1.0, cellp, reach{}, a.individual);
    return;
  }
  const std::vector<group_state> states = group_states(cellp, stages.front());
  o.pooled_tests = 1;
  nested_walk{cellp, a, stages, states, o}.group(0, stages.front(), 1.0);
}

// An r x c array, by its specimen at the first place: its row and column
// pools hold the others of its row (c - 1) and of its column (r - 1).
void array_point(protocol_point &o, int rows, int cols, const cell4 &cellp,
                 const accuracy_model &a) {
  const test_chances row = chances(accuracy_at(a, 1, cols));
  const test_chances col = chances(accuracy_at(a, 1, rows));
  const group_state in_row = group_states(cellp, cols - 1).back();
  const group_state in_col = group_states(cellp, rows - 1).back();
  // By a specimen's cell: its row pool positive or negative, its column's.
  cell4 row_pos{}, row_neg{}, col_pos{}, col_neg{};
  for (int z = 0; z < 4; ++z)
    for (int s = 0; s < 4; ++s) {
      row_pos[z] += in_row[s] * row.pos[z | s];
      row_neg[z] += in_row[s] * row.neg[z | s];
      col_pos[z] += in_col[s] * col.pos[z | s];
      col_neg[z] += in_col[s] * col.neg[z | s];
    }
  // The others of the specimen's row, each weighted by its column staying
  // negative (and of its column, by its row): their state or'ed, as mass.
  cell4 row_mates{}, col_mates{};
  for (int z = 0; z < 4; ++z) {
    row_mates[z] = cellp[z] * col_neg[z];
    col_mates[z] = cellp[z] * row_neg[z];
  }
  const group_state rows_quiet = group_states(row_mates, cols - 1).back();
  const group_state cols_quiet = group_states(col_mates, rows - 1).back();
  reach r;
  for (int z = 0; z < 4; ++z) {
    // Its row positive and every column negative, and the other way.
    double only_row = 0, only_col = 0;
    for (int s = 0; s < 4; ++s) {
      only_row += rows_quiet[s] * row.pos[z | s];
      only_col += cols_quiet[s] * col.pos[z | s];
    }
    only_row *= col_neg[z];
    only_col *= row_neg[z];
    r.all[z] = row_pos[z] * col_pos[z] + only_row + only_col;
    // Not tested: both its pools negative, or one positive while another
    // pool of the other direction is positive too.
    r.not_all[z] = row_neg[z] * col_neg[z] +
                   std::max(0.0, row_pos[z] * col_neg[z] - only_row) +
                   std::max(0.0, row_neg[z] * col_pos[z] - only_col);
  }
  o.unit = static_cast<std::int64_t>(rows) * cols;
  o.pooled_tests = rows + cols;
  for (int z = 0; z < 4; ++z) o.individual_tests += cellp[z] * r.all[z];
  o.first_positive = o.individual_tests;
  add_calls(o, 1.0, cellp, r, a.individual);
}

void hierarchy_sizes(const std::vector<int> &stages, std::size_t j, int n,
                     std::set<std::int64_t> &out) {
  out.insert(n);
  if (j + 1 >= stages.size()) return;
  const int size = stages[j + 1];
  if (n / size > 0) hierarchy_sizes(stages, j + 1, size, out);
  if (n % size > 0) hierarchy_sizes(stages, j + 1, n % size, out);
}

// The pooled group sizes of a nested configuration.
std::vector<int> pooled_stages(const configuration &c) {
  if (c.p == protocol::individual) return {};
  if (c.p == protocol::two_stage) return c.sizes;
  return {c.sizes.begin(), c.sizes.end() - 1};
}

}  // namespace

double pool_positive(const group_state &s, const accuracy_model &a, int size) {
  const test_chances t = chances(accuracy_at(a, 1, size));
  double p = 0;
  for (int y = 0; y < 4; ++y) p += s[y] * t.pos[y];
  return p;
}

void add_pools(protocol_point &o, double count, int size, const pool_moments &m,
               const accuracy_model &a) {
  // By each member's own cell c: the mass whose own test is done (its pool
  // positive) and the mass called negative without one.
  cell4 reached{}, unreached{};
  if (size == 1) {
    o.individual_tests += count;
    for (int c = 0; c < 4; ++c) reached[c] = m.marked[c][0];
  } else {
    const test_chances t = chances(accuracy_at(a, 1, size));
    o.pooled_tests += count;
    double positive = 0;
    for (int y = 0; y < 4; ++y) positive += m.state[y] * t.pos[y];
    o.individual_tests += count * size * positive;
    for (int c = 0; c < 4; ++c)
      for (int s = 0; s < 4; ++s) {
        reached[c] += m.marked[c][s] * t.pos[c | s];
        unreached[c] += m.marked[c][s] * t.neg[c | s];
      }
  }
  for (int c = 0; c < 4; ++c)
    for (int t = 0; t < 2; ++t) {
      const bool truly = ((c >> t) & 1) != 0;
      const double pos = trait_probability(a.individual, t, truly, 1);
      const double neg = trait_probability(a.individual, t, truly, 0);
      o.calls[t][truly][1] += count * reached[c] * pos;
      o.calls[t][truly][0] += count * (unreached[c] + reached[c] * neg);
    }
}

void finish_pools(protocol_point &o, std::int64_t individuals,
                  const test_costs &costs) {
  const auto n = static_cast<double>(individuals);
  o.unit = individuals;
  o.individual_tests /= n;
  for (call_masses &w : o.calls)
    for (auto &row : w)
      for (double &v : row) v /= n;
  o.tests_per_individual = o.pooled_tests / n + o.individual_tests;
  o.cost_per_individual =
      costs.pool * o.pooled_tests / n + costs.individual * o.individual_tests;
  derive_ratios(o);
}

std::string configuration_name(const configuration &c) {
  if (c.p == protocol::array && c.sizes.size() == 2)
    return fmt::format("{}x{}", c.sizes[0], c.sizes[1]);
  std::string s;
  for (int k : c.sizes) s += (s.empty() ? "" : ",") + std::to_string(k);
  return s;
}

void check(const configuration &c) {
  const std::string name = configuration_name(c);
  const bool positive =
      std::all_of(c.sizes.begin(), c.sizes.end(), [](int k) { return k >= 1; });
  switch (c.p) {
    case protocol::two_stage:
      if (c.sizes.size() == 1 && positive) return;
      throw usage_error(fmt::format(
          "a two-stage configuration is one pool size of at least 1, not {}",
          name));
    case protocol::hierarchical: {
      bool descending = c.sizes.size() >= 2 && c.sizes.back() == 1;
      for (std::size_t k = 0; descending && k + 1 < c.sizes.size(); ++k)
        descending = c.sizes[k] > c.sizes[k + 1];
      if (descending) return;
      throw usage_error(fmt::format(
          "a hierarchical configuration runs from the master pool down to 1 "
          "(individuals), each size smaller than the one before, as 16,4,1, "
          "not {}",
          name));
    }
    case protocol::array:
      if (c.sizes.size() == 2 && positive) return;
      throw usage_error(fmt::format(
          "an array configuration is rows and columns, each at least 1, not "
          "{}",
          name));
    case protocol::individual:
      if (c.sizes == std::vector<int>{1}) return;
      throw usage_error("individual testing has one size, 1");
    case protocol::any:
      break;
  }
  throw usage_error("\"any\" is no protocol to plan");
}

std::vector<std::int64_t> pooled_sizes(const configuration &c) {
  std::set<std::int64_t> out;
  if (c.p == protocol::array) {
    out.insert(c.sizes.begin(), c.sizes.end());
  } else {
    const std::vector<int> stages = pooled_stages(c);
    if (!stages.empty()) hierarchy_sizes(stages, 0, stages.front(), out);
  }
  return {out.begin(), out.end()};
}

protocol_point operating_characteristics(const configuration &c,
                                         const cell4 &cellp,
                                         const accuracy_model &a,
                                         const test_costs &costs) {
  check(c);
  protocol_point o;
  o.config = c;
  if (c.p == protocol::array) {
    array_point(o, c.sizes[0], c.sizes[1], cellp, a);
    o.largest_pool = std::max(c.sizes[0], c.sizes[1]);
  } else {
    nested_point(o, pooled_stages(c), cellp, a);
    o.largest_pool = c.sizes.front();
  }
  o.tests_per_individual =
      o.pooled_tests / static_cast<double>(o.unit) + o.individual_tests;
  o.cost_per_individual =
      costs.pool * o.pooled_tests / static_cast<double>(o.unit) +
      costs.individual * o.individual_tests;
  derive_ratios(o);
  return o;
}

std::vector<configuration> configurations(protocol p, int max_size) {
  std::vector<configuration> out;
  switch (p) {
    case protocol::two_stage:
      for (int k = 1; k <= max_size; ++k) out.push_back({p, {k}});
      break;
    case protocol::hierarchical:
      for (int m = 3; m <= max_size; ++m)
        for (int s = 2; s < m; ++s) out.push_back({p, {m, s, 1}});
      break;
    case protocol::array:
      for (int r = 2; r <= max_size; ++r)
        for (int c = r; c <= max_size; ++c) out.push_back({p, {r, c}});
      break;
    case protocol::individual:
      out.push_back({p, {1}});
      break;
    case protocol::any:
      break;
  }
  return out;
}

std::vector<protocol> protocols_named(const std::string &text) {
  if (text == "all")
    return {protocol::two_stage, protocol::hierarchical, protocol::array,
            protocol::individual};
  std::vector<protocol> out;
  std::size_t at = 0;
  while (at <= text.size()) {
    const std::size_t comma = std::min(text.find(',', at), text.size());
    const std::string word = text.substr(at, comma - at);
    // clang-format off
    if (word == "all")
      throw usage_error("\"all\" goes alone; give all, or a list of two-stage, hierarchical, array and individual");
    if (word == "any")
      throw usage_error("\"any\" is no protocol to plan; give all, or a list of two-stage, hierarchical, array and individual");
    try {
      out.push_back(protocol_named(word));
    } catch (const usage_error &) {
      throw usage_error(fmt::format("unknown protocol \"{}\"; give all, or a list of two-stage, hierarchical, array and individual", word));
    }
    // clang-format on
    at = comma + 1;
  }
  return out;
}

namespace {

bool qualifies(const protocol_point &o, double level) {
  if (std::isnan(level)) return true;
  for (int t = 0; t < 2; ++t)
    if (!std::isnan(o.sensitivity[t]) && o.sensitivity[t] < level) return false;
  return true;
}

void check_comparison_options(const comparison_options &o) {
  // clang-format off
  if (o.protocols.empty())
    throw usage_error("no protocol to compare; give two-stage, hierarchical, array, individual or all");
  for (std::size_t k = 0; k < o.protocols.size(); ++k) {
    if (o.protocols[k] == protocol::any)
      throw usage_error("\"any\" is no protocol to plan; give two-stage, hierarchical, array, individual or all");
    if (std::find(o.protocols.begin(), o.protocols.begin() + static_cast<std::ptrdiff_t>(k), o.protocols[k]) != o.protocols.begin() + static_cast<std::ptrdiff_t>(k))
      throw usage_error(fmt::format("the protocol {} is given twice", protocol_name(o.protocols[k])));
  }
  if (o.max_size < 1 || o.max_size > 1000)
    throw usage_error(fmt::format("the largest group size must be from 1 to 1000, not {}", o.max_size));
  if (!(o.near_share >= 0.0))
    throw internal_error("a negative share of the best cost");
  // clang-format on
  check_costs(o.costs);
  check_level(o.min_sensitivity);
}

}  // namespace

comparison compare_protocols(const cell4 &cellp, const accuracy_model &a,
                             const comparison_options &o) {
  check(individual_model(a, cellp), "");
  check(a, "");
  check_comparison_options(o);
  comparison r;
  r.cellp = cellp;
  r.accuracy = a;
  r.options = o;
  std::vector<std::size_t> first{0};
  for (const protocol p : o.protocols) {
    for (const configuration &c : configurations(p, o.max_size)) {
      const std::vector<std::int64_t> sizes = pooled_sizes(c);
      if (!std::all_of(sizes.begin(), sizes.end(),
                       [&](std::int64_t k) { return within_dilution(a, k); })) {
        ++r.left_out;
        continue;
      }
      r.points.push_back(operating_characteristics(c, cellp, a, o.costs));
    }
    first.push_back(r.points.size());
  }
  // clang-format off
  if (r.points.empty())
    throw usage_error(fmt::format("the dilution table covers pools of {} to {}, so no configuration with groups up to {} can be planned with it", a.dilution.front().size, a.dilution.back().size, o.max_size));
  // clang-format on
  const auto cheapest = [&](std::size_t from, std::size_t to) {
    std::optional<std::size_t> pick;
    for (std::size_t i = from; i < to; ++i)
      if (qualifies(r.points[i], o.min_sensitivity) &&
          (!pick || r.points[i].cost_per_individual <
                        r.points[*pick].cost_per_individual))
        pick = i;
    return pick;
  };
  const auto near = [&](std::size_t from, std::size_t to,
                        std::optional<std::size_t> best) {
    std::vector<std::size_t> out;
    if (!best) return out;
    const double limit =
        r.points[*best].cost_per_individual * (1.0 + o.near_share);
    for (std::size_t i = from; i < to; ++i)
      if (qualifies(r.points[i], o.min_sensitivity) &&
          r.points[i].cost_per_individual <= limit)
        out.push_back(i);
    return out;
  };
  r.best = cheapest(0, r.points.size());
  r.near_best = near(0, r.points.size(), r.best);
  for (std::size_t k = 0; k < o.protocols.size(); ++k) {
    r.best_by_protocol.push_back(cheapest(first[k], first[k + 1]));
    r.near_best_by_protocol.push_back(
        near(first[k], first[k + 1], r.best_by_protocol.back()));
  }
  return r;
}

}  // namespace pairgibbs::host
