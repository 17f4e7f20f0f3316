/*
 * Lays out tab-separated help text in elastic columns. The text is first split into lines and each
 * line into cells, every cell but the last ended by a tab, with widths counted by
 * detail::RuneCount. Format then walks column by column: it finds each run of consecutive lines
 * that have a tab-ended cell in that column, pushes the run's width onto a stack of widths,
 * recurses into the next column for just those lines, and pops the width afterwards. Write emits
 * lines padded by whatever widths are on the stack at that moment. Run moves the output out, so
 * each Aligner yields its text once.
 */
#include "support/column_aligner.hpp"

#include <vector>

#include "support/utf8.hpp"

namespace support {
namespace {

constexpr std::size_t kMinWidth = 1;
constexpr std::size_t kPadding = 2;

struct Cell {
  std::string_view text;
  std::size_t width;
};

struct Line {
  std::vector<Cell> cells;  // every one but the last was ended by a tab
  bool newline;
};

class Aligner {
 public:
  // A final line with no '\n' is kept with newline false; a text ending in '\n' gets no empty line
  // after it.
  explicit Aligner(std::string_view text) {
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find('\n', start);
      const bool newline = end != std::string_view::npos;
      if (!newline) end = text.size();
      Line line{{}, newline};
      std::size_t cell = start;
      for (;;) {
        const std::size_t tab = text.find('\t', cell);
        // A tab found past this line's end belongs to a later line, so the cell stops at the line
        // end.
        const std::size_t cellEnd = tab == std::string_view::npos || tab > end ? end : tab;
        const std::string_view content = text.substr(cell, cellEnd - cell);
        line.cells.push_back({content, detail::RuneCount(content)});
        if (cellEnd == end) break;
        cell = cellEnd + 1;
      }
      lines_.push_back(std::move(line));
      start = end + 1;
    }
  }

  std::string Run() {
    Format(0, 0, lines_.size());
    return std::move(out_);
  }

 private:
  // Within [line0, line1), every block of consecutive lines holding a cell in `column` gets
  // the width of its widest cell; columns further right are formatted within each block.
  void Format(std::size_t column, std::size_t line0, std::size_t line1) {
    for (std::size_t current = line0; current < line1; ++current) {
      // A line takes part in this column only when its cell here was tab-ended, which means a
      // further cell follows it.
      if (column + 1 >= lines_[current].cells.size()) continue;
      // Lines before the block are written with the outer columns' widths only.
      Write(line0, current);
      line0 = current;
      std::size_t width = kMinWidth;
      for (; current < line1; ++current) {
        const Line& line = lines_[current];
        if (column + 1 >= line.cells.size()) break;
        // Cells "ab" and "abcd" give a width of max(1, 2+2, 4+2) = 6, so they are padded with 4
        // and 2 blanks.
        width = std::max(width, line.cells[column].width + kPadding);
      }
      widths_.push_back(width);
      Format(column + 1, line0, current);
      widths_.pop_back();
      line0 = current;
      if (current >= line1) break;
    }
    Write(line0, line1);
  }

  void Write(std::size_t line0, std::size_t line1) {
    for (std::size_t i = line0; i < line1; ++i) {
      const Line& line = lines_[i];
      for (std::size_t j = 0; j < line.cells.size(); ++j) {
        const Cell& cell = line.cells[j];
        out_.append(cell.text);
        // A line's last cell always sits at an index of at least widths_.size(), so it is never
        // padded.
        if (j < widths_.size() && widths_[j] > cell.width) out_.append(widths_[j] - cell.width, ' ');
      }
      if (line.newline) out_.push_back('\n');
    }
  }

  std::vector<Line> lines_;
  std::vector<std::size_t> widths_;
  std::string out_;
};

}  // namespace

std::string AlignColumns(std::string_view text) { return Aligner(text).Run(); }

}  // namespace support
