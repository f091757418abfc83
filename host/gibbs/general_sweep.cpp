// general_sweep.cpp - the sweep over any set of tests; see general_sweep.h.
#include "host/gibbs/general_sweep.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <tuple>

#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

// Keys with more tests than this form their weights at every update; the
// table of a key holds 4^tests entries.
constexpr std::size_t cached_tests = 6;

// The thresholds of one update, in the samplers' order of factors: the
// first test's trait 1 factor times the cell's probability, then every
// further factor in turn, trait 1 before trait 2 for each test.
void thresholds(const cell4 &cellp,
                const std::vector<std::array<std::array<double, 2>, 4>> &factor,
                const std::uint32_t *classes, std::size_t n, unsigned others,
                double cump[3]) {
  double w[4];
  for (unsigned c = 0; c < 4; ++c) {
    double x = cellp[c];
    for (std::size_t k = 0; k < n; ++k) {
      const unsigned truth = c | (others >> (2 * k) & 3u);
      const auto &f = factor[classes[k]][truth];
      x = k == 0 ? f[0] * x : x * f[0];
      x = x * f[1];
    }
    w[c] = x;
  }
  const double wsum = ((w[0] + w[1]) + w[2]) + w[3];
  cump[0] = w[0] / wsum;
  cump[1] = w[1] / wsum + cump[0];
  cump[2] = w[2] / wsum + cump[1];
}

// u above the third threshold takes cell 3, else above the second cell 2,
// else above the first cell 1; NaN falls to cell 0.
inline int choose(double u, const double cump[3]) {
  if (u > cump[2]) return 3;
  if (u > cump[1]) return 2;
  if (u > cump[0]) return 1;
  return 0;
}

// One individual's share of a sweep's score, by its cell: column k becomes
// (s + plus[cell][k]) - minus[cell], pick / cellp formed once. When every
// cellp is positive and cellp(3) finite, each pick of 0 divides to +0 and
// one addition of plus - minus gives the same doubles, as pairscore_ does.
struct score_steps {
  double plus[4][3];
  double minus[4];
  bool single;
  double step[4][3];

  explicit score_steps(const cell4 &cellp) {
    for (int cell = 0; cell < 4; ++cell) {
      for (int k = 0; k < 3; ++k)
        plus[cell][k] = (cell == k ? 1.0 : 0.0) / cellp[k];
      minus[cell] = (cell == 3 ? 1.0 : 0.0) / cellp[3];
    }
    single = cellp[0] > 0 && cellp[1] > 0 && cellp[2] > 0 && cellp[3] > 0 &&
             cellp[3] < std::numeric_limits<double>::infinity();
    for (int cell = 0; cell < 4; ++cell)
      for (int k = 0; k < 3; ++k)
        step[cell][k] = cell == 3 ? -minus[3] : plus[cell][k];
  }
  void add(double s[3], unsigned cell) const {
    for (int k = 0; k < 3; ++k)
      s[k] =
          single ? s[k] + step[cell][k] : (s[k] + plus[cell][k]) - minus[cell];
  }
};

}  // namespace

general_sweep::general_sweep(const screening_tests &s,
                             const accuracy_model &accuracy) {
  const coverage cov = covering_tests(s);
  start_ = cov.start;
  tests_ = cov.at;
  // Classes: stage, size and outcome; whatever the accuracies, every test
  // of a class has the same factors.
  std::map<std::tuple<int, std::int64_t, int>, std::uint32_t> cls;
  std::vector<std::uint32_t> class_of(s.ntests());
  for (std::size_t t = 0; t < s.ntests(); ++t) {
    const auto k = std::make_tuple(static_cast<int>(s.stages[t]), s.size(t),
                                   static_cast<int>(s.outcomes[t]));
    const auto [it, added] =
        cls.emplace(k, static_cast<std::uint32_t>(classes_.size()));
    if (added)
      classes_.push_back(
          {std::get<0>(k),
           std::get<1>(k),
           std::get<2>(k),
           {s.source, s.test_lines[t], s.groups[t], "", s.counts}});
    class_of[t] = it->second;
  }
  // Keys: the sequences of classes.
  std::map<std::vector<std::uint32_t>, std::uint32_t> keys;
  std::vector<std::uint32_t> seq;
  key_.resize(s.ids.size());
  key_start_.push_back(0);
  for (std::size_t j = 0; j < s.ids.size(); ++j) {
    seq.clear();
    for (std::int64_t k = start_[j]; k < start_[j + 1]; ++k)
      seq.push_back(class_of[static_cast<std::size_t>(
          tests_[static_cast<std::size_t>(k)])]);
    const auto [it, added] =
        keys.emplace(seq, static_cast<std::uint32_t>(keys.size()));
    if (added) {
      key_classes_.insert(key_classes_.end(), seq.begin(), seq.end());
      key_start_.push_back(static_cast<std::uint32_t>(key_classes_.size()));
    }
    key_[j] = it->second;
  }
  const std::size_t nkeys = key_start_.size() - 1;
  table_at_.assign(nkeys + 1, 0);
  for (std::size_t k = 0; k < nkeys; ++k) {
    const std::size_t ntests = key_start_[k + 1] - key_start_[k];
    table_at_[k + 1] =
        table_at_[k] +
        (ntests <= cached_tests ? std::size_t{1} << (2 * ntests) : 0);
  }
  table_.assign(table_at_[nkeys], {0, 0, 0});
  ready_.assign(table_.size(), 0);
  cells_.assign(s.ids.size(), 0);
  totals_ = {static_cast<std::int32_t>(s.ids.size()), 0, 0, 0};
  pos1_.assign(s.ntests(), 0);
  pos2_.assign(s.ntests(), 0);
  set_accuracy(accuracy);
}

void general_sweep::set_accuracy(const accuracy_model &accuracy) {
  check(accuracy, "model");
  factor_.resize(classes_.size());
  for (std::size_t c = 0; c < classes_.size(); ++c) {
    const test_class &k = classes_[c];
    test_accuracy a;
    try {
      a = accuracy_at(accuracy, k.stage, k.size);
    } catch (const input_error &e) {
      throw input_error(k.first, e.field(), e.what());
    }
    for (int truth = 0; truth < 4; ++truth)
      for (int trait = 0; trait < 2; ++trait)
        factor_[c][static_cast<std::size_t>(truth)]
               [static_cast<std::size_t>(trait)] = trait_probability(
                   a, trait, truth >> trait & 1, k.outcome >> trait & 1);
  }
  stale_ = true;
}

void general_sweep::start(const std::vector<std::uint8_t> &cells) {
  if (cells.size() != cells_.size())
    throw internal_error("general_sweep: a state of the wrong size");
  cells_ = cells;
  totals_.fill(0);
  std::fill(pos1_.begin(), pos1_.end(), 0);
  std::fill(pos2_.begin(), pos2_.end(), 0);
  for (std::size_t j = 0; j < cells_.size(); ++j) {
    ++totals_[cells_[j] & 3u];
    for (std::int64_t k = start_[j]; k < start_[j + 1]; ++k) {
      const auto t =
          static_cast<std::size_t>(tests_[static_cast<std::size_t>(k)]);
      pos1_[t] += cells_[j] & 1;
      pos2_[t] += cells_[j] >> 1 & 1;
    }
  }
}

void general_sweep::run(const cell4 &cellp, std::int32_t niter,
                        std::int32_t nburn, const double *unif,
                        std::int32_t *tally, std::int32_t *cells,
                        double *score) {
  const std::size_t n = cells_.size();
  const score_steps steps(cellp);
  // The thresholds formed so far hold while cellp and the accuracies do
  // (compared bit for bit: a NaN is a change).
  if (stale_ || std::memcmp(cellp.data(), cellp_.data(), sizeof cellp) != 0) {
    std::fill(ready_.begin(), ready_.end(), 0);
    cellp_ = cellp;
    stale_ = false;
  }
  for (std::int32_t i = 0; i < niter; ++i) {
    const double *u = unif + static_cast<std::size_t>(i) * n;
    const bool counted = i >= nburn;
    double row[3] = {0, 0, 0};
    if (score)
      for (int k = 0; k < 3; ++k) row[k] = score[i + niter * k];
    for (std::size_t j = 0; j < n; ++j) {
      const std::int64_t b = start_[j], e = start_[j + 1];
      const unsigned old = cells_[j];
      unsigned others = 0;
      for (std::int64_t k = b; k < e; ++k) {
        const auto t =
            static_cast<std::size_t>(tests_[static_cast<std::size_t>(k)]);
        const unsigned v =
            static_cast<unsigned>(
                pos1_[t] - static_cast<std::int32_t>(old & 1u) > 0) |
            static_cast<unsigned>(
                pos2_[t] - static_cast<std::int32_t>(old >> 1) > 0)
                << 1;
        others |= v << (2 * (k - b));
      }
      const std::uint32_t key = key_[j];
      const std::uint32_t *classes = key_classes_.data() + key_start_[key];
      const auto ntests = static_cast<std::size_t>(e - b);
      double direct[3];
      const double *cump = direct;
      if (ntests <= cached_tests) {
        const std::size_t at = table_at_[key] + others;
        if (!ready_[at]) {
          thresholds(cellp, factor_, classes, ntests, others,
                     table_[at].data());
          ready_[at] = 1;
        }
        cump = table_[at].data();
      } else {
        thresholds(cellp, factor_, classes, ntests, others, direct);
      }
      const unsigned cell = static_cast<unsigned>(choose(u[j], cump));
      if (cell != old) {
        const std::int32_t d1 = static_cast<std::int32_t>(cell & 1u) -
                                static_cast<std::int32_t>(old & 1u);
        const std::int32_t d2 = static_cast<std::int32_t>(cell >> 1) -
                                static_cast<std::int32_t>(old >> 1);
        for (std::int64_t k = b; k < e; ++k) {
          const auto t =
              static_cast<std::size_t>(tests_[static_cast<std::size_t>(k)]);
          pos1_[t] += d1;
          pos2_[t] += d2;
        }
        cells_[j] = static_cast<std::uint8_t>(cell);
        --totals_[old];
        ++totals_[cell];
      }
      if (counted && tally) ++tally[j + n * cell];
      if (score) steps.add(row, cell);
    }
    if (score)
      for (int k = 0; k < 3; ++k) score[i + niter * k] = row[k];
    if (counted && cells) {
      std::copy(totals_.begin(), totals_.end(), cells);
      cells += 4;
    }
  }
}

}  // namespace pairgibbs::host
