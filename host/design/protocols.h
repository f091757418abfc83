// protocols.h - the operating characteristics of every protocol a lab runs,
// exactly, and the comparison of their configurations that `design
// --protocol` reports.
//
// A configuration is a protocol with its group sizes:
//   two-stage     {k}: pools of k tested, then every member of a pool
//                 positive for either trait on its own; a pool of one is
//                 tested and, when positive, tested again on its own;
//   hierarchical  {m, s, ..., 1}: master pools of m; a group positive for
//                 either trait is split into consecutive groups of the next
//                 size (the last one smaller when the size does not divide
//                 it), down to individuals, as simulate splits them;
//   array         {r, c}: r x c arrays, every row and column pool tested; a
//                 specimen at a positive row and a positive column tested on
//                 its own, and, where only rows (only columns) are positive,
//                 every specimen of them;
//   individual    {1}: one test of each individual, which is the call.
// An individual is called positive for trait t when its own test was done
// and was positive for t. Every pooled test takes its accuracy by stage and
// size (accuracy.h), every own test the individual accuracy; all groups are
// full (a smaller last pool or array of a real screening is not modelled).
//
// Nested protocols: an individual is tested when every group around it
// tested positive. The state of each group around it is its own cell or'ed
// with the states of the rest of each enclosing group, independent of one
// another, so the chance of reaching it is a pass from the outermost group
// inwards over four states, and a group's chance of being tested the same
// over its own state (docs/design.md). Arrays: given the cells of the
// specimen's row, the columns are independent, and given those of its
// column, the rows are; so "its row positive and every column negative" is
// the row's OR over members reweighted by each column's chance of staying
// negative, and the same with rows and columns swapped. Every figure is
// exact, for arrays of any size, from sums of non-negative terms except
// two differences of the array's not-tested chance, cut at 0.
#ifndef PAIRGIBBS_HOST_DESIGN_PROTOCOLS_H
#define PAIRGIBBS_HOST_DESIGN_PROTOCOLS_H

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "host/data/accuracy.h"
#include "host/data/model.h"
#include "host/data/tests.h"
#include "host/design/api.h"
#include "host/design/mates.h"

namespace pairgibbs::host {

struct configuration {
  protocol p = protocol::two_stage;
  std::vector<int> sizes;
};

// "16,4,1", "10x10", "5" (two-stage), "1" (individual).
std::string configuration_name(const configuration &c);

// Throws usage_error for sizes the protocol does not take (two-stage:
// one size >= 1; hierarchical: at least three, descending, ending in 1;
// array: two sizes >= 1; individual: {1}).
void check(const configuration &c);

// The sizes of every pooled test of the configuration (each once).
std::vector<std::int64_t> pooled_sizes(const configuration &c);

// The figures of one configuration, per trait where there are two.
struct protocol_point {
  configuration config;
  int largest_pool = 0;         // the largest group tested: k, m, max(r, c), 1
  std::int64_t unit = 0;        // individuals in a pool, master pool or array
  double pooled_tests = 0;      // expected pooled tests per unit
  double individual_tests = 0;  // expected own tests per individual
  double tests_per_individual = 0;  // pooled_tests / unit + individual_tests
  double cost_per_individual = 0;
  // The probability that the first group (a pool, a master pool) tests
  // positive for either trait; for arrays, that a specimen is tested.
  double first_positive = 0;
  std::array<call_masses, 2> calls{};
  std::array<double, 2> sensitivity{}, specificity{}, ppv{}, npv{};
  std::array<double, 2> false_positives_per_10000{};
  std::array<double, 2> false_negatives_per_10000{};
};

// Exactly, under cellp and a (checked by the caller). Throws usage_error
// for a bad configuration and input_error for a pooled size outside the
// dilution table.
protocol_point operating_characteristics(const configuration &c,
                                         const cell4 &cellp,
                                         const accuracy_model &a,
                                         const test_costs &costs);

// Two-stage pools whose members have cells of their own (risk-based
// pools, random pools of a mixed population), by their moments: `state`,
// the distribution of the pool's state (the OR of its members' cells), and
// `marked[c][s]`, the expected number of members in cell c whose pool mates
// are together in state s. For a pool of given members these are exact
// sums; for a pool drawn at random from a population, their expectations,
// on which every figure depends linearly.
struct pool_moments {
  group_state state{};
  std::array<cell4, 4> marked{};
};

// P(a pooled test of `size` members, whose state is distributed as s,
// comes out positive for either trait), at the first stage.
double pool_positive(const group_state &s, const accuracy_model &a, int size);

// Adds `count` pools of `size` members with moments m to o's totals: their
// pooled tests to pooled_tests, their own tests to individual_tests and
// their members' (truth, call) masses to calls. A pool of one is a single
// individual test, which is the call.
void add_pools(protocol_point &o, double count, int size, const pool_moments &m,
               const accuracy_model &a);

// o's totals over `individuals` made per individual, with the costs and
// the ratios; o.unit becomes `individuals`.
void finish_pools(protocol_point &o, std::int64_t individuals,
                  const test_costs &costs);

// The configurations design compares up to groups of max_size: two-stage
// pools of 1..K, every three-stage split {m, s, 1} of a master pool of
// 3..K into subpools of 2..m-1, arrays r x c with 2 <= r <= c <= K (an
// array and its transpose have the same figures), and individual testing.
std::vector<configuration> configurations(protocol p, int max_size);

// "all" (two-stage, hierarchical, array, individual) or a comma list of
// those names, in the order given. Throws usage_error for another word,
// "any", or "all" within a list.
std::vector<protocol> protocols_named(const std::string &text);

struct comparison_options {
  std::vector<protocol> protocols;  // compared, in this order, each once
  int max_size = 32;
  test_costs costs;
  // Both traits' sensitivity at least this for a configuration to be
  // chosen; NaN: no level.
  double min_sensitivity = std::numeric_limits<double>::quiet_NaN();
  // The configurations within this share of the best cost are "near" it.
  double near_share = 0.02;
};

struct comparison {
  cell4 cellp{};
  accuracy_model accuracy;
  comparison_options options;
  // Every configuration, protocol by protocol in the order asked for,
  // each protocol's in the order of configurations().
  std::vector<protocol_point> points;
  // Configurations left out because a pool lies outside the dilution table.
  std::int64_t left_out = 0;
  // Indices into points: the cheapest of all and of each protocol (in the
  // order of options.protocols) among those that qualify, ties to the
  // first; none where none qualifies.
  std::optional<std::size_t> best;
  std::vector<std::optional<std::size_t>> best_by_protocol;
  // Those within near_share of each best's cost that qualify too, in
  // the order of points.
  std::vector<std::size_t> near_best;
  std::vector<std::vector<std::size_t>> near_best_by_protocol;
};

// Throws input_error for a bad model, usage_error for bad options (no
// protocol, `any`, one given twice, max_size below 1 or above 1000, costs
// as design() refuses them, a level outside [0, 1]), and usage_error when
// the dilution table leaves no configuration.
comparison compare_protocols(const cell4 &cellp, const accuracy_model &a,
                             const comparison_options &o);

}  // namespace pairgibbs::host

#endif
