/*
 * Lays out rows of text as aligned columns on a writer. Add splits multi-line cells into queued
 * rows. Print measures the queued rows and the headers, widens maxSizes_, prints the header on its
 * first call and then the queued rows, and empties the queue. Column widths carry over from one
 * Print to the next.
 */
#include "kit/terminal/table.hpp"

#include <algorithm>

#include "kit/terminal/colors.hpp"

namespace kit::terminal {
namespace {

std::vector<std::string> SplitLines(const std::string& cell) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t nl = cell.find('\n', start);
    if (nl == std::string::npos) break;
    lines.push_back(cell.substr(start, nl - start));
    start = nl + 1;
  }
  // The text after the last "\n" is always pushed, so "a\n" gives {"a", ""} and "" gives {""}.
  lines.push_back(cell.substr(start));
  return lines;
}

}  // namespace

PrintableTable::PrintableTable(support::Writer& writer, std::vector<std::string> headers)
    : writer_(writer), headers_(std::move(headers)), maxSizes_(headers_.size(), 0) {}

void PrintableTable::Add(const std::vector<std::string>& cells) {
  const std::size_t columns = std::min(cells.size(), headers_.size());
  std::vector<std::vector<std::string>> split;
  std::size_t height = 0;
  for (std::size_t j = 0; j < columns; ++j) {
    split.push_back(SplitLines(cells[j]));
    height = std::max(height, split.back().size());
  }
  // Example: cells {"x", "1\n2"} become rows {"x", "1"} and {"", "2"}; a column with fewer lines
  // gets empty cells in the later rows.
  for (std::size_t i = 0; i < height; ++i) {
    std::vector<std::string> row(columns);
    for (std::size_t j = 0; j < columns; ++j) {
      if (i < split[j].size()) row[j] = split[j][i];
    }
    rows_.push_back(std::move(row));
  }
}

void PrintableTable::updateWidths(const std::vector<std::string>& row) {
  for (std::size_t k = 0; k < row.size() && k < maxSizes_.size(); ++k) {
    // Widths are measured without colour sequences, so coloured cells line up with plain ones.
    maxSizes_[k] = std::max(maxSizes_[k], DisplayWidth(Decolorize(row[k])));
  }
}

void PrintableTable::printRow(const std::vector<std::string>& row, bool header) {
  std::string line;
  const std::size_t last = headers_.empty() ? 0 : headers_.size() - 1;
  for (std::size_t k = 0; k < row.size() && k < headers_.size(); ++k) {
    if (header) {
      line += HeaderColor(row[k]);
    } else if (k == 0) {
      line += TableContentHeaderColor(row[k]);
    } else {
      line += row[k];
    }
    if (k != last) {
      const int padding = maxSizes_[k] - DisplayWidth(Decolorize(row[k]));
      if (padding > 0) line.append(static_cast<std::size_t>(padding), ' ');
    }
    line += "   ";
  }
  line += '\n';
  writer_.Write(line);
}

void PrintableTable::Print() {
  // Widths are raised over every queued row and the headers before anything is printed, so all
  // rows of one Print share the same padding.
  for (const auto& row : rows_) updateWidths(row);
  updateWidths(headers_);
  if (!headerPrinted_) {
    printRow(headers_, true);
    headerPrinted_ = true;
  }
  for (const auto& row : rows_) printRow(row, false);
  rows_.clear();
}

}  // namespace kit::terminal
