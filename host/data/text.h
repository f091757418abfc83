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

// s as well-formed UTF-8, for JSON: each byte that is not part of a
// well-formed sequence is taken as the Latin-1 character of that number
// (0xE9 becomes U+00E9, "é", written C3 A9), and the rest, NUL included, is
// kept as it is. Files named and written on systems that are not UTF-8
// mostly use Latin-1 or Windows-1252, which agree from 0xA0 on.
std::string utf8_from_latin1_bytes(std::string_view s);

// s for a message: control bytes, NUL and bytes of invalid UTF-8 as \xNN,
// everything else as it is; at most `most` characters of s (a code point
// or an escaped byte each), with "..." after them when s is longer, so that
// a huge field cannot make a huge message.
std::string printable(std::string_view s, std::size_t most = 80);

}  // namespace pairgibbs::host

#endif
