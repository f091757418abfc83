// protocol_cases.h - small screenings of every protocol (hierarchies of two
// and three levels, arrays of 2x2, 2x3 and 3x3, pools of one, mixed group
// sizes, accuracy by stage and by pool size) as tests, and the exact
// likelihood by brute-force enumeration of all 4^n status assignments, for
// the tests of the exact engine, the accuracy engine and the joint MLE.
#ifndef PAIRGIBBS_TESTS_HOST_PROTOCOL_CASES_H
#define PAIRGIBBS_TESTS_HOST_PROTOCOL_CASES_H

#include <cmath>
#include <initializer_list>
#include <string>
#include <vector>

#include "host/data/accuracy.h"
#include "host/data/tests.h"

namespace pairgibbs::host::test {

struct test_row {
  const char *group;
  int outcome;  // cell code: bit 0 trait 1, bit 1 trait 2
  int stage;
  std::vector<std::int32_t> members;
};

inline screening_tests make(int n, const std::vector<test_row> &rows) {
  screening_tests s;
  s.source = "t";
  for (int i = 0; i < n; ++i) {
    s.ids.push_back("i" + std::to_string(i));
    s.lines.push_back(i + 2);
  }
  long line = 1;
  for (const test_row &r : rows)
    s.add_test(r.group, r.outcome, r.stage, ++line, r.members);
  return s;
}

struct brute {
  double loglik = 0;
  cell4 gradient{};
  matrix4 hessian{};
  std::vector<cell4> post;
};

// Sums every assignment's probability; with counts n_c of cell c, a term
// T = prod p_c^n_c * (tests) has dT/dp_c = n_c T / p_c and
// d2T/dp_c dp_d = (n_c n_d - [c = d] n_c) T / (p_c p_d).
inline brute enumerate(const screening_tests &s, const accuracy_model &a,
                       const cell4 &p) {
  const std::size_t n = s.ids.size();
  std::size_t total = 1;
  for (std::size_t i = 0; i < n; ++i) total *= 4;
  double L = 0;
  cell4 dL{};
  matrix4 d2L{};
  std::vector<cell4> joint(n, cell4{});
  std::vector<int> cell(n);
  for (std::size_t code = 0; code < total; ++code) {
    std::array<int, 4> count{};
    double t = 1;
    for (std::size_t i = 0, c = code; i < n; ++i, c /= 4) {
      cell[i] = static_cast<int>(c % 4);
      ++count[static_cast<std::size_t>(cell[i])];
      t *= p[static_cast<std::size_t>(cell[i])];
    }
    for (std::size_t k = 0; k < s.ntests(); ++k) {
      int truth = 0;
      for (std::int64_t m = s.offsets[k]; m < s.offsets[k + 1]; ++m)
        truth |= cell[static_cast<std::size_t>(
            s.members[static_cast<std::size_t>(m)])];
      t *= outcome_probability(a, s.stages[k], s.size(k), truth, s.outcomes[k]);
    }
    L += t;
    for (std::size_t i = 0; i < n; ++i)
      joint[i][static_cast<std::size_t>(cell[i])] += t;
    for (std::size_t c = 0; c < 4; ++c) {
      dL[c] += count[c] * t / p[c];
      for (std::size_t d = 0; d < 4; ++d)
        d2L[c][d] +=
            (count[c] * count[d] - (c == d ? count[c] : 0)) * t / (p[c] * p[d]);
    }
  }
  brute b;
  b.loglik = std::log(L);
  for (std::size_t c = 0; c < 4; ++c) b.gradient[c] = dL[c] / L;
  for (std::size_t c = 0; c < 4; ++c)
    for (std::size_t d = 0; d < 4; ++d)
      b.hessian[c][d] = d2L[c][d] / L - b.gradient[c] * b.gradient[d];
  for (auto &j : joint) {
    for (double &v : j) v /= L;
    b.post.push_back(j);
  }
  return b;
}

inline test_accuracy acc(double s1, double s2, double c1, double c2) {
  test_accuracy a;
  a.sens = {s1, s2};
  a.spec = {c1, c2};
  return a;
}

// Accuracy by stage: individual tests, master pools, subpools.
inline accuracy_model by_stage() {
  accuracy_model a;
  a.individual = acc(0.97, 0.94, 0.99, 0.98);
  a.pooled = {acc(0.88, 0.83, 0.95, 0.93), acc(0.92, 0.89, 0.97, 0.96)};
  return a;
}

// Accuracy by pool size, from a dilution table.
inline accuracy_model by_size() {
  accuracy_model a;
  a.individual = acc(0.97, 0.94, 0.99, 0.98);
  a.dilution = {{1, acc(0.96, 0.93, 0.99, 0.98)},
                {2, acc(0.93, 0.90, 0.985, 0.975)},
                {6, acc(0.81, 0.77, 0.97, 0.95)}};
  return a;
}

struct protocol_case {
  const char *name;
  int n;
  std::vector<test_row> tests;
  accuracy_model accuracy;
};

inline test_row I(const char *g, int o, std::int32_t m) {
  return {g, o, 0, {m}};
}

// `head`'s tests, then `tail`'s.
inline std::vector<test_row> then(std::vector<test_row> head,
                                  std::initializer_list<test_row> tail) {
  head.insert(head.end(), tail);
  return head;
}

inline std::vector<protocol_case> cases() {
  // A master pool of 6 split into subpools of 3, 2 and 1 (one negative).
  const std::vector<test_row> three_level = {{"M1", 3, 1, {0, 1, 2, 3, 4, 5}},
                                             {"S1", 1, 2, {0, 1, 2}},
                                             I("i0", 0, 0),
                                             I("i1", 1, 1),
                                             I("i2", 0, 2),
                                             {"S2", 0, 2, {3, 4}},
                                             {"S3", 2, 2, {5}},
                                             I("i5", 2, 5)};
  return {
      // Two levels: pools of 3 and 2 (both positive), a negative pool of 2
      // and a pool of one retested.
      {"two-level",
       8,
       {{"P1", 1, 1, {0, 1, 2}},
        I("i0", 1, 0),
        I("i1", 0, 1),
        I("i2", 0, 2),
        {"P2", 3, 1, {3, 4}},
        I("i3", 2, 3),
        I("i4", 1, 4),
        {"P3", 0, 1, {5, 6}},
        {"P4", 2, 1, {7}},
        I("i7", 2, 7)},
       by_stage()},
      // Three levels: that master pool and a negative master pool of 2.
      {"three-level", 8, then(three_level, {{"M2", 0, 1, {6, 7}}}), by_stage()},
      // The same, the second master pool positive and its members retested.
      {"three-level, dilution", 8,
       then(three_level, {{"M2", 2, 1, {6, 7}}, I("i6", 0, 6), I("i7", 2, 7)}),
       by_size()},
      // 2x2: row 1 and column 2 positive, the crossing tested.
      {"2x2 array",
       4,
       {{"r1", 1, 1, {0, 1}},
        {"r2", 0, 1, {2, 3}},
        {"c1", 0, 1, {0, 2}},
        {"c2", 1, 1, {1, 3}},
        I("i1", 1, 1)},
       by_stage()},
      // 2x3: only rows positive, so every specimen of them is tested.
      {"2x3 array",
       6,
       {{"r1", 2, 1, {0, 1, 2}},
        {"r2", 0, 1, {3, 4, 5}},
        {"c1", 0, 1, {0, 3}},
        {"c2", 0, 1, {1, 4}},
        {"c3", 0, 1, {2, 5}},
        I("i0", 0, 0),
        I("i1", 2, 1),
        I("i2", 0, 2)},
       by_size()},
      // 3x3 with one place empty: two rows and two columns positive.
      {"3x3 array",
       8,
       {{"r1", 1, 1, {0, 1, 2}},
        {"r2", 3, 1, {3, 4, 5}},
        {"r3", 0, 1, {6, 7}},
        {"c1", 1, 1, {0, 3, 6}},
        {"c2", 0, 1, {1, 4, 7}},
        {"c3", 2, 1, {2, 5}},
        I("i0", 1, 0),
        I("i2", 0, 2),
        I("i3", 0, 3),
        I("i5", 2, 5)},
       by_stage()},
      // Two 2x2 arrays alike up to the order of rows and columns, which
      // share one pass: each specimen keeps its own posterior.
      {"two arrays alike",
       8,
       {{"a r1", 1, 1, {0, 1}},
        {"a r2", 0, 1, {2, 3}},
        {"a c1", 0, 1, {0, 2}},
        {"a c2", 1, 1, {1, 3}},
        I("a1", 1, 1),
        {"b r1", 0, 1, {4, 5}},
        {"b r2", 1, 1, {6, 7}},
        {"b c1", 1, 1, {4, 6}},
        {"b c2", 0, 1, {5, 7}},
        I("b6", 1, 6)},
       by_stage()},
      // An array beside a pool and an individual tested alone.
      {"mixed",
       7,
       {{"r1", 1, 1, {0, 1}},
        {"r2", 0, 1, {2, 3}},
        {"c1", 1, 1, {0, 2}},
        {"c2", 0, 1, {1, 3}},
        I("i0", 1, 0),
        {"P1", 2, 1, {4, 5}},
        I("i4", 0, 4),
        I("i5", 2, 5),
        I("i6", 1, 6)},
       by_size()},
  };
}

}  // namespace pairgibbs::host::test

#endif
