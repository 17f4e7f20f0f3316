// A read-only stream over text held elsewhere: yaml-cpp reads from an istream, and copying a large
// definition into a string stream would hold it twice.
#pragma once

#include <streambuf>
#include <string_view>

namespace support {

class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    // The get area is never written through: the parser only reads and steps back.
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

}  // namespace support
