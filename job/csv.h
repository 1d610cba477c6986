// A list's file: CSV as RFC 4180 has it, the first record naming the
// columns. Cells may be quoted ("a ""b"", c" is one cell); records end at
// CR LF or LF, also inside a quoted cell, which keeps them. A byte-order
// mark at the start (spreadsheets write one) is not part of the first
// name. Empty lines at the end make no record; an empty line elsewhere is a
// record of one empty cell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace job {

struct CsvRecord {
  std::vector<std::string> cells;
  int line = 0;  // the 1-based line the record starts on
};

struct CsvTable {
  std::vector<CsvRecord> records;  // the header first
};

// The records of `text`, or nothing with *errorLine (when given) at the
// line of the first fault: a quote inside an unquoted cell, text after a
// closing quote, a quoted cell that never ends.
std::optional<CsvTable> ParseCsv(std::string_view text, int* errorLine);

}  // namespace job
