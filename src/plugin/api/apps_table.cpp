/*
 * Builds the cells and lines of the app table. State, runtime and validity cells are coloured
 * bold, and long names are cut. TableHeader and TableRow pad each cell to a fixed column width
 * counted in code points. The runtime is found by scanning a fixed list in order for a lowercase
 * or capitalised substring of the buildpack.
 */
#include "plugin/api/apps_table.hpp"

#include "kit/terminal/colors.hpp"
#include "plugin/i18n/i18n.hpp"

namespace plugin::api::detail {
namespace {

using i18n::T;
using kit::terminal::ColorizeBold;

// Code points, as the column widths count them; colour sequences count too.
std::size_t CodePoints(std::string_view text) {
  // Counts every byte that is not a continuation byte (10xxxxxx), so "é" (two bytes) counts once.
  std::size_t count = 0;
  for (const char c : text) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

void AppendPadded(std::string& line, std::string_view cell, std::size_t width) {
  line += cell;
  const std::size_t length = CodePoints(cell);
  // A cell as wide as its column or wider gets no padding, which pushes the later columns right.
  if (length < width) line.append(width - length, ' ');
}

struct Runtime {
  std::string_view lower;
  std::string_view capitalised;
  std::string_view shown;
};

// First match wins: "node" comes before "go", so nodejs_buildpack is Node.
constexpr Runtime kRuntimes[] = {
    {"swift", "Swift", "Swift"},    {"java", "Java", "Java"},       {"node", "Node", "Node"},
    {".net", ".NET", "ASP.NET"},    {"go", "Go", "GO"},             {"php", "Php", "PHP"},
    {"python", "Python", "Python"}, {"ruby", "Ruby", "Ruby"},       {"tomcat", "Tomcat", "Tomcat"},
};

}  // namespace

std::string getCharacter(bool valid) { return valid ? ColorizeBold("\u2713", 32) : ColorizeBold("X", 35); }

std::string getColorizedState(std::string_view state) {
  if (state == "STOPPED") return ColorizeBold(T("STOPPED"), 35);
  if (state == "STARTED") return ColorizeBold(T("STARTED"), 32);
  return ColorizeBold(T("UNKNOWN"), 31);
}

std::string getRuntime(std::string_view buildpack, std::string_view detectedBuildpack) {
  // A non-empty buildpack is examined alone, even when it names no known runtime.
  const std::string_view examined = !buildpack.empty() ? buildpack : detectedBuildpack;
  if (!examined.empty()) {
    for (const auto& runtime : kRuntimes) {
      if (examined.find(runtime.lower) != std::string_view::npos ||
          examined.find(runtime.capitalised) != std::string_view::npos) {
        return T(runtime.shown);
      }
    }
  }
  return ColorizeBold(T("Unknown"), 31);
}

std::string TableName(std::string_view name) {
  if (name.size() < 30) return std::string(name);
  // 26 bytes plus "..." stay under 30; the cut steps back over continuation bytes, so a character
  // starting at byte 25 is dropped whole.
  std::size_t cut = 26;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "...";
}

std::string TableHeader(bool withURLs) {
  std::string line;
  AppendPadded(line, T("NAME"), 30);
  AppendPadded(line, T("STATE"), 13);
  AppendPadded(line, T("RUNTIME TYPE"), 18);
  AppendPadded(line, T("VALID"), 11);
  if (withURLs) AppendPadded(line, T("OPEN API URL"), 44);
  line += '\n';
  return T("{{.Header}}", {{"Header", ColorizeBold(line, 36)}});
}

std::string TableRow(std::string_view name, std::string_view state, std::string_view runtime, std::string_view mark,
                     const std::string* url) {
  // The unknown runtime's width makes up for its colour sequence only when the word is English.
  const bool unknown = runtime == ColorizeBold("Unknown", 31);
  std::string line;
  AppendPadded(line, name, 30);
  AppendPadded(line, state, 24);
  // Row widths exceed the header's (state 24 against 13, runtime 20 or 31 against 18, mark 20
  // against 11); the colour sequences of coloured cells take up the difference, since CodePoints
  // counts them.
  AppendPadded(line, runtime, unknown ? 31 : 20);
  AppendPadded(line, mark, 20);
  // The URL column appears only when url is non-null; it matches the header only when that was
  // built with withURLs.
  if (url != nullptr) AppendPadded(line, *url, 44);
  line += '\n';
  return line;
}

}  // namespace plugin::api::detail
