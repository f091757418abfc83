/*
 * Turns the JSON document of a fit into the flat struct that C callers read. Lookups go through a
 * helper that yields null for a missing key, and the converters turn null into NaN for reals and 0
 * for counts and flags. That lets one pass serve routes whose documents have different keys, with
 * no branch per route. The price is that a misspelt key shows up as NaN or 0, not as an error.
 */
#include "capi/fit_values.h"

#include <cstdint>
#include <limits>
#include <string>

namespace pairgibbs::capi {

namespace {
using json = host::ordered_json;
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Returns a reference into j, or to a shared null when j is no object or lacks the key. Calls can
// therefore be chained through absent objects. Do not pass a temporary, since the reference would
// outlive it.
const json &at(const json &j, const char *key) {
  static const json null_value;
  if (!j.is_object()) return null_value;
  const auto it = j.find(key);
  return it == j.end() ? null_value : *it;
}

double number(const json &v) { return v.is_number() ? v.get<double>() : nan; }

// Booleans are tested first because is_number() is false for them: without that line, true would
// read as 0.
template <typename T>
T integer(const json &v) {
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  return v.is_number() ? v.get<T>() : T{0};
}

// n numbers; an array of nulls or null itself reads as NaN.
void numbers(const json &v, double *out, std::size_t n) {
  // Short arrays are padded: [0.1, null] with n = 4 gives 0.1, NaN, NaN, NaN.
  for (std::size_t k = 0; k < n; ++k)
    out[k] = v.is_array() && k < v.size() ? number(v[k]) : nan;
}

// n flags (true/false or 0/1); missing entries read as 0.
void flags(const json &v, std::int32_t *out, std::size_t n) {
  for (std::size_t k = 0; k < n; ++k)
    out[k] = v.is_array() && k < v.size() ? integer<std::int32_t>(v[k]) : 0;
}

// (lower, upper) pairs, each an array of two or null.
void pairs(const json &v, double *out, std::size_t npairs) {
  // A null entry fills both its bounds: [[0.1, 0.2], null] with npairs = 2 gives 0.1, 0.2, NaN,
  // NaN.
  for (std::size_t k = 0; k < npairs; ++k)
    numbers(v.is_array() && k < v.size() ? v[k] : json(), out + 2 * k, 2);
}
}  // namespace

// The struct starts zeroed, and free_accuracy relies on it, being written only where a name
// matches.
pairgibbs_fit_values fit_values(const json &j) {
  pairgibbs_fit_values v{};
  // A missing or unknown method falls through to exact.
  v.method = at(j, "method") == "gibbs"   ? PAIRGIBBS_METHOD_GIBBS
             : at(j, "method") == "bayes" ? PAIRGIBBS_METHOD_BAYES
                                          : PAIRGIBBS_METHOD_EXACT;
  v.individuals = integer<std::int64_t>(at(j, "individuals"));
  v.pools = integer<std::int64_t>(at(j, "pools"));
  numbers(at(j, "estimate"), v.estimate, 4);
  numbers(at(j, "se"), v.se, 4);
  // Written row by row; stored column-major (symmetric all the same).
  const json &cov = at(j, "covariance");
  // cov[1][2] lands in covariance[6], which column-major order reads as row 2, column 1.
  for (std::size_t a = 0; a < 4; ++a)
    numbers(cov.is_array() && a < cov.size() ? cov[a] : json(),
            v.covariance + 4 * a, 4);
  pairs(at(j, "ci95"), v.ci95, 4);
  pairs(at(j, "ci95_profile"), v.ci95_profile, 4);
  flags(at(j, "boundary"), v.boundary, 4);
  const json &prevalence = at(j, "prevalence");
  for (std::size_t t = 0; t < 2; ++t) {
    const json &trait = at(prevalence, t == 0 ? "trait1" : "trait2");
    v.prevalence[t] = number(at(trait, "estimate"));
    v.prevalence_se[t] = number(at(trait, "se"));
    // A trait holds one bare pair while pairs() expects an array of them, hence the wrapping.
    // Trait 1 fills elements 0 and 1, trait 2 elements 2 and 3.
    pairs(json::array({at(trait, "ci95")}), v.prevalence_ci95 + 2 * t, 1);
    pairs(json::array({at(trait, "ci95_profile")}),
          v.prevalence_ci95_profile + 2 * t, 1);
  }
  v.loglik = number(at(j, "loglik"));
  v.kkt_residual = number(at(j, "kkt_residual"));
  v.iterations = integer<std::int32_t>(at(j, "iterations"));
  v.converged = integer<std::int32_t>(at(j, "converged"));
  numbers(at(j, "mc_se"), v.mc_se, 4);
  v.missing_information = number(at(j, "missing_information"));
  v.sweeps = integer<std::int64_t>(at(j, "sweeps"));
  v.total_sweeps = integer<std::int64_t>(at(j, "total_sweeps"));
  v.chains = integer<std::int32_t>(at(j, "chains"));
  v.seed = integer<std::uint64_t>(at(j, "seed"));
  // Accuracies (fixed, or estimated by either route).
  numbers(at(j, "sens"), v.sens, 2);
  numbers(at(j, "spec"), v.spec, 2);
  const char *const names[4] = {"sens1", "sens2", "spec1", "spec2"};
  // Without "free" this loops over null, which has no elements. "spec1" sets free_accuracy[2], so
  // the order of names fixes the meaning of each flag.
  for (const json &name : at(j, "free"))
    for (std::size_t k = 0; k < 4; ++k)
      if (name == names[k]) v.free_accuracy[k] = 1;
  numbers(at(j, "sens_se"), v.sens_se, 2);
  numbers(at(j, "spec_se"), v.spec_se, 2);
  pairs(at(j, "sens_ci95_profile"), v.sens_ci95_profile, 2);
  pairs(at(j, "spec_ci95_profile"), v.spec_ci95_profile, 2);
  flags(at(j, "constraint_active"), v.constraint_active, 2);
  v.identified = integer<std::int32_t>(at(j, "identified"));
  v.df = integer<std::int32_t>(at(j, "df"));
  v.aic = number(at(j, "aic"));
  v.bic = number(at(j, "bic"));
  // Without "starts" the lookups below see null and all three counts are 0.
  const json &starts = at(j, "starts");
  v.starts = integer<std::int32_t>(at(starts, "count"));
  v.reached_best = integer<std::int32_t>(at(starts, "reached_best"));
  const json &others = at(starts, "other_maxima");
  v.other_maxima =
      others.is_array() ? static_cast<std::int64_t>(others.size()) : 0;
  return v;
}

}  // namespace pairgibbs::capi
