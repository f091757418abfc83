// model.cpp - the checks of accuracies and cell probabilities; see
// model.h.
#include "host/data/model.h"

#include <fmt/format.h>

#include <cctype>
#include <cmath>

#include "host/util/errors.h"

namespace pairgibbs::host {

// Validates the parameters of a model and words the messages about them. Checking stops at the
// first bad value, and the accuracies go before the cell probabilities, so a bad sens is reported
// ahead of a bad cellp. Failures are thrown as input_error, which check_parameters turns into
// usage_error for values given as options. Accuracies that are in range but worse than chance are
// returned as warning text instead of thrown.
const char *const cell_names[4] = {"00", "10", "01", "11"};
const char *const cell_meanings[4] = {"negative for both", "trait 1 only",
                                      "trait 2 only", "both traits"};

namespace {
void check_probability(double v, const std::string &name,
                       const std::string &where) {
  // A value never set is NaN too (model::unset), so the words fit both.
  // clang-format off
  if (std::isnan(v))
    throw input_error({where, 0, "", ""}, name, fmt::format("{} = nan is not a number; it must be a probability in [0, 1]", name));
  // clang-format on
  if (!std::isfinite(v) || v < 0.0 || v > 1.0)
    throw input_error(
        {where, 0, "", ""}, name,
        fmt::format("{} = {} is not a probability in [0, 1]", name, v));
}
}  // namespace

void check_accuracy(const model &m, const std::string &where) {
  for (int t = 0; t < 2; ++t) {
    check_probability(m.sens[t], fmt::format("sens{}", t + 1), where);
    check_probability(m.spec[t], fmt::format("spec{}", t + 1), where);
  }
}

void check(const model &m, const std::string &where) {
  check_accuracy(m, where);
  double sum = 0;
  for (int k = 0; k < 4; ++k) {
    check_probability(m.cellp[k], fmt::format("cellp{}", k + 1), where);
    sum += m.cellp[k];
  }
  // NaN cannot slip past this comparison, since each term was checked above. The tolerance admits
  // rounded input: 0.3333333 three times plus 0 passes, 0.333 three times does not.
  if (std::fabs(sum - 1.0) > 1e-6)
    throw input_error(
        {where, 0, "", ""}, "cellp",
        fmt::format(
            "the four cellp (cells 00, 10, 01, 11) sum to {:.6g}, not 1", sum));
}

std::string known_accuracy_warnings(const model &m,
                                    const std::array<bool, 4> &free) {
  std::string out;
  for (int t = 0; t < 2; ++t) {
    const double sens = m.sens[t], spec = m.spec[t];
    // free holds sens1, sens2, spec1, spec2, so t and t + 2 are one trait's pair; one estimated
    // value silences the warning. The negated comparison also skips NaN. With sens 0.1 and spec
    // 0.2 the sum is 0.3, and the text offers 0.9 and 0.8.
    if (free[static_cast<std::size_t>(t)] ||
        free[static_cast<std::size_t>(t) + 2] || !(sens + spec < 1))
      continue;
    // clang-format off
    out += fmt::format("warning: sens{0} + spec{0} = {1:g}, below 1: taken as known, the test of trait {0} is worse than chance; read the other way round (1 - each) it would have sens{0} = {2:g} and spec{0} = {3:g}. Check the accuracies for a typo: error rates given for them, or the outcomes coded the other way\n",
                       t + 1, sens + spec, 1 - sens, 1 - spec);
    // clang-format on
  }
  return out;
}

void check_parameters(const model &m, bool with_cellp,
                      const std::string &option_prefix) {
  try {
    if (with_cellp)
      check(m, "");
    else
      check_accuracy(m, "");
  } catch (const input_error &e) {
    if (option_prefix.empty()) throw usage_error(e.what());
    std::string option = e.field();  // "sens1" is --sens's
    // The sum check's field "cellp" has no digit and stays whole.
    while (!option.empty() &&
           std::isdigit(static_cast<unsigned char>(option.back())))
      option.pop_back();
    // The inner input_error is never thrown; it only composes the message with the option in the
    // file's place.
    throw usage_error(
        input_error({option_prefix + option, 0, "", ""}, e.field(), e.what())
            .what());
  }
}

}  // namespace pairgibbs::host
