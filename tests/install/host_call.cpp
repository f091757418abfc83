// host_call.cpp - an outside C++ program on the installed toolkit: reads a
// screening, checks it and runs a short posterior through the installed
// samplers. Exits non-zero when anything is off.
#include <host/data/screening.h>
#include <host/data/screening_csv.h>
#include <host/gibbs/posterior.h>
#include <host/util/version.h>

#include <cstdio>
#include <cstring>
#include <sstream>

int main() {
  using namespace pairgibbs::host;
  if (std::strcmp(version, PAIRGIBBS_WANT_VERSION) != 0) {
    std::fprintf(stderr, "toolkit version %s, package %s\n", version,
                 PAIRGIBBS_WANT_VERSION);
    return 1;
  }
  // A1 was retested positive for trait 1 in a pool positive for it; B1's
  // pool was negative for both.
  std::istringstream csv(
      "id,pool,pooltest1,pooltest2,indtest1,indtest2\n"
      "A1,P1,1,0,1,0\nA2,P1,1,0,0,0\nB1,P2,0,0,,\n");
  const checked_screening s = check(read_screening(csv, "inline"));
  const samplers lib = samplers::load(PAIRGIBBS_LIBRARY_DIR);
  model m;
  m.sens = {0.95, 0.9};
  m.spec = {0.98, 0.97};
  m.cellp = {0.85, 0.07, 0.05, 0.03};
  chain_options o;
  o.sweeps = 400;
  o.burn = 100;
  o.chains = 2;
  o.threads = 1;
  const posterior_result r = posterior(lib, s, m, o);
  const double a1 = r.mean[0][4], b1 = r.mean[2][4];  // P(trait 1)
  std::printf("P(trait 1): A1 %.3f, B1 %.3f\n", a1, b1);
  return a1 > 0.5 && b1 < 0.5 ? 0 : 1;
}
