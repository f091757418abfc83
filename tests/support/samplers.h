// samplers.h - the two entry points, loaded from the built shared objects
// with dlopen as a host loads them.
#ifndef PAIRGIBBS_TESTS_SAMPLERS_H
#define PAIRGIBBS_TESTS_SAMPLERS_H

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "pairgibbs.h"

namespace pairgibbs::test {

inline void *load_symbol(const char *path, const char *name) {
  void *lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    std::fprintf(stderr, "dlopen %s: %s\n", path, dlerror());
    std::abort();
  }
  void *sym = dlsym(lib, name);
  if (!sym) {
    std::fprintf(stderr, "dlsym %s in %s: %s\n", name, path, dlerror());
    std::abort();
  }
  return sym;  // the library stays loaded for the life of the process
}

// PAIRTALLY_PATH and PAIRSCORE_PATH are set by the build to the libraries
// under test.
inline pairtally_fn load_pairtally() {
  return reinterpret_cast<pairtally_fn>(
      load_symbol(PAIRTALLY_PATH, "pairtally_"));
}
inline pairscore_fn load_pairscore() {
  return reinterpret_cast<pairscore_fn>(
      load_symbol(PAIRSCORE_PATH, "pairscore_"));
}

}  // namespace pairgibbs::test

#endif
