// What a line drawn in place (the spinner's) needs to know of the terminal it is drawn on: the
// terminal's width, and how many columns a text takes there.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kit::terminal {

// The width of the terminal open as `fd`, in columns; 0 when `fd` is no terminal or the
// terminal does not tell.
std::size_t TerminalColumns(int fd);

// The columns `text` may take on a terminal, never fewer than it takes: escape sequences (colours)
// take none; a character of three or four UTF-8 bytes takes two (the wide characters of Chinese,
// Japanese and Korean, and pictographs, are among them); any other character, and an invalid
// byte, takes one.
std::size_t ScreenColumns(std::string_view text);

// `text` cut to at most `columns` as ScreenColumns counts them. Characters are dropped from the
// first one that no longer fits; every escape sequence is kept whole, so a colour that the text
// opens is still closed.
std::string FitToColumns(std::string_view text, std::size_t columns);

}  // namespace kit::terminal
