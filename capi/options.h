// options.h - the C API's options as the toolkit's settings.
#ifndef PAIRGIBBS_CAPI_OPTIONS_H
#define PAIRGIBBS_CAPI_OPTIONS_H

#include "host/data/model.h"
#include "host/gibbs/chain.h"
#include "host/gibbs/estimate.h"
#include "pairgibbs_capi.h"

namespace pairgibbs::capi {

// sens and spec; cellp as given (NaN when unset). Throws usage_error for
// a cellp only partly set.
host::model model_of(const pairgibbs_options &o);
// The model from a C caller's arrays of 4, 2 and 2 values, as given.
host::model model_of(const double *cellp, const double *sens,
                     const double *spec);
bool cellp_given(const pairgibbs_options &o);

// The estimate and posterior commands' settings; usage_error for a value
// that does not fit the toolkit's type.
host::estimate_options estimate_options_of(const pairgibbs_options &o);
host::chain_options chain_options_of(const pairgibbs_options &o);

// Every setting in range, as the tool checks its options before it runs
// either route: the method, both routes' chain and EM settings, threads
// and the KKT tolerance (finite and above 0). Throws usage_error for the
// first that is not. The model is checked by the calls themselves.
void check_settings(const pairgibbs_options &o);

}  // namespace pairgibbs::capi

#endif
