// errors.cpp - the boundary: every exception from the toolkit becomes a
// status and the message the tool prints (without its "pairgibbs: ").
#include "host/util/errors.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

#include "capi/handles.h"
#include "host/data/text.h"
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
// The message as UTF-8 (a file name in Latin-1 taken as such), cut where a
// character begins when it is too long.
int fail(pairgibbs_error *err, int code, const std::string &message) noexcept {
  if (err) {
    err->code = code;
    std::size_t n = 0;
    try {
      const std::string text = host::utf8_from_latin1_bytes(message);
      n = std::min(text.size(), sizeof err->message - 1);
      if (n < text.size())
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
          --n;
      std::memcpy(err->message, text.data(), n);
    } catch (...) {  // no memory for the copy: the message as it is, cut
      n = std::min(message.size(), sizeof err->message - 1);
      std::memcpy(err->message, message.data(), n);
    }
    err->message[n] = '\0';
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
                host::message_of(e));
  } catch (...) {
    return fail(err, PAIRGIBBS_ERR_INTERNAL,
                "internal error (a bug in pairgibbs): unknown exception");
  }
}

// what opens the message: "sens" gives "sens is NULL".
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
