// diagnostics.cpp - rank-normalised split R-hat and effective sample
// sizes; see diagnostics.h.
#include "host/gibbs/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>
#include <pcg_random.hpp>

#include "host/util/special_functions.h"

namespace pairgibbs::host {

namespace {
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// Split R-hat over m chains of n (chain-major in x).
double split_rhat(const double *x, int m, int n) {
  // Equal chain lengths: the mean of the chain means is the overall mean.
  const double mean_all = std::accumulate(x, x + m * n, 0.0) / (m * n);
  double within = 0, between = 0;
  for (int c = 0; c < m; ++c) {
    const double *v = x + c * n;
    const double mean = std::accumulate(v, v + n, 0.0) / n;
    double ss = 0;
    for (int i = 0; i < n; ++i) ss += (v[i] - mean) * (v[i] - mean);
    within += ss / (n - 1);
    between += (mean - mean_all) * (mean - mean_all);
  }
  within /= m;
  between *= static_cast<double>(n) / (m - 1);
  if (!(within > 0))
    return between > 0 ? std::numeric_limits<double>::infinity() : nan;
  return std::sqrt(((n - 1.0) / n * within + between / n) / within);
}

// Sums over the chains of d[i] d[i + t] for lags t0 .. t0 + 3 of centred
// draws d, chain by chain in increasing i: each lag's sum is added up in the
// order of a plain loop over that lag alone, so its bits are the same, but
// the four sums do not wait on each other.
void lag_sums(const double *d, int m, int n, int t0, double sums[4]) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  for (int c = 0; c < m; ++c) {
    const double *v = d + c * n;
    int i = 0;
    for (; i + t0 + 3 < n; ++i) {
      s0 += v[i] * v[i + t0];
      s1 += v[i] * v[i + t0 + 1];
      s2 += v[i] * v[i + t0 + 2];
      s3 += v[i] * v[i + t0 + 3];
    }
    for (; i + t0 < n; ++i) {
      s0 += v[i] * v[i + t0];
      if (i + t0 + 1 < n) s1 += v[i] * v[i + t0 + 1];
      if (i + t0 + 2 < n) s2 += v[i] * v[i + t0 + 2];
    }
  }
  sums[0] = s0;
  sums[1] = s1;
  sums[2] = s2;
  sums[3] = s3;
}
}  // namespace

double effective_size(const double *x, int m, int n,
                      std::vector<double> &scratch) {
  const std::size_t draws = static_cast<std::size_t>(m) * n;
  scratch.resize(draws);
  double *centred = scratch.data();
  const double mean_all = std::accumulate(x, x + m * n, 0.0) / (m * n);
  double between = 0;
  for (int c = 0; c < m; ++c) {
    const double mean = std::accumulate(x + c * n, x + (c + 1) * n, 0.0) / n;
    between += (mean - mean_all) * (mean - mean_all);
    for (int i = 0; i < n; ++i) centred[c * n + i] = x[c * n + i] - mean;
  }
  between = m > 1 ? between / (m - 1) : 0.0;
  // Autocovariances averaged over the chains, four lags at a time as far as
  // the sequence below asks for them.
  double acov[4];
  int first_lag = 0;
  auto autocovariance = [&](int t) {
    if (t == 0 || t >= first_lag + 4) {
      first_lag = t;
      lag_sums(centred, m, n, t, acov);
      for (double &a : acov) a = a / n / m;
    }
    return acov[t - first_lag];
  };
  const double mean_var = autocovariance(0) * n / (n - 1.0);
  const double var_plus = mean_var * (n - 1.0) / n + between;
  if (!(var_plus > 0)) return nan;
  auto rho = [&](int t) {
    return 1.0 - (mean_var - autocovariance(t)) / var_plus;
  };
  // Pairs of lags (2k, 2k + 1) summed while positive, made non-increasing.
  double tau = -1.0, last_pair = std::numeric_limits<double>::infinity();
  for (int t = 0; t + 1 < n; t += 2) {
    double pair = (t == 0 ? 1.0 : rho(t)) + rho(t + 1);
    if (!(pair > 0)) break;
    pair = std::min(pair, last_pair);
    tau += 2 * pair;
    last_pair = pair;
  }
  const double total = static_cast<double>(m) * n;
  tau = std::max(tau, 1.0 / std::log10(total));
  return total / tau;
}

namespace {

// The normal score of average rank (i + j) / 2 + 1, by i + j: one table
// serves every call with s draws.
void fill_scores(int s, std::vector<double> &scores) {
  if (scores.size() == static_cast<std::size_t>(2 * s - 1)) return;
  scores.resize(static_cast<std::size_t>(2 * s - 1));
  for (int k = 0; k < 2 * s - 1; ++k)
    scores[static_cast<std::size_t>(k)] =
        normal_quantile((k / 2.0 + 1.0 - 0.375) / (s + 0.25));
}

// Distinct values by a scan of a short list, in order of first appearance
// (a draw equal to the one before it, the usual case, needs no scan), then
// put in order; false when there are more than `most`, or with a NaN.
bool group_by_list(const double *x, int s, value_groups &g, std::size_t most) {
  std::vector<double> &seen = g.values;  // by first appearance until sorted
  std::vector<int> &count = g.sizes;
  for (int i = 0; i < s; ++i) {
    const double v = x[i];
    if (!(v == v)) return false;
    std::size_t id = 0;
    if (i > 0 && v == x[i - 1]) {
      id = static_cast<std::size_t>(g.of[static_cast<std::size_t>(i - 1)]);
    } else {
      while (id < seen.size() && !(seen[id] == v)) ++id;
      if (id == seen.size()) {
        if (seen.size() == most) return false;
        seen.push_back(v);
        count.push_back(0);
      }
    }
    g.of[static_cast<std::size_t>(i)] = static_cast<int>(id);
    ++count[id];
  }
  const std::size_t k = seen.size();
  g.by_value.resize(k);
  std::iota(g.by_value.begin(), g.by_value.end(), 0);
  std::sort(g.by_value.begin(), g.by_value.end(), [&](int a, int b) {
    return seen[static_cast<std::size_t>(a)] <
           seen[static_cast<std::size_t>(b)];
  });
  g.order.resize(k);  // (value, count) in order of value
  g.rank_of.resize(k);
  for (std::size_t r = 0; r < k; ++r) {
    const std::size_t id = static_cast<std::size_t>(g.by_value[r]);
    g.order[r] = {seen[id], count[id]};
    g.rank_of[id] = static_cast<int>(r);
  }
  for (std::size_t r = 0; r < k; ++r) {
    seen[r] = g.order[r].first;
    count[r] = g.order[r].second;
  }
  for (int &of : g.of) of = g.rank_of[static_cast<std::size_t>(of)];
  return true;
}

// The same from a sort of (value, position) pairs.
void group_by_sort(const double *x, int s, value_groups &g) {
  g.order.resize(static_cast<std::size_t>(s));
  for (int i = 0; i < s; ++i) g.order[static_cast<std::size_t>(i)] = {x[i], i};
  std::sort(g.order.begin(), g.order.end());
  for (const auto &[v, pos] : g.order) {
    if (g.values.empty() || !(g.values.back() == v)) {
      g.values.push_back(v);
      g.sizes.push_back(0);
    }
    ++g.sizes.back();
    g.of[static_cast<std::size_t>(pos)] = static_cast<int>(g.values.size() - 1);
  }
}

// z[i] = the normal score of the average rank of draw i, where draws of
// one group share their ranks and groups rank in the order `by` lists them;
// groups whose `key` is equal rank as one.
void score_groups(const value_groups &g, const std::vector<int> &by,
                  const std::vector<double> &key,
                  const std::vector<double> &scores,
                  std::vector<double> &score_of, double *z, int s) {
  score_of.resize(g.values.size());
  std::size_t start = 0;
  for (std::size_t i = 0; i < by.size();) {
    std::size_t j = i, size = 0;
    const double k = key[static_cast<std::size_t>(by[i])];
    for (; j < by.size() && key[static_cast<std::size_t>(by[j])] == k; ++j)
      size +=
          static_cast<std::size_t>(g.sizes[static_cast<std::size_t>(by[j])]);
    const double score = scores[2 * start + size - 1];
    for (; i < j; ++i) score_of[static_cast<std::size_t>(by[i])] = score;
    start += size;
  }
  for (int i = 0; i < s; ++i)
    z[i] =
        score_of[static_cast<std::size_t>(g.of[static_cast<std::size_t>(i)])];
}

// The q-quantile of sorted values v[0..s), interpolated between order
// statistics.
double quantile(const std::vector<double> &sorted, double q) {
  const double h = q * static_cast<double>(sorted.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(std::floor(h));
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (h - static_cast<double>(lo)) * (sorted[hi] - sorted[lo]);
}
}  // namespace

void group_values(const double *x, int s, value_groups &g,
                  std::size_t most_distinct) {
  g.values.clear();
  g.sizes.clear();
  g.of.resize(static_cast<std::size_t>(s));
  if (group_by_list(x, s, g, most_distinct)) return;
  g.values.clear();
  g.sizes.clear();
  group_by_sort(x, s, g);
}

double rhat_chance(double rhat, int m, int n) {
  if (m < 2 || n < 2 || !(rhat > 0)) return 1;
  if (std::isinf(rhat)) return 0;
  const double f = n * rhat * rhat - (n - 1);
  if (!(f > 0)) return 1;
  const double d1 = m - 1, d2 = static_cast<double>(m) * (n - 1);
  return std::min(1.0, 2 * f_upper_tail(f, d1, d2));
}

namespace {

// The larger of the bulk and the tail R-hat; the one measured when the
// other is NaN.
double combined_rhat(double bulk, double tail) {
  if (std::isnan(bulk) || std::isnan(tail))
    return std::isnan(bulk) ? tail : bulk;
  return std::max(bulk, tail);
}

// The split draws of `chains` chains of n into w.f (halves 2c and 2c + 1 of
// chain c side by side), then their bulk and tail normal scores into w.z
// and w.z_tail, and their sorted values into w.sorted. False when every
// draw is the same.
bool normal_scores(const double *draws, int chains, int n,
                   diagnostics_workspace &w) {
  const int half = n / 2, s = split_draws(chains, n);
  w.f.resize(static_cast<std::size_t>(s));
  for (int c = 0; c < chains; ++c)
    for (int i = 0; i < half; ++i) {
      w.f[static_cast<std::size_t>(2 * c * half + i)] = draws[c * n + i];
      w.f[static_cast<std::size_t>((2 * c + 1) * half + i)] =
          draws[c * n + n - half + i];
    }
  const auto [lo, hi] = std::minmax_element(w.f.begin(), w.f.end());
  if (*lo == *hi) return false;
  w.x = w.f;
  w.z.resize(static_cast<std::size_t>(s));
  w.z_tail.resize(static_cast<std::size_t>(s));
  fill_scores(s, w.scores);
  value_groups &g = w.groups;
  group_values(w.x.data(), s, g);
  const std::size_t k = g.values.size();
  w.sorted.clear();
  for (std::size_t i = 0; i < k; ++i)
    w.sorted.insert(w.sorted.end(), static_cast<std::size_t>(g.sizes[i]),
                    g.values[i]);
  // Bulk: the groups in the order of their values.
  w.by.resize(k);
  std::iota(w.by.begin(), w.by.end(), 0);
  score_groups(g, w.by, g.values, w.scores, w.score_of, w.z.data(), s);
  // Tail: the groups in the order of their distance from the median.
  const double median = quantile(w.sorted, 0.5);
  w.distance.resize(k);
  for (std::size_t i = 0; i < k; ++i)
    w.distance[i] = std::fabs(g.values[i] - median);
  std::stable_sort(w.by.begin(), w.by.end(), [&](int a, int b) {
    return w.distance[static_cast<std::size_t>(a)] <
           w.distance[static_cast<std::size_t>(b)];
  });
  score_groups(g, w.by, w.distance, w.scores, w.score_of, w.z_tail.data(), s);
  return true;
}

// The R-hat of w's normal scores taken in `order` (the scores themselves
// when order is null); w.f is the scratch.
double scores_rhat(diagnostics_workspace &w, int m, int half,
                   const int *order) {
  if (!order)
    return combined_rhat(split_rhat(w.z.data(), m, half),
                         split_rhat(w.z_tail.data(), m, half));
  const std::size_t s = static_cast<std::size_t>(m) * half;
  w.f.resize(2 * s);
  for (std::size_t i = 0; i < s; ++i) {
    w.f[i] = w.z[static_cast<std::size_t>(order[i])];
    w.f[s + i] = w.z_tail[static_cast<std::size_t>(order[i])];
  }
  return combined_rhat(split_rhat(w.f.data(), m, half),
                       split_rhat(w.f.data() + s, m, half));
}

}  // namespace

convergence diagnose(const double *draws, int chains, int n,
                     diagnostics_workspace &w, const int *order) {
  convergence r{nan, nan, nan};
  const int half = n / 2, m = 2 * chains, s = m * half;
  if (half < 2 || chains < 1) return r;
  if (!normal_scores(draws, chains, n, w)) return r;
  r.ess_bulk = effective_size(w.z.data(), m, half, w.ess_scratch);
  r.rhat = scores_rhat(w, m, half, nullptr);
  if (order) r.rhat_null = scores_rhat(w, m, half, order);

  const std::vector<double> &x = w.x;
  const double q05 = quantile(w.sorted, 0.05), q95 = quantile(w.sorted, 0.95);
  double tail = std::numeric_limits<double>::infinity();
  w.f.resize(static_cast<std::size_t>(s));
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < s; ++i) {
      const double v = x[static_cast<std::size_t>(i)];
      w.f[static_cast<std::size_t>(i)] = side == 0 ? v <= q05 : v >= q95;
    }
    const double e = effective_size(w.f.data(), m, half, w.ess_scratch);
    if (e < tail) tail = e;  // NaN (a constant indicator) is passed over
  }
  r.ess_tail = std::isinf(tail) ? nan : tail;
  return r;
}

void null_order(std::uint64_t seed, std::uint64_t stream, int s,
                std::vector<int> &order) {
  order.resize(static_cast<std::size_t>(s));
  std::iota(order.begin(), order.end(), 0);
  pcg32 rng(seed, stream);
  // Fisher-Yates, with pcg32's own unbiased bounded draws.
  for (int i = s - 1; i > 0; --i)
    std::swap(order[static_cast<std::size_t>(i)],
              order[rng(static_cast<std::uint32_t>(i + 1))]);
}

double largest_rhat_chance(const std::vector<const double *> &draws, int chains,
                           int n, int orders, std::uint64_t seed,
                           std::uint64_t stream, diagnostics_workspace &w) {
  const int half = n / 2, m = 2 * chains, s = m * half;
  if (half < 2 || chains < 1) return 1;
  // Every quantity's scores, kept side by side.
  std::vector<std::vector<double>> bulk, tail;
  double observed = -std::numeric_limits<double>::infinity();
  for (const double *x : draws) {
    if (!normal_scores(x, chains, n, w)) continue;
    bulk.push_back(w.z);
    tail.push_back(w.z_tail);
    const double r = scores_rhat(w, m, half, nullptr);
    if (r > observed) observed = r;
  }
  if (bulk.empty() || std::isnan(observed)) return 1;
  std::vector<int> order;
  int as_large = 0;
  for (int k = 0; k < orders; ++k) {
    null_order(seed, stream + static_cast<std::uint64_t>(k), s, order);
    double largest = -std::numeric_limits<double>::infinity();
    for (std::size_t q = 0; q < bulk.size(); ++q) {
      w.z = bulk[q];
      w.z_tail = tail[q];
      const double r = scores_rhat(w, m, half, order.data());
      if (r > largest) largest = r;
    }
    if (largest >= observed) ++as_large;
  }
  return (1.0 + as_large) / (1.0 + orders);
}

}  // namespace pairgibbs::host
