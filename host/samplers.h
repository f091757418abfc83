// samplers.h - the two sampler libraries, loaded with dlopen.
//
// Each library is looked for, in this order, as libNAME.so.0 (then
// libNAME.so) in:
//   1. the directories of `libdir` (the --libdir option), ':'-separated;
//   2. the directories of the environment variable PAIRGIBBS_LIBDIR;
//   3. the directory of the running executable;
//   4. ../lib and ../<installed libdir> beside that directory;
// and finally by its soname through the system's own search (ld.so.cache,
// LD_LIBRARY_PATH). When `libdir` or PAIRGIBBS_LIBDIR is set and nothing is
// found there, the search fails rather than silently picking up another copy.
#ifndef PAIRGIBBS_HOST_SAMPLERS_H
#define PAIRGIBBS_HOST_SAMPLERS_H

#include <memory>
#include <string>

#include "pairgibbs.h"

namespace pairgibbs::host {

class samplers {
 public:
  // Throws std::runtime_error listing every place tried when a library or
  // its symbol cannot be found.
  static samplers load(const std::string &libdir = "");

  pairtally_fn tally = nullptr;
  pairscore_fn score = nullptr;
  std::string tally_path;  // the file each was loaded from
  std::string score_path;

 private:
  // dlclose on destruction of the last copy.
  std::shared_ptr<void> tally_handle_, score_handle_;
};

}  // namespace pairgibbs::host

#endif
