// operating.cpp - the two-stage protocol's operating characteristics at one
// pool size; see operating.h. The figures are those of the protocol
// engine (protocols.cpp), which every protocol shares.
#include "host/design/operating.h"

namespace pairgibbs::host {

operating_point operating_characteristics(const cell4 &cellp,
                                          const accuracy_model &a, int k) {
  return operating_point_of(operating_characteristics(
      configuration{protocol::two_stage, {k}}, cellp, a, test_costs{}));
}

operating_point operating_point_of(const protocol_point &p) {
  operating_point o;
  o.pool_size = p.largest_pool;
  o.tests_per_individual = p.tests_per_individual;
  o.retest_probability = p.first_positive;
  o.calls = p.calls;
  o.sensitivity = p.sensitivity;
  o.specificity = p.specificity;
  o.ppv = p.ppv;
  o.npv = p.npv;
  o.false_positives_per_10000 = p.false_positives_per_10000;
  o.false_negatives_per_10000 = p.false_negatives_per_10000;
  return o;
}

}  // namespace pairgibbs::host
