// The list files' CSV: quoting, line ends, and the faults that are told
// with their line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job/csv.h"

namespace {

using Cells = std::vector<std::vector<std::string>>;

Cells CellsOf(const job::CsvTable& table) {
  Cells cells;
  for (const auto& record : table.records) cells.push_back(record.cells);
  return cells;
}

TEST(Csv, ReadsRecordsAsRfc4180HasThem) {
  struct Case {
    const char* name;
    std::string text;
    Cells cells;
  };
  const Case cases[] = {
      {"CR LF", "mac,cal\r\n00:11,1\r\n22:33,2\r\n", {{"mac", "cal"}, {"00:11", "1"}, {"22:33", "2"}}},
      {"LF, no final line end", "a,b\n1,2", {{"a", "b"}, {"1", "2"}}},
      {"quoted comma and quote", "a,b\n\"x, \"\"y\"\"\",2\n", {{"a", "b"}, {"x, \"y\"", "2"}}},
      {"line end inside quotes", "a\n\"one\r\ntwo\"\n", {{"a"}, {"one\r\ntwo"}}},
      {"empty cells", "a,b,c\n,,\n", {{"a", "b", "c"}, {"", "", ""}}},
      {"byte-order mark", "\xEF\xBB\xBFmac\n01\n", {{"mac"}, {"01"}}},
      {"blank lines at the end", "a\n1\n\n\r\n", {{"a"}, {"1"}}},
      {"blank line inside", "a\n1\n\n2\n", {{"a"}, {"1"}, {""}, {"2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int line = 0;
    const auto table = job::ParseCsv(c.text, &line);
    ASSERT_TRUE(table.has_value()) << "line " << line;
    EXPECT_EQ(CellsOf(*table), c.cells);
  }
}

TEST(Csv, RecordsKnowTheLineTheyStartOn) {
  const auto table = job::ParseCsv("a\n\"x\ny\"\nz\n", nullptr);
  ASSERT_TRUE(table.has_value());
  ASSERT_EQ(table->records.size(), 3u);
  EXPECT_EQ(table->records[0].line, 1);
  EXPECT_EQ(table->records[1].line, 2);
  EXPECT_EQ(table->records[2].line, 4);
}

TEST(Csv, RefusesStrayQuotesWithTheirLine) {
  struct Case {
    const char* name;
    std::string text;
    int line;
  };
  const Case cases[] = {
      {"quote inside an unquoted cell", "a\nx\"y\n", 2},
      {"text after the closing quote", "a\nok\n\"x\"y\n", 3},
      {"a quoted cell that never ends", "a\nok\n\"x\ny\n", 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int line = 0;
    EXPECT_FALSE(job::ParseCsv(c.text, &line).has_value());
    EXPECT_EQ(line, c.line);
  }
}

}  // namespace
