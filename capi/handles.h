// handles.h - what the C API's opaque handles hold, and the helpers the
// files behind it share.
#ifndef PAIRGIBBS_CAPI_HANDLES_H
#define PAIRGIBBS_CAPI_HANDLES_H

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "host/data/accuracy.h"
#include "host/data/screening.h"
#include "host/data/tests.h"
#include "host/design/api.h"
#include "host/gibbs/samplers.h"
#include "pairgibbs_capi.h"

struct pairgibbs_screening {
  // Held while `data` moves into `checked` and while anyone reads which of
  // the two holds the rows, so that calls on several threads may share a
  // handle that is not checked yet.
  mutable std::mutex lock;
  // The rows as made; moved into `checked`, once, when they pass check().
  // The move keeps every row at its address, so the strings handed out
  // stay valid.
  pairgibbs::host::screening data;
  std::optional<pairgibbs::host::checked_screening> checked;
  std::optional<std::vector<int>> truth;  // simulated screenings only
  // A screening of another layout, held as its (checked) tests; `data`
  // then holds each individual's id and first group, for the accessors,
  // and `csv` its rows in its layout when simulated.
  std::optional<pairgibbs::host::screening_tests> tests;
  std::string csv;

  // The rows; hold `lock` while using it.
  const pairgibbs::host::screening &rows() const {
    return checked ? checked->data() : data;
  }
};

struct pairgibbs_fit {
  pairgibbs_fit_values values{};
  std::string table;
  std::string note;
  std::string json;  // the tool's --json without "command" and "input"
  // The Bayesian route: the parameters' summaries and every kept draw.
  std::vector<pairgibbs_parameter> parameters;
  std::vector<std::int32_t> draw_chain;
  std::vector<std::int64_t> draw_iteration;
  std::vector<double> draw_values;  // draws x parameters, column-major
  // The joint MLE's other local maxima.
  std::vector<pairgibbs_maximum> maxima;
};

struct pairgibbs_posterior {
  std::int64_t nind = 0;
  bool has_mcse = false;
  std::vector<double> prob;  // n x 6, column-major
  std::vector<double> mcse;  // n x 6, NaN without MC standard errors
  std::array<double, 4> cellp{};
  std::string summary;
  std::string warning;                 // the summary's warning lines
  std::unique_ptr<pairgibbs_fit> fit;  // the Bayesian route's parameters
};

namespace pairgibbs::capi {

// Runs `body`, turning whatever it throws into a status and a message in
// `err` (see errors.cpp); nothing escapes.
int guarded(pairgibbs_error *err, void (*body)(void *), void *context) noexcept;

template <typename F>
int guard(pairgibbs_error *err, F &&body) noexcept {
  return guarded(
      err, [](void *f) { (*static_cast<F *>(f))(); },
      static_cast<void *>(&body));
}

// Throws usage_error (PAIRGIBBS_ERR_USAGE) when p is NULL.
void require(const void *p, const char *what);

// The screening checked: as it is when already checked, else now, once,
// with the default limits. The result stays valid while s lives. A
// usage_error for a screening of another layout, which only the exact
// route with known accuracies takes so far.
const host::checked_screening &checked(pairgibbs_screening &s);

// The screening as its tests, whatever its layout (two-stage ones checked
// first).
host::screening_tests tests_of(pairgibbs_screening &s);

// The pooled accuracy given, with sens and spec the individual tests';
// usage_error for arrays missing or out of range.
bool pooled_given(const pairgibbs_pooled_accuracy &p);
host::accuracy_model pooled_accuracy_of(const pairgibbs_pooled_accuracy &p,
                                        const double *sens, const double *spec);

// Refuses `pooled` and screenings of another layout on routes other than
// the exact one with known accuracies.
void refuse_by_stage(const pairgibbs_screening &s,
                     const pairgibbs_pooled_accuracy &p, const char *route);

// The samplers for the Gibbs route: libdir, else $PAIRGIBBS_LIBDIR, else
// beside this library, else the system's search.
host::samplers load_samplers(const char *libdir);

// One row of figures in the order of the design columns
// (PAIRGIBBS_DESIGN_*), at the cost given.
std::array<double, PAIRGIBBS_DESIGN_COLUMNS> design_row(
    const host::operating_point &p, double cost);

}  // namespace pairgibbs::capi

#endif
