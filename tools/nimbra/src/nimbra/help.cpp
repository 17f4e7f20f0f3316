#include "nimbra/help.hpp"

#include "support/column_aligner.hpp"

namespace nimbra {
namespace {

// A description as cells for the aligner: each line after the first loses the tabs and blanks
// that indented it and starts with a tab, so that it lines up under the first line; a tab inside
// a line is a blank, as it must not open a column.
std::string descriptionCells(std::string_view description) {
  description = description.substr(0, description.find_last_not_of(" \t\n") + 1);
  std::string result;
  bool lineStart = false;
  for (const char c : description) {
    if (c == '\n') {
      result += "\n\t";
      lineStart = true;
    } else if (lineStart && (c == '\t' || c == ' ')) {
      continue;
    } else {
      result += c == '\t' ? ' ' : c;
      lineStart = false;
    }
  }
  return result;
}

// Aligns the rows "<first cell>\t<description>" and drops the blanks that padding leaves at the
// end of a line whose description is empty.
std::string alignRows(const std::string& rows) {
  std::string aligned = support::AlignColumns(rows);
  std::string result;
  std::size_t start = 0;
  while (start < aligned.size()) {
    std::size_t end = aligned.find('\n', start);
    if (end == std::string::npos) end = aligned.size();
    std::string_view line(aligned.data() + start, end - start);
    const std::size_t last = line.find_last_not_of(' ');
    result.append(line.substr(0, last == std::string_view::npos ? 0 : last + 1));
    if (end < aligned.size()) result += '\n';
    start = end + 1;
  }
  return result;
}

}  // namespace

std::string HostHelp(const std::vector<Plugin>& plugins) {
  std::string text = "nimbra " + kHostVersion.Text() + ": a minimal host for the platform's command-line plugins\n\n" +
                     "Usage: nimbra COMMAND [ARGS...]\n"
                     "       nimbra NAMESPACE COMMAND [ARGS...]   (a plugin's command)\n"
                     "       nimbra NAMESPACE [--help]            (the commands of a plugin's namespace)\n\n"
                     "Built-in commands:\n"
                     "  login -a API -u USER -p PASSWORD [-o ORG] [-s SPACE]\n"
                     "                         log in and target an organization and space; writes the Cloud\n"
                     "                         Foundry file <CF_HOME or HOME>/.cf/config.json\n"
                     "  plugin install PATH    ask the plugin at PATH for its metadata and register it\n"
                     "  plugin list            list the registered plugins\n"
                     "  help                   show this help\n";
  std::string rows;
  for (const auto& plugin : plugins) {
    for (const auto& command : plugin.commands) {
      const std::string full = command.nameSpace.empty() ? command.name : command.nameSpace + " " + command.name;
      rows += "  " + full + "\t" + descriptionCells(command.description) + "\n";
    }
  }
  if (!rows.empty()) text += "\nPlugin commands:\n" + alignRows(rows);
  return text;
}

std::optional<std::string> NamespaceHelp(std::string_view nameSpace, const std::vector<Plugin>& plugins) {
  if (nameSpace.empty()) return std::nullopt;
  std::string description;
  std::string rows;
  for (const auto& plugin : plugins) {
    for (const auto& declared : plugin.namespaces) {
      if (declared.name == nameSpace && description.empty()) description = declared.description;
    }
    for (const auto& command : plugin.commands) {
      if (command.nameSpace != nameSpace) continue;
      const std::string name = command.alias.empty() ? command.name : command.name + ", " + command.alias;
      rows += "  " + name + "\t" + descriptionCells(command.description) + "\n";
    }
  }
  if (rows.empty()) return std::nullopt;
  const std::string full = "nimbra " + std::string(nameSpace);
  std::string text = description.empty() ? full + "\n" : alignRows(full + "\t" + descriptionCells(description) + "\n");
  text += "\nUsage: " + full + " COMMAND [ARGS...]\n\nCommands:\n" + alignRows(rows) + "\nSee '" + full +
          " COMMAND --help' for a command's arguments and options.\n";
  return text;
}

}  // namespace nimbra
