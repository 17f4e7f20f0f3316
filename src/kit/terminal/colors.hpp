// Colouring helpers. Whether colour is on is decided once at start-up (InitColorSupport)
// from NIMBRA_COLOR and whether standard output is a terminal.
#pragma once

#include <string>
#include <string_view>

namespace kit::terminal {

using Color = unsigned;

// The foreground colours by name, for text that no role helper below colours.
inline constexpr Color kRed = 31;
inline constexpr Color kGreen = 32;
inline constexpr Color kYellow = 33;
inline constexpr Color kBlue = 34;
inline constexpr Color kMagenta = 35;
inline constexpr Color kCyan = 36;
inline constexpr Color kWhite = 37;

// A colour preference that embedding code may set before InitColorSupport: "true", "false" or
// empty (the default; nothing in this program sets it).
extern std::string UserAskedForColors;

// Start-up: takes the colour decision (ColorsEnabled) and makes the helpers follow it.
void InitColorSupport();
// The colour decision from NIMBRA_COLOR, UserAskedForColors and TerminalSupportsColors.
bool ColorsEnabled();
// Whether standard output is a terminal; asked once per process.
bool TerminalSupportsColors();
// The decision itself: "false" turns colour off, "true" on, else the terminal decides
// (with the user's preference between the two).
bool colorDecision(std::string_view nimbraColor, std::string_view userAskedForColors, bool terminal);

// "\33[<bold>;<code>m" text "\33[0m" when colour is on, else the text unchanged.
std::string Colorize(std::string_view text, Color code);
std::string ColorizeBold(std::string_view text, Color code);

std::string HeaderColor(std::string_view text);             // 38 bold
std::string CommandColor(std::string_view text);            // 33 bold
std::string FailureColor(std::string_view text);            // 31 bold
std::string SuccessColor(std::string_view text);            // 32 bold
std::string PromptColor(std::string_view text);             // 36 bold
std::string TableContentHeaderColor(std::string_view text); // 36 bold
std::string WarningColor(std::string_view text);            // 35 bold

// Removes colour and erase sequences, whether or not colour is on.
std::string Decolorize(std::string_view text);

// Display width: a character whose UTF-8 form is 3 bytes counts 2 columns, others 1
// (an invalid byte is one character of one column).
int DisplayWidth(std::string_view text);

}  // namespace kit::terminal
