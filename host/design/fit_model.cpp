// fit_model.cpp - the model of an earlier fit's JSON; see fit_model.h.
#include "host/design/fit_model.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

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
  const auto at = fit.find(key);
  // clang-format off
  if (at == fit.end())
    throw input_error({name, 0, "", ""}, key, fmt::format("\"{}\" is missing; a fit is {}", key, what_it_takes));
  if (!at->is_array() || at->size() != N)
    throw input_error({name, 0, "", ""}, key, fmt::format("\"{}\" must be an array of {} numbers", key, N));
  for (std::size_t k = 0; k < N; ++k) {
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
    const json *mean = p != at->end() && p->is_object() && p->contains("mean") ? &(*p)["mean"] : nullptr;
    if (!mean || !mean->is_number())
      throw input_error({name, 0, "", ""}, "parameters", fmt::format("\"parameters\".\"{}\".\"mean\" must be a number, the posterior mean of cell {}", cell, cell_names[k]));
    out[k] = mean->get<double>();
  }
  // clang-format on
}

}  // namespace

model model_from_fit_text(const std::string &text, const std::string &name) {
  const json fit = json::parse(text, nullptr, false);
  // clang-format off
  if (fit.is_discarded())
    throw input_error({name, 0, "", ""}, "", fmt::format("not JSON; a fit is {}", what_it_takes));
  if (!fit.is_object())
    throw input_error({name, 0, "", ""}, "", fmt::format("not a JSON object; a fit is {}", what_it_takes));
  // clang-format on
  model m;
  const auto method = fit.find("method");
  if (method != fit.end() && *method == "bayes")
    read_posterior_means(fit, m.cellp, name);
  else
    read_numbers(fit, "estimate", m.cellp, name);
  read_numbers(fit, "sens", m.sens, name);
  read_numbers(fit, "spec", m.spec, name);
  check(m, name);
  return m;
}

model model_from_fit(const std::string &path) {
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
  char buf[1 << 16];
  int err = 0;
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      err = errno;
      break;
    }
  }
  if (!standard_input) close(fd);
  if (err != 0)
    throw io_error(
        fmt::format("{}: cannot read the file: {}", name, std::strerror(err)));
  return model_from_fit_text(text, name);
}

}  // namespace pairgibbs::host
