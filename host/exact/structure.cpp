// structure.cpp - a screening's tests split into nested parts and arrays;
// see structure.h.
#include "host/exact/structure.h"

#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <numeric>
#include <tuple>
#include <unordered_map>

#include "host/data/text.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

// Classes keyed by whether the test is pooled, its accuracy, its outcome
// and where its accuracy comes from, so that individual tests come first,
// by outcome, and tests whose accuracies may be estimated apart stay apart.
using class_key = std::tuple<int, double, double, double, double, int,
                             std::int32_t, std::int32_t, double>;

// Numbers distinct keys in order of first appearance while tests are read, then finish() replaces
// those provisional numbers by the rank in key order. Numbers handed out by of() must therefore be
// passed through finish()'s result before they index the likelihoods.
struct class_table {
  std::map<class_key, std::uint32_t> index;
  std::vector<class_key> keys;

  std::uint32_t of(int stage, const test_accuracy &a, int outcome,
                   const accuracy_source &src) {
    // Accuracies and weight are compared as exact doubles, so tests share a class only when every
    // part agrees. The leading 0 for an individual test is what puts those classes first in the
    // map's order.
    const class_key k{stage == individual_stage ? 0 : 1,
                      a.sens[0],
                      a.sens[1],
                      a.spec[0],
                      a.spec[1],
                      outcome,
                      src.lower,
                      src.upper,
                      src.weight};
    // emplace leaves an existing entry alone, so a repeated key returns its earlier number and
    // keys.size() stays the next free one.
    const auto [it, added] =
        index.emplace(k, static_cast<std::uint32_t>(keys.size()));
    if (added) keys.push_back(k);
    return it->second;
  }

  // Renumbers the classes in key order; returns the new number of each
  // old one, and fills the likelihoods.
  std::vector<std::uint32_t> finish(std::vector<cell4> &lik,
                                    std::vector<test_class> &classes) const {
    std::vector<std::uint32_t> renumber(keys.size());
    lik.assign(keys.size(), {});
    classes.assign(keys.size(), {});
    std::uint32_t r = 0;
    // The map iterates in key order, so r is the rank. If a pooled key was met first (old 0) and
    // an individual one second (old 1), the individual key comes out first and renumber is {1, 0}.
    for (const auto &[k, old] : index) {
      renumber[old] = r;
      classes[r].outcome = std::get<5>(k);
      classes[r].source = {std::get<6>(k), std::get<7>(k), std::get<8>(k)};
      test_accuracy a;
      a.sens = {std::get<1>(k), std::get<2>(k)};
      a.spec = {std::get<3>(k), std::get<4>(k)};
      // The class's likelihood is the probability of its outcome under each of the four true
      // cells.
      for (int truth = 0; truth < 4; ++truth)
        lik[r][static_cast<std::size_t>(truth)] =
            outcome_probability(a, truth, std::get<5>(k));
      ++r;
    }
    return renumber;
  }
};

location test_location(const screening_tests &s, std::size_t t) {
  return {s.source, s.test_lines[t], printable(s.groups[t]), "", s.counts};
}

// Finds the root of x, pointing each visited entry at its grandparent so that later searches are
// shorter. A root is an entry that is its own parent.
std::int32_t find_root(std::vector<std::int32_t> &up, std::int32_t x) {
  while (up[static_cast<std::size_t>(x)] != x) {
    up[static_cast<std::size_t>(x)] =
        up[static_cast<std::size_t>(up[static_cast<std::size_t>(x)])];
    x = up[static_cast<std::size_t>(x)];
  }
  return x;
}

// The nested part straight from the layout's own nesting: each test of
// two or more members a group inside its parent's, the tests of one
// member the own tests of it.
void nest_by_parents(const screening_tests &s,
                     const std::vector<std::uint32_t> &class_of_test,
                     screening_parts &parts) {
  const std::size_t n = s.ids.size(), ntests = s.ntests();
  nested_input &in = parts.nested;
  in.nind = static_cast<std::int32_t>(n);
  // A test of one member keeps group -1, which is how the walk up the parents below recognises
  // tests to pass over.
  std::vector<std::int32_t> group(ntests, -1), depth(ntests, 0);
  in.ind_parent.assign(n, -1);
  std::vector<std::int32_t> ind_depth(n, -1);
  // Counts are stored one place to the right so that the running sum below turns them into start
  // offsets.
  std::vector<std::int64_t> own_count(n + 1, 0);
  for (std::size_t t = 0; t < ntests; ++t) {
    const std::int32_t up = s.parents[t];
    // Group and depth of the parent are read while handling its child, so a parent must already
    // have been processed.
    if (up >= static_cast<std::int32_t>(t))
      throw internal_error("split_screening: a parent after its test");
    if (s.size(t) < 2) {
      ++own_count[static_cast<std::size_t>(
                      s.members[static_cast<std::size_t>(s.offsets[t])]) +
                  1];
      continue;
    }
    // Climb to the nearest ancestor that became a group, passing over tests of one member; g ends
    // negative when there is none, and this test is then a root of depth 0.
    std::int32_t g = up;
    while (g >= 0 && group[static_cast<std::size_t>(g)] < 0)
      g = s.parents[static_cast<std::size_t>(g)];
    depth[t] = g < 0 ? 0 : depth[static_cast<std::size_t>(g)] + 1;
    group[t] = static_cast<std::int32_t>(in.group_parent.size());
    in.group_parent.push_back(g < 0 ? -1 : group[static_cast<std::size_t>(g)]);
    in.group_tests.push_back(class_of_test[t]);
    // Each test makes its own group here, with one class in group_tests; the size after the push
    // is where this group's run ends.
    in.group_start.push_back(static_cast<std::int64_t>(in.group_tests.size()));
    parts.group_test.push_back(static_cast<std::int32_t>(t));
    for (std::int64_t k = s.offsets[t]; k < s.offsets[t + 1]; ++k) {
      const auto i =
          static_cast<std::size_t>(s.members[static_cast<std::size_t>(k)]);
      // An individual hangs from the deepest group that holds it. Depths start at -1, so a root
      // group already counts, and the strict comparison keeps the earlier test when two are
      // equally deep.
      if (depth[t] > ind_depth[i]) {
        ind_depth[i] = depth[t];
        in.ind_parent[i] = group[t];
      }
    }
  }
  // Running sum: own tests of 2, 0 and 1 for three individuals are held as 0, 2, 0, 1 and become
  // 0, 2, 2, 3, so individual i's run goes from entry i to entry i + 1.
  for (std::size_t i = 0; i < n; ++i) own_count[i + 1] += own_count[i];
  // Copied before the next loop, which advances own_count as write positions and so destroys the
  // offsets.
  in.ind_start.assign(own_count.begin(), own_count.end());
  in.ind_tests.resize(static_cast<std::size_t>(own_count.back()));
  for (std::size_t t = 0; t < ntests; ++t)
    if (s.size(t) < 2)
      in.ind_tests[static_cast<std::size_t>(own_count[static_cast<std::size_t>(
          s.members[static_cast<std::size_t>(s.offsets[t])])]++)] =
          class_of_test[t];
  parts.in_array.assign(n, 0);
}

}  // namespace

// Assigns every test a class, then takes one of two routes. With parents given, nest_by_parents
// does the rest. Otherwise groups are found from the member lists, joined into components, and
// each component goes whole either to the nested part or to an array of its own; one that fits
// neither raises an input_error.
screening_parts split_screening(const screening_tests &s,
                                const accuracy_model &accuracy) {
  const std::size_t n = s.ids.size(), ntests = s.ntests();

  // Each test's class; tests of one stage, size and outcome share it.
  class_table classes;
  std::vector<std::uint32_t> class_of_test(ntests);
  // Remembers the class per stage, size and outcome, so that the accuracy model is asked once for
  // each combination.
  std::unordered_map<std::uint64_t, std::uint32_t> seen;
  for (std::size_t t = 0; t < ntests; ++t) {
    // Packs the three into one number: outcome in the low two bits, size from bit 2, stage from
    // bit 56. Size 5 with outcome 1 gives 5 * 4 + 1 = 21 below the stage bits. An outcome of 4 or
    // more would run into the size.
    const std::uint64_t key = std::uint64_t{s.stages[t]} << 56 |
                              static_cast<std::uint64_t>(s.size(t)) << 2 |
                              s.outcomes[t];
    const auto it = seen.find(key);
    if (it != seen.end()) {
      class_of_test[t] = it->second;
      continue;
    }
    test_accuracy a;
    accuracy_source src;
    try {
      a = accuracy_at(accuracy, s.stages[t], s.size(t));
      src = source_at(accuracy, s.stages[t], s.size(t));
    } catch (const input_error &e) {
      // Rethrown with the place of the test that needed this accuracy, the first of its
      // combination; field and wording are kept.
      throw input_error(test_location(s, t), e.field(), e.what());
    }
    class_of_test[t] = classes.of(s.stages[t], a, s.outcomes[t], src);
    seen.emplace(key, class_of_test[t]);
  }
  screening_parts parts;
  const std::vector<std::uint32_t> renumber =
      classes.finish(parts.nested.class_lik, parts.classes);
  // Must come before anything copies class_of_test, since the nested part, gtests and the arrays
  // all store the final numbers.
  for (auto &c : class_of_test) c = renumber[c];
  const std::vector<cell4> &lik = parts.nested.class_lik;
  if (!s.parents.empty()) {
    nest_by_parents(s, class_of_test, parts);
    return parts;
  }
  // The tests covering each individual, which the layout's own nesting
  // does not need.
  const coverage cov = covering_tests(s);

  // Tests on the same members are tests of one group, numbered by its
  // first test.
  std::vector<std::int32_t> group_of_test(ntests, -1);
  std::vector<std::int32_t> group_first;  // first test of each group
  // Compares the lists position by position, so the same members in another order would count as a
  // different group. The size check comes first because std::equal takes its length from a alone.
  auto same_members = [&](std::size_t a, std::size_t b) {
    return s.size(a) == s.size(b) &&
           std::equal(
               s.members.begin() + static_cast<std::ptrdiff_t>(s.offsets[a]),
               s.members.begin() +
                   static_cast<std::ptrdiff_t>(s.offsets[a + 1]),
               s.members.begin() + static_cast<std::ptrdiff_t>(s.offsets[b]));
  };
  for (std::size_t t = 0; t < ntests; ++t) {
    // Checked before the first member is read just below, which an empty test does not have.
    if (s.size(t) == 0)
      throw input_error(test_location(s, t), "", "a test that covers nobody");
    const auto m0 = static_cast<std::size_t>(
        s.members[static_cast<std::size_t>(s.offsets[t])]);
    // A test on the same members also covers this one's first member, so only the tests covering
    // m0 need comparing.
    for (std::int64_t k = cov.start[m0]; k < cov.start[m0 + 1]; ++k) {
      const auto u =
          static_cast<std::size_t>(cov.at[static_cast<std::size_t>(k)]);
      // Stopping here relies on coverage listing an individual's tests in increasing order. Tests
      // before t already have their group, so group_of_test[u] can be copied.
      if (u >= t) break;
      if (same_members(u, t)) {
        group_of_test[t] = group_of_test[u];
        break;
      }
    }
    if (group_of_test[t] < 0) {
      group_of_test[t] = static_cast<std::int32_t>(group_first.size());
      group_first.push_back(static_cast<std::int32_t>(t));
    }
  }
  const std::size_t ngroups = group_first.size();
  auto gsize = [&](std::int32_t g) {
    return s.size(
        static_cast<std::size_t>(group_first[static_cast<std::size_t>(g)]));
  };
  auto first_member = [&](std::size_t g) {
    return s.members[static_cast<std::size_t>(
        s.offsets[static_cast<std::size_t>(group_first[g])])];
  };
  // Each group's tests' classes, group by group.
  std::vector<std::int64_t> gtest_start(ngroups + 1, 0);
  for (std::size_t t = 0; t < ntests; ++t)
    ++gtest_start[static_cast<std::size_t>(group_of_test[t]) + 1];
  for (std::size_t g = 0; g < ngroups; ++g)
    gtest_start[g + 1] += gtest_start[g];
  std::vector<std::uint32_t> gtests(ntests);
  {
    // Write positions are a copy, because gtest_start is still needed to delimit the groups
    // afterwards.
    std::vector<std::int64_t> fill(gtest_start.begin(), gtest_start.end() - 1);
    for (std::size_t t = 0; t < ntests; ++t)
      gtests[static_cast<std::size_t>(
          fill[static_cast<std::size_t>(group_of_test[t])]++)] =
          class_of_test[t];
  }
  // Product over all the group's tests, cell by cell: two tests giving a cell 0.9 and 0.8
  // contribute 0.72 for it.
  auto group_lik = [&](std::size_t g) {
    cell4 l{1, 1, 1, 1};
    for (std::int64_t k = gtest_start[g]; k < gtest_start[g + 1]; ++k)
      for (std::size_t c = 0; c < 4; ++c)
        l[c] *= lik[gtests[static_cast<std::size_t>(k)]][c];
    return l;
  };

  // Each individual's pooled groups (of two or more), largest first; its
  // own tests are its tests of one member.
  std::vector<std::int64_t> chain_start(n + 1, 0);
  std::vector<std::int32_t> chain;
  chain.reserve(cov.at.size());
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t from = chain.size();
    for (std::int64_t k = cov.start[i]; k < cov.start[i + 1]; ++k) {
      const auto t =
          static_cast<std::size_t>(cov.at[static_cast<std::size_t>(k)]);
      const std::int32_t g = group_of_test[t];
      // Only the group's first test adds it, so repeated tests on the same members enter the chain
      // once.
      if (s.size(t) > 1 && group_first[static_cast<std::size_t>(g)] ==
                               static_cast<std::int32_t>(t))
        chain.push_back(g);
    }
    std::sort(chain.begin() + static_cast<std::ptrdiff_t>(from), chain.end(),
              [&](std::int32_t a, std::int32_t b) {
                // Ties in size go by group number to keep the order fixed; a tie is itself a sign
                // of crossing, caught below.
                return gsize(a) != gsize(b) ? gsize(a) > gsize(b) : a < b;
              });
    chain_start[i + 1] = static_cast<std::int64_t>(chain.size());
  }
  auto for_own = [&](std::size_t i, auto &&f) {
    for (std::int64_t k = cov.start[i]; k < cov.start[i + 1]; ++k) {
      const auto t =
          static_cast<std::size_t>(cov.at[static_cast<std::size_t>(k)]);
      if (s.size(t) == 1) f(class_of_test[t]);
    }
  };

  // Components: individuals joined by the groups they share.
  std::vector<std::int32_t> up(n);
  std::iota(up.begin(), up.end(), 0);
  for (std::size_t g = 0; g < ngroups; ++g) {
    const auto t = static_cast<std::size_t>(group_first[g]);
    const std::int32_t a = find_root(up, first_member(g));
    for (std::int64_t k = s.offsets[t] + 1; k < s.offsets[t + 1]; ++k) {
      const std::int32_t b =
          find_root(up, s.members[static_cast<std::size_t>(k)]);
      // Looked up again each time, since the previous link may have put a's root under a smaller
      // one. For members 4, 7, 2, entry 7 is linked to 4 and then 4 to 2. The smaller index always
      // stays the root, so a component is known by its lowest individual.
      const std::int32_t r = find_root(up, a);
      up[static_cast<std::size_t>(std::max(r, b))] = std::min(r, b);
    }
  }
  std::vector<std::int32_t> comp(n);
  for (std::size_t i = 0; i < n; ++i)
    comp[i] = find_root(up, static_cast<std::int32_t>(i));

  // Nested where every member of a group finds the same group just above
  // it in its chain, and no two groups of a chain are of one size.
  std::vector<std::int32_t> parent(ngroups, -2);  // -2: not yet claimed
  std::vector<char> crossed(n, 0);                // by component root
  for (std::size_t i = 0; i < n; ++i)
    for (std::int64_t k = chain_start[i]; k < chain_start[i + 1]; ++k) {
      const auto g =
          static_cast<std::size_t>(chain[static_cast<std::size_t>(k)]);
      const std::int32_t above =
          k == chain_start[i] ? -1 : chain[static_cast<std::size_t>(k - 1)];
      // The first individual seen in g fixes its parent, and the others must agree. With groups
      // {1,2,3} and {3,4}, individual 3 finds the larger above the smaller but individual 4 finds
      // nothing above it, so the component is crossed.
      if (parent[g] == -2)
        parent[g] = above;
      else if (parent[g] != above)
        crossed[static_cast<std::size_t>(comp[i])] = 1;
      // Two different groups of equal size that share a member cannot lie one inside the other.
      if (above >= 0 && gsize(above) == gsize(static_cast<std::int32_t>(g)))
        crossed[static_cast<std::size_t>(comp[i])] = 1;
    }

  // The nested part: groups of nested components, numbered by first test.
  nested_input &in = parts.nested;
  in.nind = static_cast<std::int32_t>(n);
  std::vector<std::int32_t> nested_number(ngroups, -1);
  for (std::size_t g = 0; g < ngroups; ++g) {
    const auto t = static_cast<std::size_t>(group_first[g]);
    // All members of a group are in one component, so its first member tells whether the whole
    // group is crossed.
    if (s.size(t) < 2 || crossed[static_cast<std::size_t>(
                             comp[static_cast<std::size_t>(first_member(g))])])
      continue;
    nested_number[g] = static_cast<std::int32_t>(in.group_parent.size());
    // Still the number among all groups. It is translated after this loop because a parent may
    // have been tested after its child and have no nested number yet.
    in.group_parent.push_back(parent[g]);
    parts.group_test.push_back(static_cast<std::int32_t>(t));
    in.group_tests.insert(
        in.group_tests.end(),
        gtests.begin() + static_cast<std::ptrdiff_t>(gtest_start[g]),
        gtests.begin() + static_cast<std::ptrdiff_t>(gtest_start[g + 1]));
    in.group_start.push_back(static_cast<std::int64_t>(in.group_tests.size()));
  }
  for (auto &p : in.group_parent)
    if (p >= 0) p = nested_number[static_cast<std::size_t>(p)];
  parts.in_array.assign(n, 0);
  in.ind_parent.assign(n, -1);
  in.ind_start.reserve(n + 1);
  bool any_crossed = false;
  for (std::size_t i = 0; i < n; ++i) {
    if (crossed[static_cast<std::size_t>(comp[i])]) {
      parts.in_array[i] = 1;
      in.ind_parent[i] = left_out;
      any_crossed = true;
    } else {
      // Chains run from largest to smallest, so the last entry is the innermost group; an
      // individual in no pooled group keeps -1.
      if (chain_start[i + 1] > chain_start[i])
        in.ind_parent[i] = nested_number[static_cast<std::size_t>(
            chain[static_cast<std::size_t>(chain_start[i + 1] - 1)])];
      for_own(i, [&](std::uint32_t c) { in.ind_tests.push_back(c); });
    }
    // Pushed for left-out individuals too, giving them an empty run, so that the offsets stay
    // aligned with the individuals' indices.
    in.ind_start.push_back(static_cast<std::int64_t>(in.ind_tests.size()));
  }
  if (!any_crossed) return parts;

  // Crossed components: two families of disjoint groups, each individual
  // in at most one of each.
  std::map<std::int32_t, std::vector<std::int32_t>> by_comp;
  for (std::size_t i = 0; i < n; ++i)
    if (parts.in_array[i])
      by_comp[comp[i]].push_back(static_cast<std::int32_t>(i));
  // -1 is not yet coloured, 0 a row and 1 a column. One vector serves all components, as no group
  // belongs to two.
  std::vector<int> colour(ngroups, -1);
  for (const auto &[c, inds] : by_comp) {
    array_input a;
    std::vector<std::int32_t> groups;
    for (std::int32_t i : inds)
      for (std::int64_t k = chain_start[static_cast<std::size_t>(i)];
           k < chain_start[static_cast<std::size_t>(i) + 1]; ++k)
        groups.push_back(chain[static_cast<std::size_t>(k)]);
    std::sort(groups.begin(), groups.end());
    groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    // The lowest group number, hence the earliest test; it is made a row and gives the array its
    // name. A component is marked crossed only through a group in a chain, so the list is not
    // empty.
    const std::int32_t first_group = groups.front();
    auto refuse = [&](std::int32_t g) {
      // clang-format off
      throw input_error(test_location(s, static_cast<std::size_t>(group_first[static_cast<std::size_t>(g)])), "", "the tested groups around this one neither nest (each inside the one before) nor cross as the rows and columns of an array, so no exact likelihood is available; the Gibbs route (--method gibbs) takes any structure");
      // clang-format on
    };
    // Colour by walks over the individuals in two groups.
    bool changed = true;
    colour[static_cast<std::size_t>(first_group)] = 0;
    // Each further pass requires that the last one coloured a group, so the loop ends. Passes
    // repeat because an individual may be met before either of its groups has a colour.
    while (changed) {
      changed = false;
      for (std::int32_t i : inds) {
        const std::int64_t b = chain_start[static_cast<std::size_t>(i)],
                           e = chain_start[static_cast<std::size_t>(i) + 1];
        // An array gives each individual at most one row and one column, so a third group rules it
        // out.
        if (e - b > 2) refuse(chain[static_cast<std::size_t>(b)]);
        if (e - b < 2) continue;
        const auto g =
            static_cast<std::size_t>(chain[static_cast<std::size_t>(b)]);
        const auto h =
            static_cast<std::size_t>(chain[static_cast<std::size_t>(b + 1)]);
        if (colour[g] >= 0 && colour[h] < 0)
          colour[h] = 1 - colour[g], changed = true;
        if (colour[h] >= 0 && colour[g] < 0)
          colour[g] = 1 - colour[h], changed = true;
        // Two groups sharing an individual need opposite colours. With {1,2}, {2,3} and {1,3}, the
        // first is a row, individuals 1 and 2 make both others columns, and individual 3 then lies
        // in two columns, so the component is refused.
        if (colour[g] >= 0 && colour[g] == colour[h])
          refuse(static_cast<std::int32_t>(g));
      }
    }
    std::map<std::int32_t, std::int32_t> index[2];
    for (std::int32_t g : groups) {
      int &col = colour[static_cast<std::size_t>(g)];
      if (col < 0) col = 0;  // a group crossing nothing
      std::vector<cell4> &side = col == 0 ? a.row_lik : a.col_lik;
      // Taken before the push, so it is the position the group is about to get within its own
      // side.
      index[col][g] = static_cast<std::int32_t>(side.size());
      side.push_back(group_lik(static_cast<std::size_t>(g)));
      (col == 0 ? a.row_tests : a.col_tests)
          .emplace_back(
              gtests.begin() + static_cast<std::ptrdiff_t>(
                                   gtest_start[static_cast<std::size_t>(g)]),
              gtests.begin() +
                  static_cast<std::ptrdiff_t>(
                      gtest_start[static_cast<std::size_t>(g) + 1]));
    }
    a.name = s.groups[static_cast<std::size_t>(
        group_first[static_cast<std::size_t>(first_group)])];
    parts.array_test.push_back(
        group_first[static_cast<std::size_t>(first_group)]);
    for (std::int32_t i : inds) {
      array_input::member m;
      m.index = i;
      for (std::int64_t k = chain_start[static_cast<std::size_t>(i)];
           k < chain_start[static_cast<std::size_t>(i) + 1]; ++k) {
        const std::int32_t g = chain[static_cast<std::size_t>(k)];
        // Turns the group number into its position among the rows or columns; an individual in one
        // group sets only that side.
        const int side = colour[static_cast<std::size_t>(g)];
        (side == 0 ? m.row : m.col) = index[side][g];
      }
      // Own tests concern this individual alone, so they multiply into its own likelihood rather
      // than a row's or column's; their classes are kept beside the product.
      for_own(static_cast<std::size_t>(i), [&](std::uint32_t cl) {
        for (std::size_t k = 0; k < 4; ++k) m.own[k] *= lik[cl][k];
        m.tests.push_back(cl);
      });
      a.members.push_back(m);
    }
    parts.arrays.push_back(std::move(a));
  }
  return parts;
}

}  // namespace pairgibbs::host
