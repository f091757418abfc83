// samplers.cpp - where the Gibbs route finds its sampler libraries: the
// caller's directory, else $PAIRGIBBS_LIBDIR, else beside this library (as
// installed), else the system's search.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <string>

#include "capi/handles.h"

namespace pairgibbs::capi {

namespace {
// The directory this library was loaded from, or "" if unknown.
std::string own_dir() {
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void *>(&pairgibbs_version), &info) ||
      !info.dli_fname)
    return {};
  const std::string path = info.dli_fname;
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

bool holds_samplers(const std::string &dir) {
  for (const char *name : {"/libpairtally.so.0", "/libpairscore.so.0"})
    if (access((dir + name).c_str(), F_OK) != 0) return false;
  return true;
}
}  // namespace

host::samplers load_samplers(const char *libdir) {
  if (libdir && *libdir) return host::samplers::load(libdir);
  // The loader itself reads $PAIRGIBBS_LIBDIR and searches the system.
  const char *env = std::getenv("PAIRGIBBS_LIBDIR");
  if (!(env && *env)) {
    const std::string dir = own_dir();
    if (!dir.empty() && holds_samplers(dir)) return host::samplers::load(dir);
  }
  return host::samplers::load("");
}

}  // namespace pairgibbs::capi
