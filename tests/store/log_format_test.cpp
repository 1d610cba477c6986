// The log as CSV (RFC 4180) and JSON Lines.
#include "store/log_format.h"

#include <gtest/gtest.h>

namespace store {
namespace {

LogRow Row(const std::string& cal) {
  LogRow row;
  row.unit = 7;
  row.time = "2027-01-04T05:27:24.123Z";
  row.station = "line-2";
  row.port = "COM3";
  row.programmer = "bridge";
  row.chip = "25AA02E48";
  row.result = "failed";
  row.cause = "verify";
  row.durationMs = 812;
  row.imageSha256 = "ab";
  row.jobSha256 = "cd";
  row.values = {{"serial", "1000"}, {"cal", cal}};
  return row;
}

const std::vector<std::string> kFields = {"serial", "cal", "crc"};

TEST(LogFormat, CsvHasOneHeaderAndQuotesOnlyTheCellsThatNeedIt) {
  struct Case {
    std::string cell, written;
  };
  for (const Case& c : {Case{"0A1B", "0A1B"}, Case{"a,b", "\"a,b\""}, Case{"say \"hi\"", "\"say \"\"hi\"\"\""},
                        Case{"two\r\nlines", "\"two\r\nlines\""}, Case{"lf\n", "\"lf\n\""}, Case{"", ""},
                        Case{"日本語 ok", "日本語 ok"}}) {
    EXPECT_EQ(LogCsvLine(Row(c.cell), kFields),
              "7,2027-01-04T05:27:24.123Z,line-2,COM3,bridge,25AA02E48,failed,verify,812,ab,cd,1000," + c.written +
                  ",\r\n")
        << c.cell;
  }
  EXPECT_EQ(LogCsv({Row("x"), Row("y")}, kFields),
            "unit,time,station,port,programmer,chip,result,cause,duration_ms,image_sha256,job_sha256,serial,cal,crc\r\n" +
                LogCsvLine(Row("x"), kFields) + LogCsvLine(Row("y"), kFields));
  EXPECT_EQ(LogCsvHeader({"a,b"}).substr(LogCsvHeader({}).size() - 2), ",\"a,b\"\r\n");
}

TEST(LogFormat, JsonLinesEscapeWhatJsonMustAndKeepEveryLineValid) {
  struct Case {
    std::string cell, written;
  };
  for (const Case& c : {Case{"0A1B", "\"0A1B\""}, Case{"q\"b\\", "\"q\\\"b\\\\\""}, Case{"a\nb\tc\r", "\"a\\nb\\tc\\r\""},
                        Case{std::string("nul\0x", 5), "\"nul\\u0000x\""}, Case{"\x1f\x7f", "\"\\u001f\\u007f\""},
                        Case{"日本", "\"日本\""}, Case{"bad\xff\xc3", "\"bad\\ufffd\\ufffd\""},
                        Case{"\xe0\x80\x80", "\"\\ufffd\\ufffd\\ufffd\""},   // overlong
                        Case{"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""}}) {  // a surrogate
    EXPECT_EQ(LogJsonLine(Row(c.cell), kFields),
              "{\"unit\":7,\"time\":\"2027-01-04T05:27:24.123Z\",\"station\":\"line-2\",\"port\":\"COM3\","
              "\"programmer\":\"bridge\",\"chip\":\"25AA02E48\",\"result\":\"failed\",\"cause\":\"verify\","
              "\"duration_ms\":812,\"image_sha256\":\"ab\",\"job_sha256\":\"cd\","
              "\"values\":{\"serial\":\"1000\",\"cal\":" +
                  c.written + ",\"crc\":\"\"}}\n")
        << c.cell;
  }
  EXPECT_EQ(LogJsonl({Row("x"), Row("y")}, kFields), LogJsonLine(Row("x"), kFields) + LogJsonLine(Row("y"), kFields));
}

}  // namespace
}  // namespace store
