// Quoting text as the host platform's "%q" does, so that what a user reads shows every byte.
#pragma once

#include <string>
#include <string_view>

namespace support {

// Double-quoted with Go-style escapes (\n, \t, \", \\, \x00, \u2028 ...): printable characters
// stay as they are, an invalid byte is \xNN.
std::string Quote(std::string_view text);
// The same with every character beyond ASCII escaped too ("%+q").
std::string QuoteASCII(std::string_view text);

}  // namespace support
