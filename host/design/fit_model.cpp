// fit_model.cpp - the model of an earlier fit's JSON; see fit_model.h.
#include "host/design/fit_model.h"

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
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
  // N comes from the destination array, so a list that is too short or too long is refused instead
  // of leaving entries unset or dropping some.
  const auto at = fit.find(key);
  // clang-format off
  if (at == fit.end())
    throw input_error({name, 0, "", ""}, key, fmt::format("\"{}\" is missing; a fit is {}", key, what_it_takes));
  if (!at->is_array() || at->size() != N)
    throw input_error({name, 0, "", ""}, key, fmt::format("\"{}\" must be an array of {} numbers", key, N));
  for (std::size_t k = 0; k < N; ++k) {
    // Whole numbers such as 1 count as numbers here, while null or a quoted "0.9" is refused
    // before the conversion. The message counts values from 1.
    if (!(*at)[k].is_number())
      throw input_error({name, 0, "", ""}, key, fmt::format("\"{}\" must be an array of {} numbers, but value {} is {}", key, N, k + 1, (*at)[k].dump()));
    out[k] = (*at)[k].get<double>();
  }
  // clang-format on
}

}  // namespace

// Both ways of reading a fit end here. Keys other than the three read below are ignored, so a fit
// may carry more.
model model_from_fit_text(const std::string &text, const std::string &name) {
  // With the last argument false, malformed text gives a discarded value instead of the library's
  // exception, so the error can name the input. Empty text ends up there too.
  const json fit = json::parse(text, nullptr, false);
  // clang-format off
  if (fit.is_discarded())
    throw input_error({name, 0, "", ""}, "", fmt::format("not JSON; a fit is {}", what_it_takes));
  // Text such as [1, 2] is valid JSON but has no keys to look up.
  if (!fit.is_object())
    throw input_error({name, 0, "", ""}, "", fmt::format("not a JSON object; a fit is {}", what_it_takes));
  // clang-format on
  model m;
  read_numbers(fit, "estimate", m.cellp, name);
  read_numbers(fit, "sens", m.sens, name);
  read_numbers(fit, "spec", m.spec, name);
  // The reads above settle only the count and type of the values; whether they form a valid model
  // is decided here, once all three arrays are filled.
  check(m, name);
  return m;
}

model model_from_fit(const std::string &path) {
  // Because "-" is taken for standard input, a file of that name has to be given as ./- instead.
  if (path == "-") {
    std::string text(std::istreambuf_iterator<char>(std::cin), {});
    if (std::cin.bad()) throw io_error("<stdin>: cannot read standard input");
    return model_from_fit_text(text, "<stdin>");
  }
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw io_error(fmt::format("{}: cannot open the file for reading: {}", path,
                               std::strerror(errno)));
  std::string text(std::istreambuf_iterator<char>(in), {});
  if (in.bad()) throw io_error(fmt::format("{}: cannot read the file", path));
  return model_from_fit_text(text, path);
}

}  // namespace pairgibbs::host
