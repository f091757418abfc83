// profile_path.cpp - the cells' constraint faces and the note on profile
// ends not given; see profile_path.h.
#include "host/exact/profile_path.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/exact/face_information.h"

namespace pairgibbs::host {

cell_groups hold_cells(int what, double v) {
  cell_groups c;
  // Group 1 is what is held: what = 2 gives groups {0, 0, 1, 0}, while what = 4 tests bit 1 of k
  // and gives {0, 1, 0, 1}.
  for (std::size_t k = 0; k < 4; ++k)
    c.group[k] = what < 4 ? (static_cast<int>(k) == what ? 1 : 0)
                          : ((k & (what == 4 ? 1u : 2u)) ? 1 : 0);
  c.mass = {1 - v, v};
  return c;
}

cell4 project_cells(cell4 p, const cell_groups &c) {
  for (int g = 0; g < 2; ++g) {
    double sum = 0;
    int n = 0;
    // Negative entries add 0 to the sum but still count in n, so they share in an even spread.
    for (std::size_t k = 0; k < 4; ++k)
      if (c.group[k] == g) sum += std::max(p[k], 0.0), ++n;
    // With cell 0 held at 0.4 and p = {1, 0, 0, 0}, group 0 sums to 0, so its three cells get 0.6
    // / 3 = 0.2 each. An empty group matches no k, so its n = 0 never divides.
    for (std::size_t k = 0; k < 4; ++k)
      if (c.group[k] == g)
        p[k] = sum > 0 ? c.mass[g] * std::max(p[k], 0.0) / sum : c.mass[g] / n;
  }
  return p;
}

std::string missing_profiles_note(const std::vector<std::string> &names) {
  if (names.empty()) return "";
  const bool many = names.size() > 1;
  return fmt::format(
      "The profile interval{} of {} {} not given: with {} held on the way "
      "out, the maximisation over the rest did not converge, so the "
      "likelihood there is not known.",
      many ? "s" : "", word_list(names), many ? "are" : "is",
      many ? "each" : "it");
}

}  // namespace pairgibbs::host
