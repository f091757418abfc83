#include "host/diagnostics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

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

// Effective sample size of m chains of n, by Geyer's initial monotone
// sequence over the chains' pooled autocorrelations; the lags are computed
// only as far as the sequence goes.
}  // namespace

double effective_size(const double *x, int m, int n,
                      std::vector<double> &means) {
  means.resize(static_cast<std::size_t>(m));
  const double mean_all = std::accumulate(x, x + m * n, 0.0) / (m * n);
  double between = 0;
  for (int c = 0; c < m; ++c) {
    const double mean = std::accumulate(x + c * n, x + (c + 1) * n, 0.0) / n;
    means[static_cast<std::size_t>(c)] = mean;
    between += (mean - mean_all) * (mean - mean_all);
  }
  between = m > 1 ? between / (m - 1) : 0.0;
  // Autocovariance at lag t, averaged over the chains.
  auto acov = [&](int t) {
    double sum = 0;
    for (int c = 0; c < m; ++c) {
      const double *v = x + c * n;
      const double mu = means[static_cast<std::size_t>(c)];
      for (int i = 0; i + t < n; ++i) sum += (v[i] - mu) * (v[i + t] - mu);
    }
    return sum / n / m;
  };
  const double mean_var = acov(0) * n / (n - 1.0);
  const double var_plus = mean_var * (n - 1.0) / n + between;
  if (!(var_plus > 0)) return nan;
  auto rho = [&](int t) { return 1.0 - (mean_var - acov(t)) / var_plus; };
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

using ranked = std::vector<std::pair<double, int>>;

// The normal score of average rank (i + j) / 2 + 1, by i + j: one table
// serves every call with s draws.
void fill_scores(int s, std::vector<double> &scores) {
  if (scores.size() == static_cast<std::size_t>(2 * s - 1)) return;
  scores.resize(static_cast<std::size_t>(2 * s - 1));
  for (int k = 0; k < 2 * s - 1; ++k)
    scores[static_cast<std::size_t>(k)] =
        normal_quantile((k / 2.0 + 1.0 - 0.375) / (s + 0.25));
}

// z[position] = normal score of the average rank, from (value, position)
// pairs in increasing order of value.
void score_ranks(const ranked &sorted, const std::vector<double> &scores,
                 double *z) {
  const std::size_t s = sorted.size();
  for (std::size_t i = 0; i < s;) {
    std::size_t j = i;
    while (j + 1 < s && sorted[j + 1].first == sorted[i].first) ++j;
    const double score = scores[i + j];
    for (std::size_t k = i; k <= j; ++k) z[sorted[k].second] = score;
    i = j + 1;
  }
}

// |x - median| in increasing order, from x in increasing order: merging
// outwards from the median needs no second sort.
void fold(const ranked &sorted, double median, ranked &out) {
  out.clear();
  std::ptrdiff_t right = std::lower_bound(sorted.begin(), sorted.end(),
                                          std::make_pair(median, -1)) -
                         sorted.begin();
  std::ptrdiff_t left = right - 1;
  const std::ptrdiff_t s = static_cast<std::ptrdiff_t>(sorted.size());
  while (left >= 0 || right < s) {
    const bool take_left =
        right >= s ||
        (left >= 0 &&
         median - sorted[static_cast<std::size_t>(left)].first <=
             sorted[static_cast<std::size_t>(right)].first - median);
    const auto &[v, pos] =
        sorted[static_cast<std::size_t>(take_left ? left-- : right++)];
    out.emplace_back(std::fabs(v - median), pos);
  }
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

double normal_quantile(double p) {
  // Acklam's rational approximation, then one Newton step on erfc.
  static const double a[] = {-3.969683028665376e+01, 2.209460984245205e+02,
                             -2.759285104469687e+02, 1.383577518672690e+02,
                             -3.066479806614716e+01, 2.506628277459239e+00};
  static const double b[] = {-5.447609879822406e+01, 1.615858368580409e+02,
                             -1.556989798598866e+02, 6.680131188771972e+01,
                             -1.328068155288572e+01};
  static const double c[] = {-7.784894002430293e-03, -3.223964580411365e-01,
                             -2.400758277161838e+00, -2.549732539343734e+00,
                             4.374664141464968e+00,  2.938163982698783e+00};
  static const double d[] = {7.784695709041462e-03, 3.224671290700398e-01,
                             2.445134137142996e+00, 3.754408661907416e+00};
  if (!(p > 0 && p < 1)) return nan;
  double x;
  if (p < 0.02425 || p > 1 - 0.02425) {
    const double q = std::sqrt(-2 * std::log(p < 0.5 ? p : 1 - p));
    x = (((((c[0] * q + c[1]) * q + c[2]) * q + c[3]) * q + c[4]) * q + c[5]) /
        ((((d[0] * q + d[1]) * q + d[2]) * q + d[3]) * q + 1);
    if (p > 0.5) x = -x;
  } else {
    const double q = p - 0.5, r = q * q;
    x = (((((a[0] * r + a[1]) * r + a[2]) * r + a[3]) * r + a[4]) * r + a[5]) *
        q / (((((b[0] * r + b[1]) * r + b[2]) * r + b[3]) * r + b[4]) * r + 1);
  }
  const double e = 0.5 * std::erfc(-x / std::sqrt(2.0)) - p;
  const double u = e * std::sqrt(2 * M_PI) * std::exp(x * x / 2);
  return x - u / (1 + x * u / 2);
}

namespace {
// log Gamma(x) for x > 0. std::lgamma sets the global signgam, a data race
// when chains are summarised on several threads; lgamma_r does not.
double log_gamma(double x) {
  int sign = 0;
  return ::lgamma_r(x, &sign);
}
}  // namespace

double incomplete_beta(double x, double a, double b) {
  if (!(x > 0)) return 0;
  if (!(x < 1)) return 1;
  // The continued fraction converges fast for x < (a + 1) / (a + b + 2);
  // beyond it, use I_x(a, b) = 1 - I_{1-x}(b, a).
  if (x > (a + 1) / (a + b + 2)) return 1 - incomplete_beta(1 - x, b, a);
  const double front = std::exp(log_gamma(a + b) - log_gamma(a) - log_gamma(b) +
                                a * std::log(x) + b * std::log1p(-x)) /
                       a;
  // Lentz's method for the fraction 1 / (1 + d1 / (1 + d2 / (1 + ...))).
  constexpr double tiny = 1e-300;
  double f = 1, c = 1, d = 0;
  for (int i = 0; i <= 400; ++i) {
    const int k = i / 2;
    double num;
    if (i == 0)
      num = 1;
    else if (i % 2 == 0)
      num = k * (b - k) * x / ((a + 2 * k - 1) * (a + 2 * k));
    else
      num = -(a + k) * (a + b + k) * x / ((a + 2 * k) * (a + 2 * k + 1));
    d = 1 + num * d;
    if (std::fabs(d) < tiny) d = tiny;
    d = 1 / d;
    c = 1 + num / c;
    if (std::fabs(c) < tiny) c = tiny;
    const double step = c * d;
    f *= step;
    if (std::fabs(1 - step) < 1e-14) break;
  }
  return front * (f - 1);
}

double rhat_chance(double rhat, int m, int n) {
  if (m < 2 || n < 2 || !(rhat > 0)) return 1;
  if (std::isinf(rhat)) return 0;
  const double f = n * rhat * rhat - (n - 1);
  if (!(f > 0)) return 1;
  const double d1 = m - 1, d2 = static_cast<double>(m) * (n - 1);
  const double upper = incomplete_beta(d2 / (d2 + d1 * f), d2 / 2, d1 / 2);
  return std::min(1.0, 2 * upper);
}

convergence diagnose(const double *draws, int chains, int n,
                     diagnostics_workspace &w) {
  convergence r{nan, nan, nan};
  const int half = n / 2, m = 2 * chains, s = m * half;
  if (half < 2 || chains < 1) return r;
  // The split chains, side by side: halves 2c and 2c + 1 of chain c.
  w.f.resize(static_cast<std::size_t>(s));
  for (int c = 0; c < chains; ++c)
    for (int i = 0; i < half; ++i) {
      w.f[static_cast<std::size_t>(2 * c * half + i)] = draws[c * n + i];
      w.f[static_cast<std::size_t>((2 * c + 1) * half + i)] =
          draws[c * n + n - half + i];
    }
  const auto [lo, hi] = std::minmax_element(w.f.begin(), w.f.end());
  if (*lo == *hi) return r;
  w.x = w.f;
  const std::vector<double> &x = w.x, &sorted = w.sorted;

  w.z.resize(static_cast<std::size_t>(s));
  fill_scores(s, w.scores);
  w.order.resize(static_cast<std::size_t>(s));
  for (int i = 0; i < s; ++i)
    w.order[static_cast<std::size_t>(i)] = {x[static_cast<std::size_t>(i)], i};
  std::sort(w.order.begin(), w.order.end());
  score_ranks(w.order, w.scores, w.z.data());
  w.sorted.resize(static_cast<std::size_t>(s));
  for (int i = 0; i < s; ++i)
    w.sorted[static_cast<std::size_t>(i)] =
        w.order[static_cast<std::size_t>(i)].first;
  const double rhat_bulk = split_rhat(w.z.data(), m, half);
  r.ess_bulk = effective_size(w.z.data(), m, half, w.means);

  const double median = quantile(sorted, 0.5);
  fold(w.order, median, w.folded);
  score_ranks(w.folded, w.scores, w.z.data());
  const double rhat_tail = split_rhat(w.z.data(), m, half);
  r.rhat = std::max(rhat_bulk, rhat_tail);
  if (std::isnan(rhat_bulk) || std::isnan(rhat_tail))
    r.rhat = std::isnan(rhat_bulk) ? rhat_tail : rhat_bulk;

  const double q05 = quantile(sorted, 0.05), q95 = quantile(sorted, 0.95);
  double tail = std::numeric_limits<double>::infinity();
  for (int side = 0; side < 2; ++side) {
    for (int i = 0; i < s; ++i) {
      const double v = x[static_cast<std::size_t>(i)];
      w.f[static_cast<std::size_t>(i)] = side == 0 ? v <= q05 : v >= q95;
    }
    const double e = effective_size(w.f.data(), m, half, w.means);
    if (e < tail) tail = e;  // NaN (a constant indicator) is passed over
  }
  r.ess_tail = std::isinf(tail) ? nan : tail;
  return r;
}

}  // namespace pairgibbs::host
