/*
 * Builds the list command's table: one header line and one line per app, each cell translated,
 * coloured and padded by AppendPadded to a fixed column width. Text from the platform goes through
 * ShownText before it is cut or coloured. Row cells get wider columns than the header's because
 * colour sequences in a cell count toward its width, while the header is coloured only as a whole
 * line.
 */
#include "plugin/commands/apps_table.hpp"

#include "kit/terminal/colors.hpp"
#include "plugin/commands/app_definition.hpp"
#include "plugin/i18n/i18n.hpp"
#include "support/code_points.hpp"
#include "support/shown_text.hpp"

namespace plugin::commands {
namespace {

using i18n::T;
using kit::terminal::Colorize;
using kit::terminal::FailureColor;
using kit::terminal::kRed;
using kit::terminal::SuccessColor;
using kit::terminal::TableContentHeaderColor;
using kit::terminal::WarningColor;
using support::ShownText;

// Width counts code points, escape bytes included, so a coloured cell shows fewer columns than
// `width`; a cell already as long as `width` gets no padding and is never cut.
void AppendPadded(std::string& line, std::string_view cell, std::size_t width) {
  line += cell;
  const std::size_t length = support::CodePointCount(cell);
  if (length < width) line.append(width - length, ' ');
}

}  // namespace

std::string getCharacter(bool valid) { return valid ? SuccessColor("\u2713") : WarningColor("X"); }

std::string getColorizedState(std::string_view state) {
  if (state == "STOPPED") return WarningColor(T("STOPPED"));
  if (state == "STARTED") return SuccessColor(T("STARTED"));
  return FailureColor(T("UNKNOWN"));
}

std::string getRuntime(std::optional<std::string_view> runtime) {
  return runtime ? T(*runtime) : FailureColor(T("Unknown"));
}

std::string TableName(std::string_view name) {
  // Names up to 29 bytes stay whole; from 30 bytes on, the name keeps 26 bytes and gains "...", 29
  // bytes in all.
  if (name.size() < 30) return std::string(name);
  std::size_t cut = 26;
  while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
  return std::string(name.substr(0, cut)) + "...";
}

std::string DefinitionText(const api::DefinitionLookup& lookup) {
  if (!lookup.url) return noDefinitionPathMessage();
  // A URL that answered is shown plain; one that did not is shown in red.
  if (lookup.answered) return ShownText(*lookup.url);
  // Escaped before it is coloured.
  return T("{{.OPENAPIENDPOINT}}", {{"OPENAPIENDPOINT", Colorize(ShownText(*lookup.url), kRed)}});
}

std::string TableHeader(bool withURLs) {
  std::string line;
  AppendPadded(line, T("NAME"), 30);
  AppendPadded(line, T("STATE"), 13);
  AppendPadded(line, T("RUNTIME TYPE"), 18);
  AppendPadded(line, T("VALID"), 11);
  if (withURLs) AppendPadded(line, T("OPEN API URL"), 44);
  line += '\n';
  return T("{{.Header}}", {{"Header", TableContentHeaderColor(line)}});
}

std::string TableRow(const api::AppRow& app, bool withURLs) {
  // The unknown runtime's wider column makes up for its colour sequence, but only where the
  // word is shown in English: a locale that translates it keeps the ordinary width.
  const bool englishUnknown = !app.runtime && T("Unknown") == "Unknown";
  std::string line;
  // The name is cut, and every cell padded, as it is shown.
  AppendPadded(line, TableName(ShownText(app.name)), 30);
  AppendPadded(line, getColorizedState(app.state), 24);
  AppendPadded(line, getRuntime(app.runtime), englishUnknown ? 31 : 20);
  AppendPadded(line, getCharacter(app.valid), 20);
  if (withURLs) AppendPadded(line, DefinitionText(app.definition), 44);
  line += '\n';
  return line;
}

std::string AppsTable(const std::vector<api::AppRow>& apps, bool withURLs) {
  std::string table = TableHeader(withURLs);
  for (const auto& app : apps) table += TableRow(app, withURLs);
  return table;
}

}  // namespace plugin::commands
