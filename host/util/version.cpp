// version.cpp - the toolkit's version for programs that see only its
// public header.
#include "host/util/version.h"

#include "host/util/api.h"

namespace pairgibbs::host {

const char *toolkit_version() { return version; }

}  // namespace pairgibbs::host
