// accuracy_report.cpp - the joint estimate in words, tables and JSON; see
// accuracy_report.h.
#include "host/report/accuracy_report.h"

#include <fmt/format.h>

#include <cmath>

namespace pairgibbs::host {

namespace {

// Turns a finished joint_result into a text table, stderr notes and JSON; nothing is estimated
// here, and the functions share no mutable state. Four-element accuracy arrays are read in the
// order sens1, sens2, spec1, spec2, so an index below 2 is a sensitivity and the trait is index %
// 2. joint_table() builds its lines with row() and accuracy_rows(), while joint_json() starts from
// estimate_json() and appends keys through add_accuracy_keys(). The same two helpers serve the
// individual tests and each pooled accuracy class. A non-finite number becomes "n/a" in the SE
// column and null in the JSON fields that can lack a value.
const char *const accuracy_meaning[4] = {
    "sensitivity, trait 1", "sensitivity, trait 2", "specificity, trait 1",
    "specificity, trait 2"};

std::string number_text(double v) {
  return std::isfinite(v) ? fmt::format("{:.5f}", v) : "n/a";
}

// The lower end alone decides between "n/a" and the bracketed pair. With values in [0, 1] the text
// is 18 characters, as in "[0.95000, 0.98000]", which leaves room in the 21-wide column for the
// "*" that row() may append.
std::string range_text(const interval &ci) {
  if (!std::isfinite(ci[0])) return "n/a";
  return fmt::format("[{:.5f}, {:.5f}]", ci[0], ci[1]);
}

// JSON has no NaN or infinity, so a missing value is written as an explicit null and the key stays
// present for readers.
ordered_json or_null(double v) {
  return std::isfinite(v) ? ordered_json(v) : ordered_json(nullptr);
}

// One non-finite end turns the whole interval into null; a reader never gets a pair with a single
// null in it.
ordered_json range_or_null(const interval &ci) {
  if (!std::isfinite(ci[0]) || !std::isfinite(ci[1])) return nullptr;
  return ordered_json::array({ci[0], ci[1]});
}

// One table line for a free parameter. The column widths 6, 21, 10, 10 and 21 must stay equal to
// those in accuracy_header(), or headings and figures drift apart. The star is joined to the Wald
// text before padding, so it does not shift the profile column.
std::string row(const std::string &name, const std::string &meaning, double v,
                double se, const interval &wald, bool unreliable,
                const interval &profile) {
  return fmt::format("{:<6}{:<21}{:>10.5f}{:>10}  {:<21}{}\n", name, meaning, v,
                     number_text(se),
                     range_text(wald) + (unreliable ? "*" : ""),
                     range_text(profile));
}

}  // namespace

// Starts from the individual tests' names and continues the same comma-separated list with the
// pooled classes. With sens1 free in both and a class named "stage 1", the result is "sens1, stage
// 1 sens1".
std::string free_list(const joint_result &r) {
  std::string s = free_list(r.free);
  for (const joint_result::accuracy_class &k : r.pooled)
    for (std::size_t j = 0; j < 4; ++j)
      if (k.free[j])
        s += (s.empty() ? "" : ", ") + k.name + " " + accuracy_names[j];
  return s;
}

// The separator depends on whether the text is still empty, not on j, because the first free
// accuracy may have any index. Nothing free gives an empty string.
std::string free_list(const accuracy_flags &free) {
  std::string s;
  for (std::size_t j = 0; j < 4; ++j)
    if (free[j]) s += (s.empty() ? "" : ", ") + std::string(accuracy_names[j]);
  return s;
}

std::string joint_table(const joint_result &r) {
  const exact_result &c = r.cells;
  // Where a parameter is not identified the maximiser's stop says nothing
  // about it: the note says which.
  const char *status = !c.identified ? "not identified"
                       : c.converged ? "converged"
                                     : "NOT converged";
  // A residual under 1e-12 is given as a bound, since its digits are only rounding noise. A NaN
  // fails the comparison and is therefore printed as it is.
  const std::string kkt = c.kkt_residual < 1e-12
                              ? std::string("below 1e-12")
                              : fmt::format("{:.2g}", c.kkt_residual);
  std::string s = fmt::format(
      "Exact joint maximum likelihood of the cells and {}: {} after {} "
      "iterations (Newton steps on the face of the active constraints; the "
      "best of {} start{}), KKT residual {}; log-likelihood {:.6f}\n"
      "Constraint: sens + spec >= 1 for each trait. Standard errors from the "
      "observed information; Wald intervals are estimate +- 1.96 SE, profile "
      "intervals where the likelihood ratio reaches the chi-square(1) 95% "
      "point\n\n",
      free_list(r), status, c.iterations, r.starts.count,
      r.starts.count == 1 ? "" : "s", kkt, c.loglik);
  s += accuracy_header();
  for (std::size_t k = 0; k < 4; ++k)
    s += row(cell_names[k], cell_meanings[k], c.p[k], c.se[k], c.ci95[k],
             c.wald_unreliable[k], c.ci95_profile[k]);
  s += "\n";
  // Indices run from 0 but traits are named from 1, so t = 0 prints as "prev1" and "trait 1
  // prevalence".
  for (std::size_t t = 0; t < 2; ++t)
    s += row(fmt::format("prev{}", t + 1),
             fmt::format("trait {} prevalence", t + 1), c.prevalence[t],
             c.prevalence_se[t], c.prevalence_ci95[t],
             c.prevalence_wald_unreliable[t], c.prevalence_ci95_profile[t]);
  // The "Individual tests:" heading appears only when pooled classes follow, because only then do
  // the accuracy rows need telling apart.
  s += r.pooled.empty() ? "\n" : "\nIndividual tests:\n";
  s += accuracy_rows(r.free, r.accuracy, r.accuracy_se, r.accuracy_ci95,
                     r.accuracy_wald_unreliable, r.accuracy_ci95_profile);
  for (const joint_result::accuracy_class &k : r.pooled) {
    s += fmt::format("\nPooled tests, {}{}:\n", k.name,
                     k.tested ? "" : " (no test takes this accuracy)");
    s += accuracy_rows(k.free, k.accuracy, k.se, k.ci95, k.wald_unreliable,
                       k.ci95_profile);
  }
  // Gathers the flags that row() shows as "*": cells, individual accuracies, pooled accuracies and
  // prevalences. A new kind of starred row needs its flags added here, or its star would have no
  // footnote. Cells and accuracies share one loop because both have four entries.
  bool marked = false;
  for (std::size_t k = 0; k < 4; ++k)
    marked = marked || c.wald_unreliable[k] || r.accuracy_wald_unreliable[k];
  for (const joint_result::accuracy_class &k : r.pooled)
    for (bool u : k.wald_unreliable) marked = marked || u;
  for (std::size_t t = 0; t < 2; ++t)
    marked = marked || c.prevalence_wald_unreliable[t];
  if (marked)
    s += "\n* unreliable: the profile interval reaches more than twice as far "
         "from the estimate\n";
  if (!c.note.empty()) s += "\n" + c.note + "\n";
  return s;
}

// The first heading is blank because it stands above the short names. The last column has no
// width, so lines end without padding.
std::string accuracy_header() {
  return fmt::format("{:<6}{:<21}{:>10}{:>10}  {:<21}{}\n", "", "parameter",
                     "estimate", "SE", "95% Wald", "95% profile");
}

// Free accuracies go through row(). A fixed one has no sampling error, so its line stops after the
// value with "(fixed)"; its SE and interval entries are not read.
std::string accuracy_rows(const accuracy_flags &free, const accuracy4 &a,
                          const accuracy4 &se,
                          const std::array<interval, 4> &ci95,
                          const std::array<bool, 4> &wald_unreliable,
                          const std::array<interval, 4> &ci95_profile) {
  std::string s;
  for (std::size_t j = 0; j < 4; ++j) {
    if (free[j]) {
      s += row(accuracy_names[j], accuracy_meaning[j], a[j], se[j], ci95[j],
               wald_unreliable[j], ci95_profile[j]);
    } else {
      s += fmt::format("{:<6}{:<21}{:>10.5f}  (fixed)\n", accuracy_names[j],
                       accuracy_meaning[j], a[j]);
    }
  }
  return s;
}

// An identified estimate returns early with no text. Otherwise the names in r.unidentified are
// joined with commas, and `posterior` changes only the closing clause, so both callers share the
// same explanation.
std::string joint_identification_warning(const joint_result &r,
                                         bool posterior) {
  if (r.cells.identified) return "";
  std::string names;
  for (const std::string &n : r.unidentified)
    names += (names.empty() ? "" : ", ") + n;
  return fmt::format(
      "warning: the data do not identify {} (the observed information is "
      "flat along a direction they move): the joint estimate is one of many "
      "with the same likelihood, {}\n",
      names,
      posterior ? "and the posterior depends on which"
                : "and no SE is given for them");
}

// Lines are grouped by kind of message and, within a kind, run through the classes with the
// individual tests first. The convergence line is added only for an identified estimate, in line
// with joint_table(), which reports "not identified" ahead of any convergence status.
std::string joint_note_lines(const joint_result &r) {
  std::string s = joint_identification_warning(r, false);
  if (r.cells.identified) s += convergence_note_line(r.cells);
  s += cell_note_lines(r.cells);
  // Each class: "" for the individual (or only) one, else "stage 1 ".
  struct view {
    // The prefix carries its own trailing space, so messages can put it directly before a name
    // without a special case for the empty one.
    std::string prefix;
    const accuracy4 *accuracy;
    const std::array<bool, 4> *boundary, *unreliable;
    const std::array<bool, 2> *active;
  };
  // The views hold pointers into r, which outlives this function, so no arrays are copied. The
  // individual tests use differently named members than the pooled classes, and the views let the
  // three loops below treat both alike.
  std::vector<view> classes{{"", &r.accuracy, &r.accuracy_boundary,
                             &r.accuracy_wald_unreliable,
                             &r.constraint_active}};
  for (const joint_result::accuracy_class &k : r.pooled)
    classes.push_back({k.name + " ", &k.accuracy, &k.boundary,
                       &k.wald_unreliable, &k.constraint_active});
  for (const view &v : classes)
    for (std::size_t j = 0; j < 4; ++j)
      if ((*v.boundary)[j])
        s += fmt::format(
            "note: {}{} is on the boundary: estimate exactly {}, no SE\n",
            v.prefix, accuracy_names[j], (*v.accuracy)[j]);
  // The prefix is repeated by position in the format. For class "stage 1" and t = 0 the line
  // begins "note: stage 1 sens1 + stage 1 spec1 = 1".
  for (const view &v : classes)
    for (int t = 0; t < 2; ++t)
      if ((*v.active)[static_cast<std::size_t>(t)])
        s += fmt::format(
            "note: {0}sens{1} + {0}spec{1} = 1 at the estimate (the constraint "
            "is active): no SE for {0}trait {1}'s accuracies\n",
            v.prefix, t + 1);
  for (const view &v : classes)
    for (std::size_t j = 0; j < 4; ++j)
      if ((*v.unreliable)[j])
        s += fmt::format(
            "warning: the Wald interval of {}{} is unreliable: its profile "
            "interval reaches more than twice as far from the estimate\n",
            v.prefix, accuracy_names[j]);
  for (const joint_result::local_maximum &m : r.starts.other_maxima)
    s += fmt::format(
        "warning: another local maximum, log-likelihood {:.6f}, lies within 2 "
        "log-likelihood units of the estimate's {:.6f} (the note gives it)\n",
        m.loglik, r.cells.loglik);
  return s;
}

// Appends to j in place; ordered_json keeps insertion order, so the order of statements here is
// the order of keys in the output. Leave `values` null when j needs no accuracies from this call,
// as joint_json() does for the individual tests; pooled classes pass theirs.
void add_accuracy_keys(ordered_json &j, const accuracy_flags &free_flags,
                       const accuracy4 &se, const std::array<interval, 4> &ci95,
                       const std::array<interval, 4> &ci95_profile,
                       const std::array<bool, 4> &wald_unreliable,
                       const std::array<bool, 4> &accuracy_boundary,
                       const std::array<bool, 2> &constraint_active,
                       const accuracy4 *values) {
  ordered_json free = ordered_json::array();
  for (std::size_t k = 0; k < 4; ++k)
    if (free_flags[k]) free.push_back(accuracy_names[k]);
  j["free"] = free;
  // Writes one two-element array, trait 1 then trait 2, from positions first and first + 1. With
  // first = 2 it reads entries 2 and 3, the two specificities.
  auto pair = [&](const char *key, std::size_t first, auto value) {
    ordered_json a = ordered_json::array();
    for (std::size_t t = 0; t < 2; ++t) a.push_back(value(first + t));
    j[key] = a;
  };
  for (std::size_t first : {std::size_t{0}, std::size_t{2}}) {
    const std::string name = first == 0 ? "sens" : "spec";
    if (values != nullptr)
      pair(name.c_str(), first, [&](std::size_t k) { return (*values)[k]; });
    pair((name + "_se").c_str(), first,
         [&](std::size_t k) { return or_null(se[k]); });
    pair((name + "_ci95").c_str(), first,
         [&](std::size_t k) { return range_or_null(ci95[k]); });
    pair((name + "_ci95_profile").c_str(), first,
         [&](std::size_t k) { return range_or_null(ci95_profile[k]); });
    pair((name + "_wald_unreliable").c_str(), first,
         [&](std::size_t k) { return wald_unreliable[k]; });
  }
  // Only free accuracies get an entry, since a fixed one was not estimated and cannot be said to
  // lie on a boundary.
  ordered_json boundary = ordered_json::object();
  for (std::size_t k = 0; k < 4; ++k)
    if (free_flags[k]) boundary[accuracy_names[k]] = accuracy_boundary[k];
  j["accuracy_boundary"] = boundary;
  j["constraint_active"] = constraint_active;
}

ordered_json joint_json(const joint_result &r) {
  ordered_json j = estimate_json(r.cells);
  add_accuracy_keys(j, r.free, r.accuracy_se, r.accuracy_ci95,
                    r.accuracy_ci95_profile, r.accuracy_wald_unreliable,
                    r.accuracy_boundary, r.constraint_active);
  if (!r.pooled.empty()) {
    ordered_json classes = ordered_json::array();
    for (const joint_result::accuracy_class &k : r.pooled) {
      ordered_json one = {{"name", k.name}, {"tested", k.tested}};
      add_accuracy_keys(one, k.free, k.se, k.ci95, k.ci95_profile,
                        k.wald_unreliable, k.boundary, k.constraint_active,
                        &k.accuracy);
      classes.push_back(one);
    }
    j["pooled_accuracy"] = classes;
  }
  // `names` and `keep` grow together, so label i describes row and column i of the covariance
  // written below. Any push to one needs its partner in the other.
  ordered_json names = ordered_json::array({"00", "10", "01", "11"});
  // Positions in the full covariance: cells at 0 to 3, individual accuracies at 4 to 7, then four
  // per pooled class. A free spec1 (k = 2) is at 6, and sens1 of the second class (c = 1, k = 0)
  // is at 8 + 4 + 0 = 12.
  std::vector<std::size_t> keep = {0, 1, 2, 3};
  for (std::size_t k = 0; k < 4; ++k)
    if (r.free[k]) {
      names.push_back(accuracy_names[k]);
      keep.push_back(4 + k);
    }
  for (std::size_t c = 0; c < r.pooled.size(); ++c)
    for (std::size_t k = 0; k < 4; ++k)
      if (r.pooled[c].free[k]) {
        names.push_back(r.pooled[c].name + " " + accuracy_names[k]);
        keep.push_back(8 + 4 * c + k);
      }
  j["joint_parameters"] = names;
  // The first entry stands for the whole matrix: if it is not finite, the key is written as null
  // instead of a matrix.
  if (std::isfinite(r.covariance[0][0])) {
    ordered_json rows = ordered_json::array();
    // Picks out the rows and columns of the kept parameters, which drops the fixed accuracies from
    // the matrix.
    for (std::size_t a : keep) {
      ordered_json one = ordered_json::array();
      for (std::size_t b : keep) one.push_back(r.covariance[a][b]);
      rows.push_back(one);
    }
    j["joint_covariance"] = rows;
  } else {
    j["joint_covariance"] = nullptr;
  }
  ordered_json others = ordered_json::array();
  for (const joint_result::local_maximum &m : r.starts.other_maxima) {
    ordered_json one = {{"loglik", m.loglik},
                        {"estimate", m.p},
                        {"sens", {m.accuracy[0], m.accuracy[1]}},
                        {"spec", {m.accuracy[2], m.accuracy[3]}}};
    // The key is left out, not written empty, when the maximum has no pooled classes, matching how
    // the estimate itself is reported above.
    if (!m.pooled.empty()) {
      ordered_json pooled = ordered_json::array();
      for (const accuracy4 &a : m.pooled)
        pooled.push_back({{"sens", {a[0], a[1]}}, {"spec", {a[2], a[3]}}});
      one["pooled_accuracy"] = pooled;
    }
    others.push_back(one);
  }
  j["starts"] = {{"count", r.starts.count},
                 {"converged", r.starts.converged},
                 {"reached_best", r.starts.reached_best},
                 {"other_maxima", others}};
  return j;
}

}  // namespace pairgibbs::host
