// samplers.cpp - finding and loading the two sampler libraries; see
// samplers.h.
#include "host/gibbs/samplers.h"

#include <dlfcn.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "host/util/errors.h"
#include "host/util/version.h"

#ifndef PAIRGIBBS_INSTALL_LIBDIR
// Must stay a string literal, since open_one joins it to "/../" by literal concatenation.
#define PAIRGIBBS_INSTALL_LIBDIR "lib"
#endif

namespace pairgibbs::host {

namespace {

// Splits a colon-separated list and drops empty entries. For "/a::/b" the second colon sits at
// index 3, where end equals start, so nothing is added; the last find returns npos, which min
// turns into the length 6, giving "/a" and "/b".
std::vector<std::string> split_path(const std::string &list) {
  std::vector<std::string> dirs;
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t end = std::min(list.find(':', start), list.size());
    if (end > start) dirs.push_back(list.substr(start, end - start));
    start = end + 1;
  }
  return dirs;
}

std::string executable_dir() {
  std::vector<char> buf(4096);
  // readlink writes no terminating nul, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size() - 1);
  if (n <= 0) return {};
  std::string path(buf.data(), static_cast<std::size_t>(n));
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? std::string{} : path.substr(0, slash);
}

struct opened {
  // The symbol is valid only while the library stays loaded, so the handle must live at least as
  // long as any use of it.
  std::shared_ptr<void> handle;
  void *symbol;
  std::string path;
};

// Takes directories from one source only: libdir if it is not empty, else a non-empty
// PAIRGIBBS_LIBDIR, else places relative to the executable. Failure throws io_error, listing each
// path tried if no library was found.
opened open_one(const std::string &name, const std::string &libdir) {
  const std::string symbol = name + "_";
  const std::string soname = fmt::format("lib{}.so.{}", name, soversion);
  std::vector<std::string> dirs;
  bool explicit_dirs = false;
  if (!libdir.empty()) {
    dirs = split_path(libdir);
    explicit_dirs = true;
  } else if (const char *env = std::getenv("PAIRGIBBS_LIBDIR"); env && *env) {
    dirs = split_path(env);
    explicit_dirs = true;
  } else if (const std::string exe = executable_dir(); !exe.empty()) {
    dirs = {exe, exe + "/../lib", exe + "/../" PAIRGIBBS_INSTALL_LIBDIR};
  }

  std::vector<std::string> tried;
  auto finish = [&](void *h, const std::string &where) -> opened {
    // The handle is owned before the symbol lookup, so the throw below also closes the library.
    std::shared_ptr<void> handle(h, [](void *p) { dlclose(p); });
    void *sym = dlsym(h, symbol.c_str());
    if (!sym)
      throw io_error(fmt::format("{} has no entry point {}: {}", where, symbol,
                                 dlerror()));
    Dl_info info{};
    std::string path = where;
    // Reports the file the loader really mapped, which matters after a system search, where only
    // the bare soname is known.
    if (dladdr(sym, &info) && info.dli_fname) path = info.dli_fname;
    return {std::move(handle), sym, std::move(path)};
  };

  for (const auto &dir : dirs) {
    for (const std::string &file : {soname, fmt::format("lib{}.so", name)}) {
      const std::string path = dir + "/" + file;
      tried.push_back(path);
      // Only an absent file moves the search on. One that exists but fails to load ends it with an
      // error, so a broken library is not silently passed over for another further down the list.
      if (access(path.c_str(), F_OK) != 0) continue;
      void *h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
      if (!h)
        throw io_error(fmt::format("cannot load {}: {}", path, dlerror()));
      return finish(h, path);
    }
  }
  // Directories the user named are binding: the system search is left out, so a wrong setting
  // fails instead of picking up some other installed copy.
  if (!explicit_dirs) {
    tried.push_back(soname + " (system search)");
    if (void *h = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL))
      return finish(h, soname);
  }
  std::string list;
  for (const auto &t : tried) list += "\n  " + t;
  // clang-format off
  throw io_error(fmt::format("cannot find the {} library; tried:{}\nset --libdir or PAIRGIBBS_LIBDIR to the directory that holds {}", name, list, soname));
  // clang-format on
}

}  // namespace

samplers samplers::load(const std::string &libdir) {
  samplers s;
  opened t = open_one("pairtally", libdir);
  opened c = open_one("pairscore", libdir);
  s.tally_ = reinterpret_cast<pairtally_fn>(t.symbol);
  s.score_ = reinterpret_cast<pairscore_fn>(c.symbol);
  s.tally_path_ = std::move(t.path);
  s.score_path_ = std::move(c.path);
  // The function pointers set above depend on these handles, which now keep both libraries loaded.
  s.tally_handle_ = std::move(t.handle);
  s.score_handle_ = std::move(c.handle);
  return s;
}

void samplers::tally(const std::int32_t *nind, std::int32_t *tdata,
                     const std::int32_t *niter, const std::int32_t *nburn,
                     const double *sens, const double *spec,
                     const double *cellp, std::int32_t *counts,
                     const double *unif) const {
  // Position 3 is never accessed by either library.
  tally_(nind, tdata, nullptr, niter, nburn, sens, spec, cellp, counts, unif);
}

void samplers::score(const std::int32_t *nind, std::int32_t *tdata,
                     const std::int32_t *niter, const double *sens,
                     const double *spec, const double *cellp, double *rows,
                     const double *unif) const {
  // pairscore_ never reads nburn either.
  score_(nind, tdata, nullptr, niter, nullptr, sens, spec, cellp, rows, unif);
}

}  // namespace pairgibbs::host
