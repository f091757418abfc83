// samplers.cpp - where the Gibbs route finds its sampler libraries: the
// caller's directory, else $PAIRGIBBS_LIBDIR, else beside this library (as
// installed), else the system's search.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <utility>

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

host::samplers find(const std::string &libdir, const std::string &env) {
  if (!libdir.empty()) return host::samplers::load(libdir);
  // The loader itself reads $PAIRGIBBS_LIBDIR and searches the system.
  if (env.empty()) {
    const std::string dir = own_dir();
    if (!dir.empty() && holds_samplers(dir)) return host::samplers::load(dir);
  }
  return host::samplers::load("");
}
}  // namespace

host::samplers load_samplers(const char *libdir) {
  const std::string given = libdir ? libdir : "";
  const char *env = std::getenv("PAIRGIBBS_LIBDIR");
  const std::string from_env = env ? env : "";
  // Loaded once per place and kept: calls on several threads then share
  // the libraries instead of opening and closing them against each other.
  static std::mutex lock;
  static std::map<std::pair<std::string, std::string>, host::samplers> loaded;
  const std::lock_guard<std::mutex> hold(lock);
  const auto key = std::make_pair(given, from_env);
  if (auto it = loaded.find(key); it != loaded.end()) return it->second;
  return loaded.emplace(key, find(given, from_env)).first->second;
}

}  // namespace pairgibbs::capi
