// samplers.h - the two sampler libraries, loaded with dlopen. Public:
// installed with pairgibbs_host.h.
#ifndef PAIRGIBBS_HOST_GIBBS_SAMPLERS_H
#define PAIRGIBBS_HOST_GIBBS_SAMPLERS_H

#include <cstdint>
#include <memory>
#include <string>

#include "pairgibbs.h"

namespace pairgibbs::host {

// --- the samplers --------------------------------------------------------
//
// The two sampler libraries, loaded with dlopen. Each library is looked
// for, in this order, as libNAME.so.N, N being the soname version the
// build gave the samplers, then libNAME.so, in:
//   1. the directories of `libdir` (the --libdir option), ':'-separated;
//   2. the directories of the environment variable PAIRGIBBS_LIBDIR;
//   3. the directory of the running executable;
//   4. ../lib and ../<installed libdir> beside that directory;
// and finally by its soname through the system's own search (ld.so.cache,
// LD_LIBRARY_PATH). When `libdir` or PAIRGIBBS_LIBDIR is set and nothing is
// found there, the search fails rather than silently picking up another copy.
class samplers {
 public:
  // Throws io_error listing every place tried when a library or its symbol
  // cannot be found.
  static samplers load(const std::string &libdir = "");

  // The entry points, with the libraries' own argument lists.
  void tally(const std::int32_t *nind, std::int32_t *tdata,
             const std::int32_t *niter, const std::int32_t *nburn,
             const double *sens, const double *spec, const double *cellp,
             std::int32_t *counts, const double *unif) const;
  void score(const std::int32_t *nind, std::int32_t *tdata,
             const std::int32_t *niter, const double *sens, const double *spec,
             const double *cellp, double *rows, const double *unif) const;

  bool loaded() const { return tally_ && score_; }
  // The file each library was loaded from.
  const std::string &tally_path() const { return tally_path_; }
  const std::string &score_path() const { return score_path_; }

 private:
  pairtally_fn tally_ = nullptr;
  pairscore_fn score_ = nullptr;
  std::string tally_path_;
  std::string score_path_;
  // dlclose on destruction of the last copy.
  std::shared_ptr<void> tally_handle_, score_handle_;
};

}  // namespace pairgibbs::host

#endif
