// accuracy.h - each test's accuracy by its stage and the size of the group it
// tests, and the one place a test's outcome probability is formed.
//
// A stage is 0 for an individual's own test and s >= 1 for the s-th pooled
// stage, outermost first: 1 for master pools (and for the row and column
// pools of an array, and a pool of one), 2 for their subpools, and so on.
// A pooled test takes the dilution table's accuracy at its group size when a
// table is given, else its stage's; an individual test always takes the
// individual accuracy, which a lab validates on single specimens.
#ifndef PAIRGIBBS_HOST_DATA_ACCURACY_H
#define PAIRGIBBS_HOST_DATA_ACCURACY_H

#include <array>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "host/data/model.h"

namespace pairgibbs::host {

constexpr int individual_stage = 0;

// One test's sensitivity and specificity, by trait.
struct test_accuracy {
  std::array<double, 2> sens{model::unset, model::unset};
  std::array<double, 2> spec{model::unset, model::unset};
};

// A row of a dilution table: the accuracy a validation study found for
// pools of `size`.
struct dilution_row {
  std::int64_t size = 0;
  test_accuracy accuracy;
};

struct accuracy_model {
  // By pooled stage, outermost first; a stage past the list's end takes its
  // last entry, and an empty list means the individual accuracy serves
  // every stage.
  std::vector<test_accuracy> pooled;
  test_accuracy individual;
  // Sizes ascending, each once; when not empty it decides every pooled
  // test's accuracy, linearly interpolated between the sizes given.
  std::vector<dilution_row> dilution;
};

// Every test with m's one pair, as the two-stage routes read it.
accuracy_model single_accuracy(const model &m);

// The model of cellp and a's individual accuracy, as the routes report it.
model individual_model(const accuracy_model &a, const cell4 &cellp);

// Throws input_error (file = where, field "sens1", ...) unless every value
// is set and in [0, 1] and the dilution sizes are >= 1 and ascending.
void check(const accuracy_model &a, const std::string &where = "model");

// Whether a pooled test of `size` members has an accuracy under a: always
// without a dilution table, else within the table's sizes.
bool within_dilution(const accuracy_model &a, std::int64_t size);

// The accuracy of a test of `size` members at `stage`. Throws input_error
// for a pooled size outside the dilution table.
test_accuracy accuracy_at(const accuracy_model &a, int stage,
                          std::int64_t size);

// P(outcome | truly positive or not) for one trait of a test.
inline double trait_probability(const test_accuracy &a, int trait, bool truly,
                                int outcome) {
  const auto t = static_cast<std::size_t>(trait);
  if (truly) return outcome ? a.sens[t] : 1 - a.sens[t];
  return outcome ? 1 - a.spec[t] : a.spec[t];
}

// One trait's outcome drawn with a uniform u in [0, 1): the right outcome
// when u is below its chance (the sensitivity, or the specificity), as the
// two-stage simulation draws each trait with a uniform of its own.
inline int draw_trait(const test_accuracy &a, int trait, bool truly, double u) {
  const int right = truly ? 1 : 0;
  return u < trait_probability(a, trait, truly, right) ? right : 1 - right;
}

// P(outcome | truth) of a test: truth and outcome are the pair as a cell
// (bit 0 trait 1, bit 1 trait 2); the traits' errors are independent given
// the truth. Trait 1's factor first, so that the two-stage routes' products
// round as they always have.
inline double outcome_probability(const test_accuracy &a, int truth,
                                  int outcome) {
  return trait_probability(a, 0, truth & 1, outcome & 1) *
         trait_probability(a, 1, truth & 2, outcome & 2);
}

// The same for a test of `size` members at `stage` under a.
double outcome_probability(const accuracy_model &a, int stage,
                           std::int64_t size, int truth, int outcome);

// Accuracy classes: the places a model keeps accuracies, each a pair of
// sensitivities and specificities that the joint MLE may estimate. Class 0
// is the individual accuracy (with no pooled list and no dilution table it
// serves every test); then, with a dilution table, one class per row, by
// size; else one per entry of the pooled list, outermost stage first.
std::int32_t accuracy_classes(const accuracy_model &a);
test_accuracy class_accuracy(const accuracy_model &a, std::int32_t k);
void set_class_accuracy(accuracy_model &a, std::int32_t k,
                        const test_accuracy &v);
// "individual" (or "every test" where it serves all), "stage s" or
// "pool size n".
std::string class_name(const accuracy_model &a, std::int32_t k);

// Where a test's accuracy comes from: one class, or between two rows of a
// dilution table `lower + weight (upper - lower)`, as accuracy_at() forms
// it. upper is -1 for one class.
struct accuracy_source {
  std::int32_t lower = 0, upper = -1;
  double weight = 0;
  bool operator<(const accuracy_source &o) const {
    if (lower != o.lower) return lower < o.lower;
    if (upper != o.upper) return upper < o.upper;
    return weight < o.weight;
  }
};

// The source of a test of `size` members at `stage`; throws as
// accuracy_at() does.
accuracy_source source_at(const accuracy_model &a, int stage,
                          std::int64_t size);

// The dilution table CSV: a header with the columns size, sens1, sens2,
// spec1, spec2 (in any order), then one row per pool size validated. Sizes
// are whole numbers >= 1, given once, in any order (returned ascending).
std::vector<dilution_row> parse_dilution_table(std::string text,
                                               const std::string &source);
std::vector<dilution_row> read_dilution_table(const std::string &path);

}  // namespace pairgibbs::host

#endif
