// accuracy_report.h - the joint estimate of cells and accuracies (exact
// route) as the tool prints it: the table, the notes for stderr and the
// JSON, which is the known-accuracy route's with the accuracy keys added.
#ifndef PAIRGIBBS_HOST_REPORT_ACCURACY_REPORT_H
#define PAIRGIBBS_HOST_REPORT_ACCURACY_REPORT_H

#include <array>
#include <string>

#include "host/exact/joint_estimate.h"
#include "host/report/api.h"
#include "host/report/estimate_report.h"

namespace pairgibbs::host {

// "sens1, spec2": the free accuracies by name; of a joint estimate, those of
// its pooled accuracy classes too ("stage 1 sens1").
std::string free_list(const accuracy_flags &free);
std::string free_list(const joint_result &r);

// Lines for stderr (ending in '\n'), empty when there is nothing to say.
std::string joint_note_lines(const joint_result &r);

// The warning line of a joint estimate that the data do not identify
// (empty where they do): for the estimate, or for a posterior at it.
std::string joint_identification_warning(const joint_result &r, bool posterior);

// See docs/json.md: the exact route's keys, then "free", "sens_se",
// "spec_se", "sens_ci95", "spec_ci95", "sens_ci95_profile",
// "spec_ci95_profile", "spec_wald_unreliable" (and the sens_ ones),
// "accuracy_boundary", "constraint_active", "pooled_accuracy" (only where
// the estimate has pooled accuracy classes), "joint_parameters",
// "joint_covariance" and "starts".
ordered_json joint_json(const joint_result &r);

// What the joint estimate and the regression with accuracies estimated
// both report: the table's header and rows of the four accuracies (free
// with SE and intervals, the others "(fixed)"), and the JSON keys "free"
// to "constraint_active" above (with the accuracies themselves as "sens"
// and "spec" too where `values` is given, as a pooled accuracy class has
// them).
std::string accuracy_header();
std::string accuracy_rows(const accuracy_flags &free, const accuracy4 &a,
                          const accuracy4 &se,
                          const std::array<interval, 4> &ci95,
                          const std::array<bool, 4> &wald_unreliable,
                          const std::array<interval, 4> &ci95_profile);
void add_accuracy_keys(ordered_json &j, const accuracy_flags &free,
                       const accuracy4 &se, const std::array<interval, 4> &ci95,
                       const std::array<interval, 4> &ci95_profile,
                       const std::array<bool, 4> &wald_unreliable,
                       const std::array<bool, 4> &accuracy_boundary,
                       const std::array<bool, 2> &constraint_active,
                       const accuracy4 *values = nullptr);

}  // namespace pairgibbs::host

#endif
