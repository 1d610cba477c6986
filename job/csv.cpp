#include "job/csv.h"

namespace job {

std::optional<CsvTable> ParseCsv(std::string_view text, int* errorLine) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  CsvTable table;
  int line = 1;
  std::size_t i = 0;
  const auto fail = [&](int at) -> std::optional<CsvTable> {
    if (errorLine != nullptr) *errorLine = at;
    return std::nullopt;
  };
  // One record per turn; `i` at its first character.
  while (i < text.size()) {
    CsvRecord record;
    record.line = line;
    for (;;) {  // one cell per turn
      std::string cell;
      if (i < text.size() && text[i] == '"') {
        const int opened = line;
        ++i;
        for (;;) {
          if (i >= text.size()) return fail(opened);
          const char c = text[i++];
          if (c == '"') {
            if (i < text.size() && text[i] == '"') {
              cell += '"';
              ++i;
              continue;
            }
            break;
          }
          if (c == '\n') ++line;
          cell += c;
        }
        if (i < text.size() && text[i] != ',' && text[i] != '\n' && !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
          return fail(line);
      } else {
        while (i < text.size() && text[i] != ',' && text[i] != '\n' &&
               !(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n')) {
          if (text[i] == '"') return fail(line);
          cell += text[i++];
        }
      }
      record.cells.push_back(std::move(cell));
      if (i < text.size() && text[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    // At a line end or the end of the text.
    if (i < text.size()) {
      i += text[i] == '\r' ? 2 : 1;
      ++line;
    }
    table.records.push_back(std::move(record));
  }
  // Blank lines at the end, which editors and spreadsheets leave, are no
  // records.
  while (!table.records.empty() && table.records.back().cells.size() == 1 && table.records.back().cells[0].empty())
    table.records.pop_back();
  return table;
}

}  // namespace job
