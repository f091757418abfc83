// version.cpp - the toolkit's version for programs that see only its
// public header.
#include "host/util/version.h"

#include "pairgibbs_host.h"

namespace pairgibbs::host {

const char *toolkit_version() { return version; }

}  // namespace pairgibbs::host
