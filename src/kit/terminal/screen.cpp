#include "kit/terminal/screen.hpp"

#include <sys/ioctl.h>
#include <unistd.h>

namespace kit::terminal {
namespace {

constexpr char kEscape = '\33';

// Length of the escape sequence at the start of `text` (which starts with ESC): a control
// sequence runs from "ESC [" to its final byte (@ to ~), any other is ESC and one byte.
std::size_t EscapeLength(std::string_view text) {
  if (text.size() < 2) return text.size();
  if (text[1] != '[') return 2;
  for (std::size_t i = 2; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x40 && c <= 0x7E) return i + 1;
  }
  return text.size();
}

// Bytes of the character at the start of `text` (a non-empty text that does not start with ESC),
// and the columns it may take. An invalid byte stands for one character by itself.
struct Character {
  std::size_t bytes = 1;
  std::size_t columns = 1;
};

Character CharacterAt(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  std::size_t length = 1;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
  }
  if (length > text.size()) return {};
  for (std::size_t i = 1; i < length; ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) return {};
  }
  return {length, length >= 3 ? std::size_t{2} : std::size_t{1}};
}

}  // namespace

std::size_t TerminalColumns(int fd) {
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
  return size.ws_col;
}

std::size_t ScreenColumns(std::string_view text) {
  std::size_t columns = 0;
  while (!text.empty()) {
    if (text.front() == kEscape) {
      text.remove_prefix(EscapeLength(text));
      continue;
    }
    const Character c = CharacterAt(text);
    columns += c.columns;
    text.remove_prefix(c.bytes);
  }
  return columns;
}

std::string FitToColumns(std::string_view text, std::size_t columns) {
  std::string fitted;
  fitted.reserve(text.size());
  std::size_t used = 0;
  bool full = false;
  while (!text.empty()) {
    if (text.front() == kEscape) {
      const std::size_t length = EscapeLength(text);
      fitted.append(text.substr(0, length));
      text.remove_prefix(length);
      continue;
    }
    const Character c = CharacterAt(text);
    if (!full && used + c.columns <= columns) {
      fitted.append(text.substr(0, c.bytes));
      used += c.columns;
    } else {
      full = true;  // nothing after the first character that did not fit, not even a narrower one
    }
    text.remove_prefix(c.bytes);
  }
  return fitted;
}

}  // namespace kit::terminal
