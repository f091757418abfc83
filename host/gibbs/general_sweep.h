// general_sweep.h - a systematic-scan Gibbs sweep over any set of tests:
// each individual's status pair redrawn in turn from its full conditional
// given every test that covers it (the cell probabilities and, per test,
// the chance of its outcome given whether the group holds a positive for
// each trait).
//
// Each test keeps how many of its members are positive for each trait, so
// an update reads and writes only the tests covering that individual. The
// weights of an update depend on the classes of its tests (stage, size and
// outcome) and on whether their other members hold a positive, so they are
// formed once per such key and kept while the cell probabilities and the
// accuracies stay the same, as the samplers keep theirs within a call. On
// two-stage data the weights are formed in the samplers' order of factors
// and the draw tests the same thresholds, so the same uniforms draw the
// same cells as pairtally_.
#ifndef PAIRGIBBS_HOST_GIBBS_GENERAL_SWEEP_H
#define PAIRGIBBS_HOST_GIBBS_GENERAL_SWEEP_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/data/accuracy.h"
#include "host/data/tests.h"

namespace pairgibbs::host {

class general_sweep {
 public:
  // Throws input_error for accuracies out of range or a pooled size
  // outside the dilution table.
  general_sweep(const screening_tests &s, const accuracy_model &accuracy);

  // New accuracies for the same tests (the Bayesian route's draws); throws
  // as the constructor.
  void set_accuracy(const accuracy_model &accuracy);

  std::int32_t nind() const { return static_cast<std::int32_t>(cells_.size()); }
  std::size_t ntests() const { return pos1_.size(); }
  // The chain's state: each individual's cell (0..3).
  const std::vector<std::uint8_t> &cells() const { return cells_; }
  // How many individuals hold each cell in the state.
  const std::array<std::int32_t, 4> &totals() const { return totals_; }
  // Whether test t's group holds a positive in the state, as a cell code
  // (bit 0 trait 1, bit 1 trait 2).
  unsigned truth(std::size_t t) const {
    return static_cast<unsigned>(pos1_[t] > 0) |
           static_cast<unsigned>(pos2_[t] > 0) << 1;
  }
  // Sets the state and the tests' counts of positives.
  void start(const std::vector<std::uint8_t> &cells);

  // niter sweeps at cellp. unif[j + nind * i] is the uniform of individual
  // j's draw in sweep i; for every sweep i >= nburn, tally[j + nind * k]
  // gains 1 where j drew cell k (the samplers' layouts), and, when `cells`
  // is given, cells[4 (i - nburn) + k] is the number of individuals in
  // cell k after it. When `score` is given, score[i + niter k] gains sweep
  // i's complete-data score of cellp(k), k = 0, 1, 2, cell 3 the reference,
  // added up individual by individual as pairscore_ adds it, so that on
  // two-stage data the same uniforms give its rows bit for bit. Each may be
  // null.
  void run(const cell4 &cellp, std::int32_t niter, std::int32_t nburn,
           const double *unif, std::int32_t *tally,
           std::int32_t *cells = nullptr, double *score = nullptr);

 private:
  // The tests covering individual j: tests_[start_[j] .. start_[j + 1]).
  std::vector<std::int64_t> start_;
  std::vector<std::int32_t> tests_;
  // Per individual: its key (the classes of its tests, in order).
  std::vector<std::uint32_t> key_;
  std::vector<std::uint32_t> key_start_;  // its classes in key_classes_
  std::vector<std::uint32_t> key_classes_;
  // Per class: its tests' stage, size and outcome, and P(its outcome's
  // trait t | truth) by truth (cell code).
  struct test_class {
    int stage;
    std::int64_t size;
    int outcome;
    location first;  // its first test, for messages
  };
  std::vector<test_class> classes_;
  std::vector<std::array<std::array<double, 2>, 4>> factor_;
  // Per key, its thresholds by the others-positive bits of its tests from
  // table_at_[key] (none for keys of more tests than are kept), and whether
  // each is formed at cellp_.
  std::vector<std::size_t> table_at_;
  std::vector<std::array<double, 3>> table_;
  std::vector<char> ready_;
  cell4 cellp_{};
  bool stale_ = true;
  std::vector<std::uint8_t> cells_;
  std::array<std::int32_t, 4> totals_{};
  std::vector<std::int32_t> pos1_, pos2_;  // per test
};

}  // namespace pairgibbs::host

#endif
