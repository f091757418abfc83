// accuracy.h - the C API's runs with accuracies not known: the exact joint
// MLE and the Bayesian route, for estimate and posterior.
#ifndef PAIRGIBBS_CAPI_ACCURACY_H
#define PAIRGIBBS_CAPI_ACCURACY_H

#include <memory>

#include "capi/handles.h"
#include "pairgibbs_capi.h"

namespace pairgibbs::capi {

// True for PAIRGIBBS_METHOD_BAYES or any estimate_accuracy set; a usage
// error for estimate_accuracy with the Gibbs route or priors off the
// Bayesian one.
bool accuracy_route(const pairgibbs_options &o);

std::unique_ptr<pairgibbs_fit> estimate_accuracy(pairgibbs_screening &s,
                                                 const pairgibbs_options &o);
std::unique_ptr<pairgibbs_posterior> posterior_accuracy(
    pairgibbs_screening &s, const pairgibbs_options &o);

}  // namespace pairgibbs::capi

#endif
