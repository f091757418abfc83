// accuracy_engine.cpp - the forward pass with derivatives in the cells and
// the free accuracies; see accuracy_engine.h.
#include "host/exact/accuracy_engine.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "host/util/errors.h"
#include "host/util/interrupt.h"

namespace pairgibbs::host {

// The order is load-bearing: a name's position is its index in accuracy_flags and its offset j in
// slot 4 k + j.
const char *const accuracy_names[4] = {"sens1", "sens2", "spec1", "spec2"};

// Splits on commas with no trimming, so "sens1, sens2" fails on " sens2", and an empty list or a
// trailing comma fails on the empty word. "all" counts only when it is the entire list.
// "sens2,spec1" gives {false, true, true, false}; a repeated name just sets its flag again.
accuracy_flags parse_accuracy_list(const std::string &list) {
  accuracy_flags f{};
  if (list == "all") return {true, true, true, true};
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = list.find(',', start);
    const std::string word = list.substr(
        start, comma == std::string::npos ? std::string::npos : comma - start);
    // Comparing through std::string matches the characters; comparing two char pointers would
    // match addresses.
    const auto *hit =
        std::find_if(std::begin(accuracy_names), std::end(accuracy_names),
                     [&](const char *n) { return word == n; });
    if (hit == std::end(accuracy_names))
      throw usage_error(fmt::format(
          "--estimate-accuracy: \"{}\" is not an accuracy; give \"all\" or a "
          "comma list of sens1, sens2, spec1, spec2",
          word));
    f[static_cast<std::size_t>(hit - std::begin(accuracy_names))] = true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return f;
}

// The single-class case: one set of flags, and its class is marked as tested without looking at
// the data.
accuracy_engine::accuracy_engine(const checked_screening &s, const model &start,
                                 const accuracy_flags &free)
    : base_(s, start), free_{free}, tested_(1, 1) {
  number_variables();
}

accuracy_engine::accuracy_engine(const screening_tests &s,
                                 const accuracy_model &start,
                                 const std::vector<accuracy_flags> &free,
                                 std::int64_t max_array_states)
    : base_(s, start, max_array_states) {
  const auto k = static_cast<std::size_t>(accuracy_classes(start));
  if (free.size() > k)
    throw internal_error("accuracy_engine: more flags than accuracy classes");
  free_ = free;
  // A list shorter than the number of classes is allowed: the remaining classes get all-false
  // flags, so their accuracies stay fixed.
  free_.resize(k, accuracy_flags{});
  tested_.assign(k, 0);
  for (const test_class &c : base_.classes()) {
    tested_[static_cast<std::size_t>(c.source.lower)] = 1;
    // A negative upper means the test class draws on one accuracy class only, and it must not be
    // used as an index.
    if (c.source.upper >= 0)
      tested_[static_cast<std::size_t>(c.source.upper)] = 1;
  }
  number_variables();
}

// Maps each slot to its variable number, or -1 where the accuracy is held. Numbers follow the four
// cells, so one class with sens2 and spec1 free gives {-1, 4, 5, -1} and vars_ = 6. Needs free_ at
// its final size, and runs once per object because vars_ is counted up and not reset here.
void accuracy_engine::number_variables() {
  var_.assign(4 * free_.size(), -1);
  for (std::size_t k = 0; k < free_.size(); ++k)
    for (std::size_t j = 0; j < 4; ++j)
      if (free_[k][j]) var_[4 * k + j] = vars_++;
  if (vars_ > max_joint_vars)
    throw usage_error(fmt::format(
        "{} accuracies to estimate at once; the exact joint MLE takes at most "
        "{}",
        vars_ - 4, max_joint_vars - 4));
}

joint_derivatives accuracy_engine::derivatives(const cell4 &p,
                                               const std::vector<double> &a,
                                               bool with_hessian) const {
  std::vector<std::array<sparse_jet, 4>> jets;
  // One entry per test class, in the order of base_.classes().
  jets.reserve(base_.classes().size());
  for (const test_class &c : base_.classes())
    jets.push_back(class_jets(c, a, var_));
  joint_derivatives r(vars_);
  base_.add_derivatives(p, jets, with_hessian, r);
  return r;
}

// The same pass as derivatives(), with plain values in place of jets.
double accuracy_engine::loglik(const cell4 &p,
                               const std::vector<double> &a) const {
  std::vector<cell4> lik;
  lik.reserve(base_.classes().size());
  for (const test_class &c : base_.classes()) lik.push_back(class_values(c, a));
  return base_.loglik_at(p, lik);
}

double accuracy_engine::loglik(const cell4 &p, const accuracy4 &a) const {
  // Four values fill the slots of one class only; with more classes the later slots would be read
  // past the end.
  if (free_.size() != 1)
    throw internal_error("accuracy_engine: one class's accuracies for many");
  return loglik(p, std::vector<double>(a.begin(), a.end()));
}

joint_derivatives accuracy_engine::derivatives(const cell4 &p,
                                               const accuracy4 &a,
                                               bool with_hessian) const {
  if (free_.size() != 1)
    throw internal_error("accuracy_engine: one class's accuracies for many");
  return derivatives(p, std::vector<double>(a.begin(), a.end()), with_hessian);
}

}  // namespace pairgibbs::host
