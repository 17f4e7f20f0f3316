// Text that comes from outside the program (the services, the platform, a fetched definition, an
// archive) as it may be shown on the terminal or written to the trace: never as a command to the
// terminal.
#pragma once

#include <string>
#include <string_view>

namespace support {

// `text` with everything a terminal would act on instead of showing replaced by a visible escape:
// C0 controls other than newline and tab, and DEL, as "\x1b"; C1 controls (U+0080 to U+009F,
// written in UTF-8) as "\u009b"; a byte 0x80 to 0x9F that is not part of valid UTF-8 (an 8-bit
// terminal reads it as a C1 control) as "\x9b". Everything else, other invalid UTF-8 included, is
// kept byte for byte. Applying it twice changes nothing more.
std::string ShownText(std::string_view text);

}  // namespace support
