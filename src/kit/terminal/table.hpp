// The column-aligned table that UI::MakeTable returns.
#pragma once

#include <string>
#include <vector>

#include "kit/terminal/ui.hpp"

namespace kit::terminal {

// Header once in HeaderColor, first cell of each row in TableContentHeaderColor, every cell
// padded to its column's widest (decoloured, display-width) cell except in the last column,
// and three blanks after every cell. Widths only grow between Prints.
class PrintableTable final : public Table {
 public:
  PrintableTable(support::Writer& writer, std::vector<std::string> headers);

  // Splits cells at "\n": a cell of n lines gives n rows. Cells past the headers are ignored.
  void Add(const std::vector<std::string>& cells) override;
  // Prints the header the first time, then the rows queued since the last Print.
  void Print() override;

 private:
  void updateWidths(const std::vector<std::string>& row);
  void printRow(const std::vector<std::string>& row, bool header);

  support::Writer& writer_;
  std::vector<std::string> headers_;
  bool headerPrinted_ = false;
  std::vector<int> maxSizes_;
  std::vector<std::vector<std::string>> rows_;
};

}  // namespace kit::terminal
