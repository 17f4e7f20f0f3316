/*
 * Holds the process-wide colour switch and the helpers that wrap text in ANSI escape sequences.
 * InitColorSupport evaluates the decision once and stores it in an atomic flag, and every Colorize
 * call afterwards reads that flag. Calls made before initialisation therefore return plain text.
 * Decolorize strips escapes whatever the flag says.
 */
#include "kit/terminal/colors.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

#include <re2/re2.h>

namespace kit::terminal {

std::string UserAskedForColors;

namespace {

// Written by InitColorSupport at start-up, read by every helper afterwards.
std::atomic<bool> colorOn{false};

std::string colorize(std::string_view text, Color code, int bold) {
  if (!colorOn.load(std::memory_order_relaxed)) return std::string(text);
  std::string out;
  out.reserve(text.size() + 12);
  // Example: text "ok" with code 32 and bold 1 gives "\33[1;32mok\33[0m".
  out += "\33[";
  out += std::to_string(bold);
  out += ';';
  out += std::to_string(code);
  out += 'm';
  out += text;
  out += "\33[0m";
  return out;
}

}  // namespace

bool colorDecision(std::string_view nimbraColor, std::string_view userAskedForColors, bool terminal) {
  // NIMBRA_COLOR "false" always wins, and "true" beats a "false" preference because the next check
  // is skipped and the one after returns true. Any other value, such as "1", counts as unset,
  // leaving the preference and then the terminal to decide.
  if (nimbraColor == "false") return false;
  if (userAskedForColors == "false" && nimbraColor != "true") return false;
  if (userAskedForColors == "true" || nimbraColor == "true") return true;
  return terminal;
}

bool TerminalSupportsColors() {
  // The static is initialised once, so later changes to standard output are not seen.
  static const bool terminal = ::isatty(STDOUT_FILENO) == 1;
  return terminal;
}

bool ColorsEnabled() {
  const char* env = std::getenv("NIMBRA_COLOR");
  const std::string_view value = env != nullptr ? env : "";
  return colorDecision(value, UserAskedForColors, TerminalSupportsColors());
}

void InitColorSupport() { colorOn.store(ColorsEnabled(), std::memory_order_relaxed); }

std::string Colorize(std::string_view text, Color code) { return colorize(text, code, 0); }
std::string ColorizeBold(std::string_view text, Color code) { return colorize(text, code, 1); }

std::string HeaderColor(std::string_view text) { return ColorizeBold(text, 38); }
std::string CommandColor(std::string_view text) { return ColorizeBold(text, 33); }
std::string FailureColor(std::string_view text) { return ColorizeBold(text, 31); }
std::string SuccessColor(std::string_view text) { return ColorizeBold(text, 32); }
std::string PromptColor(std::string_view text) { return ColorizeBold(text, 36); }
std::string TableContentHeaderColor(std::string_view text) { return ColorizeBold(text, 36); }
std::string WarningColor(std::string_view text) { return ColorizeBold(text, 35); }

std::string Decolorize(std::string_view text) {
  // Compiled on first use: most runs never strip colour, and compiling costs start-up time.
  // Latin-1 makes the pattern work on bytes, so text that is not UTF-8 passes through as is.
  static const RE2 decolorizerRegex = [] {
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    return RE2(R"(\x1B\[([0-9]{1,2}(;[0-9]{1,2})?)?[m|K])", options);
  }();
  std::string out(text);
  // Text without an ESC byte skips the regex. Otherwise each match is removed: ESC '[' with up to
  // two one- or two-digit parameters and a final character, so "\33[1;31mx\33[0m" becomes "x".
  if (out.find('\x1B') != std::string::npos) RE2::GlobalReplace(&out, decolorizerRegex, "");
  return out;
}

}  // namespace kit::terminal
