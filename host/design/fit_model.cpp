// fit_model.cpp - the model of an earlier fit's JSON; see fit_model.h.
#include "host/design/fit_model.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "host/util/errors.h"

namespace pairgibbs::host {

namespace {

using json = nlohmann::json;

// clang-format off
constexpr const char *what_it_takes = "the JSON that `pairgibbs estimate --json` writes";
// clang-format on

template <std::size_t N>
void read_numbers(const json &fit, const char *key, std::array<double, N> &out,
                  const std::string &name) {
  // The callers have already established that `fit` is a JSON object. The key is looked up once,
  // and the checks run from missing to wrong shape to wrong element, so each message names the
  // first thing that fails.
  const auto at = fit.find(key);
  // clang-format off
  if (at == fit.end())
    throw input_error({name, 0, "", ""}, key, fmt::format("\"{}\" is missing; a fit is {}", key, what_it_takes));
  // N is deduced from the destination array, so the JSON must have exactly as many values as there
  // are slots. A shorter array would leave entries unfilled, and a longer one would lose its tail
  // unnoticed.
  if (!at->is_array() || at->size() != N)
    throw input_error({name, 0, "", ""}, key, fmt::format("\"{}\" must be an array of {} numbers", key, N));
  for (std::size_t k = 0; k < N; ++k) {
    // Integers and floating-point values both pass. A null does not, and null is what nlohmann
    // writes for a NaN or an infinity, so such a value stops here with its position counted from
    // 1.
    if (!(*at)[k].is_number())
      throw input_error({name, 0, "", ""}, key, fmt::format("\"{}\" must be an array of {} numbers, but value {} is {}", key, N, k + 1, (*at)[k].dump()));
    out[k] = (*at)[k].get<double>();
  }
  // clang-format on
}

// The Bayesian route's JSON has no "estimate": the cells are planned at
// their posterior means, as R's pg_design and Python's design plan at a
// Bayesian fit's.
void read_posterior_means(const json &fit, cell4 &out,
                          const std::string &name) {
  const auto at = fit.find("parameters");
  // clang-format off
  if (at == fit.end() || !at->is_object())
    throw input_error({name, 0, "", ""}, "parameters", fmt::format("\"parameters\" is missing or not an object; a Bayesian fit is {} with --method bayes", what_it_takes));
  for (std::size_t k = 0; k < 4; ++k) {
    const std::string cell = fmt::format("p{}", cell_names[k]);
    const auto p = at->find(cell);
    // Each test guards the next: the iterator is compared with end() before it is dereferenced,
    // and "mean" is looked up only in an object that has it, since operator[] on a const json
    // requires the key to exist. Every failure becomes a null pointer, so one message below covers
    // them all.
    const json *mean = p != at->end() && p->is_object() && p->contains("mean") ? &(*p)["mean"] : nullptr;
    if (!mean || !mean->is_number())
      throw input_error({name, 0, "", ""}, "parameters", fmt::format("\"parameters\".\"{}\".\"mean\" must be a number, the posterior mean of cell {}", cell, cell_names[k]));
    out[k] = mean->get<double>();
  }
  // clang-format on
}

}  // namespace

// Parses the text, picks the source of the cell probabilities by "method", then reads the
// accuracies from the same two keys for either kind of fit. The model is returned only once it has
// passed check().
model model_from_fit_text(const std::string &text, const std::string &name) {
  // The false turns off the parser's exceptions: malformed text gives a discarded value instead,
  // which is tested first and reported as an input_error that names the source.
  const json fit = json::parse(text, nullptr, false);
  // clang-format off
  if (fit.is_discarded())
    throw input_error({name, 0, "", ""}, "", fmt::format("not JSON; a fit is {}", what_it_takes));
  if (!fit.is_object())
    throw input_error({name, 0, "", ""}, "", fmt::format("not a JSON object; a fit is {}", what_it_takes));
  // clang-format on
  model m;
  const auto method = fit.find("method");
  // A "method" that is absent, not a string or anything other than "bayes" leads to "estimate".
  if (method != fit.end() && *method == "bayes")
    read_posterior_means(fit, m.cellp, name);
  else
    read_numbers(fit, "estimate", m.cellp, name);
  read_numbers(fit, "sens", m.sens, name);
  read_numbers(fit, "spec", m.spec, name);
  // The readers above test only shape and type, so the values themselves are checked here, after
  // cellp, sens and spec are all filled.
  check(m, name);
  return m;
}

namespace {

// The file's text, or standard input's for "-"; its name for messages.
std::pair<std::string, std::string> fit_text(const std::string &path) {
  const bool standard_input = path == "-";
  const std::string name = standard_input ? "<stdin>" : path;
  const int fd =
      standard_input ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    throw io_error(fmt::format("{}: cannot open the file for reading: {}", path,
                               std::strerror(errno)));
  // read(), not a stream: a directory, or a device that fails, gives its
  // error (EISDIR, EIO) here, where a stream would throw its own.
  std::string text;
  // The text arrives in blocks of up to 65536 bytes. A read may return less, as from a pipe, so
  // only n bytes are appended and only a return of 0 ends the loop.
  char buf[1 << 16];
  int err = 0;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      // errno is saved at once because close() below may change it before the message is built. An
      // interrupted call (EINTR) reaches neither break, so the loop simply reads again.
      err = errno;
      break;
    }
  }
  // Only a descriptor opened here is closed, and before the throw below, so a failed read does not
  // leak it.
  if (!standard_input) close(fd);
  if (err != 0)
    throw io_error(
        fmt::format("{}: cannot read the file: {}", name, std::strerror(err)));
  return {text, name};
}

// clang-format off
constexpr const char *what_regression_takes = "the JSON that `pairgibbs regress --json` writes";
// clang-format on

[[noreturn]] void refuse_key(const std::string &name, const std::string &key,
                             const std::string &problem) {
  throw input_error({name, 0, "", ""}, key, problem);
}

// The reference points into `fit`, which must outlive it. A key that is present but null is
// returned as is; the type is for the caller to check.
const json &key_of(const json &fit, const std::string &key,
                   const std::string &name) {
  const auto at = fit.find(key);
  // clang-format off
  if (at == fit.end())
    refuse_key(name, key, fmt::format("\"{}\" is missing; a regression fit is {}", key, what_regression_takes));
  // clang-format on
  return *at;
}

// `key` serves only the messages, so bad levels of a factor are reported under "factors". An empty
// array gives an empty vector, and callers apply their own minimum.
std::vector<std::string> strings_of(const json &v, const std::string &key,
                                    const std::string &name) {
  std::vector<std::string> out;
  if (!v.is_array())
    refuse_key(name, key,
               fmt::format("\"{}\" must be an array of strings", key));
  for (const json &e : v) {
    if (!e.is_string())
      refuse_key(name, key,
                 fmt::format("\"{}\" must be an array of strings", key));
    out.push_back(e.get<std::string>());
  }
  return out;
}

}  // namespace

model model_from_fit(const std::string &path) {
  const auto [text, name] = fit_text(path);
  return model_from_fit_text(text, name);
}

// The order of the steps matters: the terms and the factors' levels are needed to work out the
// covariate columns, and the number of terms fixes how many coefficients to expect.
regression_fit regression_from_fit_text(const std::string &text,
                                        const std::string &name) {
  const json fit = json::parse(text, nullptr, false);
  // clang-format off
  if (fit.is_discarded() || !fit.is_object())
    throw input_error({name, 0, "", ""}, "", fmt::format("not a JSON object; a regression fit is {}", what_regression_takes));
  const auto command = fit.find("command");
  // An absent or non-string "command" becomes the empty string, which is refused below without
  // quoting a kind.
  const std::string kind = command != fit.end() && command->is_string() ? command->get<std::string>() : "";
  if (kind == "estimate")
    throw input_error({name, 0, "", ""}, "command", fmt::format("the fit of `pairgibbs estimate`, one set of cells for everyone; --from-regression takes {}, which gives each individual its own cells (--from-fit takes this one)", what_regression_takes));
  if (kind != "regress")
    throw input_error({name, 0, "", ""}, "command", fmt::format("not the fit of a regression{}; --from-regression takes {}", kind.empty() ? "" : fmt::format(" (\"command\" is \"{}\")", kind), what_regression_takes));
  // A clinic's effect shifts its members' risks; without it the fixed
  // effects alone would give every clinic the risks of an average one.
  const auto random = fit.find("random_effects");
  // A null "random_effects" counts the same as an absent one.
  if (random != fit.end() && !random->is_null())
    throw input_error({name, 0, "", ""}, "random_effects", "a fit with random effects per cluster; pools by risk take a fit of fixed effects only, whose covariates give each individual its cells");
  // clang-format on
  regression_fit r;
  read_numbers(fit, "sens", r.accuracy.sens, name);
  read_numbers(fit, "spec", r.accuracy.spec, name);
  check_accuracy(r.accuracy, name);
  r.terms = strings_of(key_of(fit, "terms", name), "terms", name);
  // clang-format off
  if (r.terms.empty() || r.terms.front() != intercept_term)
    refuse_key(name, "terms", fmt::format("the first term must be \"{}\", as regress writes it", intercept_term));
  // clang-format on
  const json &factors = key_of(fit, "factors", name);
  if (!factors.is_array())
    refuse_key(name, "factors", "\"factors\" must be an array");
  for (const json &f : factors) {
    if (!f.is_object() || !f.contains("name") || !f["name"].is_string() ||
        !f.contains("levels"))
      refuse_key(name, "factors",
                 "each of \"factors\" needs a \"name\" and its \"levels\"");
    r.levels.push_back({f["name"].get<std::string>(),
                        strings_of(f["levels"], "factors", name)});
    // The first level has no term of its own, as the matching below starts at level 1, so a factor
    // with a single level could never appear among the terms.
    if (r.levels.back().levels.size() < 2)
      refuse_key(name, "factors", "a factor needs at least two levels");
  }
  // The covariate columns: a factor's in place of its level terms.
  for (std::size_t j = 1; j < r.terms.size(); ++j) {
    // A term that is not name=level for a known factor is its own column. With terms (Intercept),
    // age, site=B, site=C and a factor site of levels A, B, C, the columns become age, site and
    // the factors site.
    std::string column = r.terms[j];
    for (const factor_levels &f : r.levels)
      for (std::size_t l = 1; l < f.levels.size(); ++l)
        if (r.terms[j] == f.name + "=" + f.levels[l]) column = f.name;
    std::vector<std::string> &cols = r.covariates.columns;
    // A factor with three levels has two terms, and the second would list its column again. The
    // first occurrence sets the column's place, which keeps the model's order.
    if (std::find(cols.begin(), cols.end(), column) != cols.end()) continue;
    cols.push_back(column);
    if (column != r.terms[j]) r.covariates.factors.push_back(column);
  }
  const json &coefficients = key_of(fit, "coefficients", name);
  // clang-format off
  if (!coefficients.is_array() || coefficients.size() != 3 * r.terms.size())
    refuse_key(name, "coefficients", fmt::format("\"coefficients\" must hold 3 x {} objects, one per cell and term", r.terms.size()));
  // Coefficients are taken in the order of the array, so beta keeps the file's layout; with 4
  // terms it holds 12 values.
  for (const json &c : coefficients) {
    if (!c.is_object() || !c.contains("estimate") || !c["estimate"].is_number())
      refuse_key(name, "coefficients", "each of \"coefficients\" needs its \"estimate\", a number");
    r.beta.push_back(c["estimate"].get<double>());
  }
  // clang-format on
  return r;
}

regression_fit regression_from_fit(const std::string &path) {
  const auto [text, name] = fit_text(path);
  return regression_from_fit_text(text, name);
}

planned_individuals individuals_under(const regression_fit &fit,
                                      const std::string &path) {
  screening s = read_individuals(path, fit.covariates.columns);
  // The fit's own levels are passed in, so the coding does not depend on which levels happen to
  // occur in the new file. The terms are then compared, names and order alike, because beta is
  // matched to them by position.
  const covariate_design d = build_design(s, fit.covariates, fit.levels);
  // clang-format off
  if (d.design.terms != fit.terms)
    throw input_error({path, 0, "", ""}, "", fmt::format("the covariates give the terms {}, but the fit has {}", fmt::join(d.design.terms, ", "), fmt::join(fit.terms, ", ")));
  // clang-format on
  planned_individuals out;
  const std::size_t p = d.design.cols();
  for (std::size_t i = 0; i < s.rows.size(); ++i) {
    // The id can be moved out because the design is already built and the row is not read again.
    // Ids and cells are appended together, so entry i of both describes the same individual.
    out.ids.push_back(std::move(s.rows[i].id));
    out.cells.push_back(fitted_cells(d.design.row(i), p, fit.beta.data()));
  }
  return out;
}

}  // namespace pairgibbs::host
