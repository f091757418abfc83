// options.cpp - the range checks of the exact route's options; see
// estimate.h.
#include <fmt/format.h>

#include <cmath>

#include "host/exact/estimate.h"
#include "host/util/errors.h"

namespace pairgibbs::host {

// Throws usage_error at the first option out of range, so a caller with several bad values hears
// of one at a time.
void check(const exact_options &o) {
  // Written as !(x > 0) so that NaN, for which every comparison is false, is refused too; isfinite
  // then stops infinity.
  if (!(o.kkt_tol > 0) || !std::isfinite(o.kkt_tol))
    throw usage_error(
        fmt::format("the KKT tolerance must be a finite number above 0, not {}",
                    o.kkt_tol));
  if (o.max_iter < 1)
    throw usage_error(
        fmt::format("the iterations must be at least 1, not {}", o.max_iter));
  if (o.starts < 1)
    throw usage_error(
        fmt::format("the starts must be at least 1, not {}", o.starts));
  if (!(o.level > 0 && o.level < 1))
    throw usage_error(fmt::format(
        "the intervals' level must be between 0 and 1, not {}", o.level));
  // The starting cells are optional: a check added below this line would run only when they are
  // given.
  if (!o.start) return;
  for (std::size_t k = 0; k < 4; ++k) {
    const double v = (*o.start)[k];
    // The ends 0 and 1 pass, NaN does not.
    if (!(v >= 0 && v <= 1))
      throw usage_error(fmt::format(
          "starting cellp{} = {} is not a probability in [0, 1]", k + 1, v));
  }
}

}  // namespace pairgibbs::host
