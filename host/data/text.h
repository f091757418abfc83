// text.h - checks and quoting of user text (ids) before it is trusted or
// shown in a message.
#ifndef PAIRGIBBS_HOST_DATA_TEXT_H
#define PAIRGIBBS_HOST_DATA_TEXT_H

#include <cstddef>
#include <string>
#include <string_view>

namespace pairgibbs::host {

// The offset of the first byte that is a NUL or not part of well-formed
// UTF-8 (overlong forms, surrogates and code points past U+10FFFF
// included), or npos when there is none.
std::size_t invalid_utf8_at(std::string_view s);

// s for a message: control bytes, NUL and bytes of invalid UTF-8 as \xNN,
// everything else as it is; at most `most` characters of s (a code point
// or an escaped byte each), with "..." after them when s is longer, so that
// a huge field cannot make a huge message.
std::string printable(std::string_view s, std::size_t most = 80);

}  // namespace pairgibbs::host

#endif
