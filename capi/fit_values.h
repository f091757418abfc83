// fit_values.h - a fit's numbers read from the tool's own JSON of it, so
// that they are what `pairgibbs estimate --json` writes by construction.
#ifndef PAIRGIBBS_CAPI_FIT_VALUES_H
#define PAIRGIBBS_CAPI_FIT_VALUES_H

#include "host/report/estimate_report.h"
#include "pairgibbs_capi.h"

namespace pairgibbs::capi {

// Either route's JSON (host::estimate_json); keys a route lacks read as NaN
// or 0, null as NaN.
pairgibbs_fit_values fit_values(const host::ordered_json &j);

}  // namespace pairgibbs::capi

#endif
