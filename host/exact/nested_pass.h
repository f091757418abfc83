// nested_pass.h - the exact likelihood of screenings whose tested groups are
// nested (two-stage, hierarchies of any depth, pools of one): a pass over
// the tree of groups, each in four states (any trait 1 below, any trait 2
// below), with its first and second derivatives in the four cell
// probabilities, and each individual's exact posterior by a forward and a
// backward pass over each group's children.
//
// Identical subtrees (the same tests with the same outcomes over the same
// multiset of identical children) are kinds: each kind is passed over once
// and every root weighted by how often its kind occurs. A kind's children
// are added in one order (leaves by their own outcomes, then subgroups),
// and the kinds of one height are passed over in an order whose neighbours
// share leading children, keeping the states after them. Every state is
// rescaled after each child, so large groups cannot underflow, and only
// non-negative masses are added.
//
// The pass is written once over its arithmetic: the four states with their
// derivatives in the cells alone, or (add_derivatives) in the cells and
// the free accuracies, each test class's likelihood then a jet in them
// (jets.h); the kinds and the order of the pass are the same.
#ifndef PAIRGIBBS_HOST_EXACT_NESTED_PASS_H
#define PAIRGIBBS_HOST_EXACT_NESTED_PASS_H

#include <array>
#include <cstdint>
#include <vector>

#include "host/data/model.h"
#include "host/exact/jets.h"
#include "host/util/small_matrix.h"

namespace pairgibbs::host {

// The log-likelihood with its derivatives in the four cell probabilities,
// taken as free variables.
struct exact_derivatives {
  double loglik = 0;
  cell4 gradient{};
  matrix4 hessian{};  // only when asked for
};

// A forest of tested groups over individuals, as the builders hand it
// over. Tests are given by class (nested_tree::class_lik): a test's class
// decides its outcome's likelihood by the tested group's true state.
constexpr std::int32_t left_out = -2;

struct nested_input {
  std::int32_t nind = 0;
  // Per group: its parent group (-1: a root) and its tests' classes,
  // group_tests[group_start[g] .. group_start[g + 1]). Groups are numbered
  // in the order they were first met; a group has at least one member.
  std::vector<std::int32_t> group_parent;
  std::vector<std::int64_t> group_start{0};
  std::vector<std::uint32_t> group_tests;
  // Per individual: the innermost group holding it (-1: none; left_out:
  // not in this pass, its likelihood taken elsewhere) and the classes of
  // the tests on it alone.
  std::vector<std::int32_t> ind_parent;
  std::vector<std::int64_t> ind_start{0};
  std::vector<std::uint32_t> ind_tests;
  // Per class: the likelihood of its outcome by the group's true state.
  // Classes are numbered so that a leaf's tests sort as its outcomes
  // should be added (the two-stage individual classes 0..3 by outcome).
  std::vector<cell4> class_lik;
};

// Pools of a two-stage screening as the engine has already grouped them:
// leaves by own-outcome code, pools by pattern, with their tests' classes.
struct pooled_input {
  std::vector<cell4> leaf_own;                         // by code
  std::vector<std::vector<std::uint32_t>> leaf_tests;  // by code
  struct pattern {
    cell4 own;                          // the pool test's likelihood
    std::vector<std::uint32_t> tests;   // its class
    std::vector<std::int32_t> members;  // by code
    std::int64_t pools = 0;             // how many pools
    std::int64_t first = 0;             // the first, by pool number
  };
  std::vector<pattern> patterns;
  std::vector<std::uint32_t> pool_pattern;  // per pool, in file order
  std::vector<std::int32_t> row_pool;       // per row
  std::vector<std::uint8_t> row_code;       // per row
};

class nested_pass {
 public:
  nested_pass() = default;  // no individuals
  explicit nested_pass(const nested_input &in);
  // The same kinds without searching for them.
  explicit nested_pass(const pooled_input &in);

  // Observed-data log-likelihood at p (-inf where the data are impossible).
  double loglik(const cell4 &p) const;
  exact_derivatives derivatives(const cell4 &p, bool with_hessian) const;
  // The same with other likelihoods of the test classes (by class, as the
  // input numbers them): the log-likelihood from their values, and its
  // derivatives from their jets in the variables of r (the cells, then the
  // free accuracies; jets.h), added into r.
  double loglik_at(const cell4 &p, const std::vector<cell4> &class_lik) const;
  void add_derivatives(const cell4 &p,
                       const std::vector<std::array<sparse_jet, 4>> &class_jet,
                       bool with_hessian, joint_derivatives &r) const;
  // Each individual's posterior at p, in the input's order, into out
  // (resized to every individual; those left out are left as they were).
  void posterior(const cell4 &p, std::vector<posterior_row> &out) const;
  // The first root group (by number; an individual outside every group
  // as -1 - its index) whose likelihood is 0 at p, or none.
  bool first_impossible(const cell4 &p, std::int64_t &root) const;

  std::size_t kinds() const { return kinds_.size(); }
  std::size_t roots() const { return nroots_; }

 private:
  struct kind {
    std::vector<std::uint32_t> tests;  // classes, ascending
    // (child kind, how many), ascending by kind; empty for a leaf
    std::vector<std::pair<std::uint32_t, std::int32_t>> children;
    int height = 0;
    std::int64_t roots = 0;     // roots of this kind
    std::int64_t first = 0;     // its first root, as first_impossible says
    cell4 own{1, 1, 1, 1};      // product of its tests' likelihoods
    std::int32_t message = -1;  // its slot in the pass when a child
    std::int64_t members = 0;   // children, counted with multiplicity
    std::uint32_t own_id = 0;   // kinds with the same own share it
  };
  // The pass over every kind with the arithmetic of Ops (nested_pass.cpp).
  template <typename Ops>
  void sweep(const Ops &ops) const;
  template <int N>
  void run_joint(int order, const std::vector<std::array<sparse_jet, 4>> &own,
                 const std::vector<std::array<sparse_jet, 4>> &weight, int nv,
                 joint_derivatives &r) const;
  double loglik(const cell4 &p, const std::vector<cell4> &owns) const;
  std::vector<cell4> owns_at(const std::vector<cell4> &class_lik) const;
  // Orders each height for the sweep and numbers what the sweep keeps.
  void complete();

  std::vector<kind> kinds_;
  std::uint32_t leaves_ = 0;  // kinds 0 .. leaves_ - 1 are leaves
  std::size_t messages_ = 0, owns_ = 0;
  // By own id: the tests and their likelihood at the input's accuracies;
  // the own ids of leaves.
  std::vector<std::vector<std::uint32_t>> own_tests_;
  std::vector<cell4> own_values_;
  std::vector<std::uint32_t> leaf_owns_;
  std::int64_t most_members_ = 0;
  // Non-leaf kinds by height, each height in the order of the sweep.
  std::vector<std::vector<std::uint32_t>> by_height_;
  std::size_t nroots_ = 0;
  // For the posterior: each group's kind and parent, each individual's
  // kind and parent, and the groups from the roots down.
  std::vector<std::uint32_t> group_kind_, ind_kind_;
  std::vector<std::int32_t> group_parent_, ind_parent_, top_down_;
};

}  // namespace pairgibbs::host

#endif
