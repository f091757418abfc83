// errors.cpp - the boundary: every exception from the toolkit becomes a
// status and the message the tool prints (without its "pairgibbs: ").
#include <cstring>
#include <new>
#include <stdexcept>

#include "capi/handles.h"
#include "host/error.h"
#include "host/version.h"

namespace pairgibbs::capi {

namespace {
int fail(pairgibbs_error *err, int code, const char *message) noexcept {
  if (err) {
    err->code = code;
    std::strncpy(err->message, message, sizeof err->message - 1);
    err->message[sizeof err->message - 1] = '\0';
  }
  return code;
}
}  // namespace

int guarded(pairgibbs_error *err, void (*body)(void *),
            void *context) noexcept {
  try {
    body(context);
    return fail(err, PAIRGIBBS_OK, "");
  } catch (const host::input_error &e) {
    return fail(err, PAIRGIBBS_ERR_INPUT, e.what());
  } catch (const std::invalid_argument &e) {
    return fail(err, PAIRGIBBS_ERR_USAGE, e.what());
  } catch (const std::bad_alloc &e) {
    return fail(err, PAIRGIBBS_ERR_MEMORY, e.what());
  } catch (const std::exception &e) {
    // I/O, the sampler libraries, and anything unforeseen.
    return fail(err, PAIRGIBBS_ERR_IO, e.what());
  } catch (...) {
    return fail(err, PAIRGIBBS_ERR_IO, "unknown error");
  }
}

void require(const void *p, const char *what) {
  if (!p) throw std::invalid_argument(std::string(what) + " is NULL");
}

}  // namespace pairgibbs::capi

extern "C" const char *pairgibbs_version(void) {
  return pairgibbs::host::version;
}
