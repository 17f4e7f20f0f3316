// Elastic tab stops for help output: within each block of consecutive lines that hold a cell
// in a column, tab-terminated cells are padded with blanks to the widest cell of that column
// plus two blanks (minimum width 1). Widths count code points. Text after the last tab of a
// line is not part of a column and is never padded.
#pragma once

#include <string>
#include <string_view>

namespace support {

std::string AlignColumns(std::string_view text);

}  // namespace support
