// The resources built into the executable: the ten message catalogues.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/error.hpp"

namespace plugin::resources {

// The decompressed bytes of the named asset ("plugin/i18n/resources/en_US.all.json"; a
// backslash reads as "/"). Decompresses anew on every call and keeps nothing.
// Errors: "Asset <name> not found" (the name's control characters escaped, as support::ShownText
// shows them), "Asset <name> can't read by error: <cause>".
support::Expected<std::string> Asset(std::string_view name);

// The names of all embedded assets, in table order.
std::vector<std::string> AssetNames();

// Decompresses a whole gzip stream (members may follow one another).
// Error: "Read <name quoted>: <decompressor's text>".
support::Expected<std::string> Gunzip(std::string_view name, std::string_view compressed);

}  // namespace plugin::resources
