// errors.cpp - the boundary: every exception from the toolkit becomes a
// status and the message the tool prints (without its "pairgibbs: ").
#include "host/util/errors.h"

#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "capi/handles.h"
#include "host/util/interrupt.h"
#include "host/util/version.h"

namespace pairgibbs::capi {

// The C statuses are the error table's.
static_assert(host::class_of(host::error_kind::input).capi_status ==
              PAIRGIBBS_ERR_INPUT);
static_assert(host::class_of(host::error_kind::usage).capi_status ==
              PAIRGIBBS_ERR_USAGE);
static_assert(host::class_of(host::error_kind::io).capi_status ==
              PAIRGIBBS_ERR_IO);
static_assert(host::class_of(host::error_kind::memory).capi_status ==
              PAIRGIBBS_ERR_MEMORY);
static_assert(host::class_of(host::error_kind::internal).capi_status ==
              PAIRGIBBS_ERR_INTERNAL);
static_assert(host::class_of(host::error_kind::interrupted).capi_status ==
              PAIRGIBBS_ERR_INTERRUPTED);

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
  } catch (const std::exception &e) {
    return fail(err, host::class_of(host::kind_of(e)).capi_status,
                host::message_of(e).c_str());
  } catch (...) {
    return fail(err, PAIRGIBBS_ERR_INTERNAL,
                "internal error (a bug in pairgibbs): unknown exception");
  }
}

void require(const void *p, const char *what) {
  if (!p) throw host::usage_error(std::string(what) + " is NULL");
}

}  // namespace pairgibbs::capi

extern "C" void pairgibbs_interrupt(void) {
  pairgibbs::host::request_interrupt();
}

extern "C" void pairgibbs_interrupt_clear(void) {
  pairgibbs::host::clear_interrupt();
}

extern "C" const char *pairgibbs_version(void) {
  return pairgibbs::host::version;
}
