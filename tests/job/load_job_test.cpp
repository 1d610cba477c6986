// LoadJob: the example job read whole, and every refusal of job check
// with its cause, field, key and line, one table.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "job/job.h"
#include "job/sha256.h"
#include "tests/job/job_files.h"
#include "tests/support/file_bytes.h"

namespace {

using Cause = job::Problem::Cause;
using jobtest::Replaced;
using jobtest::WriteText;

using support::FileBytes;

TEST(LoadJob, ReadsTheExampleWhole) {
  support::TempDir dir("eep25-job-");
  const auto file = jobtest::WriteExample(dir);
  const job::LoadResult loaded = job::LoadJob(file);
  ASSERT_TRUE(loaded.job.has_value()) << static_cast<int>(loaded.problem.cause) << " " << loaded.problem.key;
  EXPECT_EQ(loaded.problem.cause, Cause::None);
  const job::Job& j = *loaded.job;
  EXPECT_EQ(j.name, "sensor-rev-b");
  EXPECT_EQ(j.chipName, "25AA02E48");
  ASSERT_NE(j.chipType, nullptr);
  EXPECT_EQ(j.chipType->name, "25x020");
  EXPECT_EQ(j.page, 16);
  ASSERT_TRUE(j.permanent.has_value());
  EXPECT_EQ(*j.permanent, (job::AddressRange{0xC0, 0xFF}));
  EXPECT_EQ(j.sha256, job::Sha256Hex(FileBytes(file)));
  EXPECT_EQ(j.image, dir / "config.hex");
  EXPECT_EQ(j.imageSha256, job::Sha256Hex(FileBytes(dir / "config.hex")));
  ASSERT_EQ(j.imageBytes.size(), 256u);
  EXPECT_EQ(j.imageBytes[0], 0x01);
  EXPECT_EQ(j.imageBytes[3], 0x04);
  EXPECT_EQ(j.imageBytes[4], 0xFF);  // named by no record: erased
  EXPECT_TRUE(j.verify);
  EXPECT_EQ(j.protect, job::Protect::None);
  EXPECT_TRUE(j.burnOnFailure);
  EXPECT_EQ(j.store, "sqlite:");

  ASSERT_EQ(j.fields.size(), 4u);
  const job::Field& serial = j.fields[0];
  EXPECT_EQ(serial.name, "serial");
  EXPECT_EQ(serial.kind, job::FieldKind::Counter);
  EXPECT_EQ(serial.format, job::FieldFormat::U32le);
  EXPECT_EQ(serial.address, 0x10);
  EXPECT_EQ(serial.size, 4);
  EXPECT_EQ(serial.counter.start, 1000u);
  EXPECT_EQ(serial.counter.step, 1u);
  EXPECT_EQ(serial.counter.last, 999999u);
  EXPECT_EQ(serial.line, 10);
  const job::Field& calibration = j.fields[1];
  EXPECT_EQ(calibration.kind, job::FieldKind::List);
  EXPECT_EQ(calibration.list.file, dir / "calibration.csv");
  EXPECT_EQ(calibration.list.column, "cal");
  EXPECT_EQ(calibration.list.rows,
            (std::vector<std::string>{"00:11:22:33:44:55:66:77", "88-99-AA-BB-CC-DD-EE-FF", "0102030405060708"}));
  const job::Field& crc = j.fields[2];
  EXPECT_EQ(crc.kind, job::FieldKind::Checksum);
  EXPECT_EQ(crc.format, job::FieldFormat::Crc16Ccitt);
  EXPECT_TRUE(crc.bigEndian);
  EXPECT_EQ(crc.rangeFirst, 0);
  EXPECT_EQ(crc.rangeLast, 0xBD);
  const job::Field& eui = j.fields[3];
  EXPECT_EQ(eui.kind, job::FieldKind::FromChip);
  EXPECT_EQ(eui.format, job::FieldFormat::Raw);
  EXPECT_EQ(eui.address, 0xFA);
  EXPECT_EQ(eui.size, 6);
}

TEST(LoadJob, DefaultsAndTheOtherSpellings) {
  support::TempDir dir("eep25-job-");
  WriteText(dir / "image.BIN", std::string(1024, '\x5A'));
  const std::string text =
      "[job]\n"
      "name = \"defaults\"\n"
      "chip = \"25lc080a\"\n"
      "image = \"image.BIN\"\n"
      "on_failure = \"reuse\"\n"
      "protect = \"upper-half\"\n"
      "[[field]]\n"
      "name = \"n\"\n"
      "address = 0\n"
      "size = 2\n"
      "format = \"bcd\"\n"
      "[field.counter]\n"
      "start = 1\n"
      "last = 9999\n"
      "[[field]]\n"
      "name = \"crc\"\n"
      "address = 1020\n"
      "size = 4\n"
      "format = \"crc32\"\n"
      "endian = \"big\"\n"
      "range = [0, 1019]\n";
  WriteText(dir / "job.toml", text);
  const job::LoadResult loaded = job::LoadJob(dir / "job.toml");
  ASSERT_TRUE(loaded.job.has_value()) << static_cast<int>(loaded.problem.cause) << " " << loaded.problem.key;
  const job::Job& j = *loaded.job;
  EXPECT_EQ(j.chipType->size, 1024);
  EXPECT_EQ(j.page, j.chipType->page);  // another maker's part: the family's page
  EXPECT_FALSE(j.permanent.has_value());
  EXPECT_EQ(j.imageBytes, std::vector<std::uint8_t>(1024, 0x5A));
  EXPECT_TRUE(j.verify);
  EXPECT_FALSE(j.burnOnFailure);
  EXPECT_EQ(j.protect, job::Protect::UpperHalf);
  EXPECT_EQ(j.store, "");
  ASSERT_EQ(j.fields.size(), 2u);
  EXPECT_EQ(j.fields[0].counter.step, 1u);
  EXPECT_TRUE(j.fields[1].bigEndian);
  EXPECT_EQ(j.fields[1].format, job::FieldFormat::Crc32);
}

struct Refusal {
  const char* name;
  std::string from, to;  // the change to the example job (from empty: `to` goes in front)
  Cause cause;
  const char* field;
  const char* key;
  int line;              // in the job file, or in `file` when given; 0: none
  const char* file = nullptr;  // the file the line is in, when not job.toml
  const char* detail = nullptr;
};

// Extra files the cases name, written beside the example.
void WriteCaseFiles(const support::TempDir& dir) {
  WriteText(dir / "words.hex", "this is no HEX file\n");
  WriteText(dir / "past.hex", ":02010000AABB98\n:00000001FF\n");
  WriteText(dir / "stray.hex", ":0400000001020304F2\n \xEF\xBB\xBF:0100100011DE\n:00000001FF\n");
  WriteText(dir / "short.bin", std::string(100, '\0'));
  WriteText(dir / "quote.csv", "cal\n0011223344556677\n00\"11\n");
  WriteText(dir / "nocol.csv", "calibration\n0011223344556677\n");
  WriteText(dir / "shortrow.csv", "station,cal\nA,0011223344556677\nB\n");
  WriteText(dir / "header.csv", "cal\r\n");
  WriteText(dir / "badcell.csv", "cal\n0011223344556677\n00112233445566\n");
  WriteText(dir / "dup.csv", "cal\n0011223344556677\n8899AABBCCDDEEFF\n00:11:22:33:44:55:66:77\n");
}

TEST(LoadJob, RefusesWithTheCauseAndWhere) {
  const std::string zeros(64, '0');
  const std::string laterChecksum =
      "\n[[field]]\nname = \"sum\"\naddress = 0x0030\nsize = 1\nformat = \"sum8\"\nrange = [0x0000, 0x000F]\n";
  const Refusal cases[] = {
      // The file and its keys.
      {"not TOML", "verify = true", "verify = tru", Cause::Syntax, "", "", 5},
      {"unknown key at the top", "", "title = 1\n", Cause::UnknownKey, "", "title", 1},
      {"unknown key in [job]", "verify = true", "verfy = true", Cause::UnknownKey, "", "verfy", 5},
      {"unknown key in a field", "size = 4\n", "size = 4\nendianness = \"big\"\n", Cause::UnknownKey, "serial",
       "endianness", 14},
      {"unknown key in a counter", "step = 1", "stpe = 1", Cause::UnknownKey, "serial", "counter.stpe", 15},
      {"unknown key in a list", "column = \"cal\"", "colum = \"cal\"", Cause::UnknownKey, "calibration",
       "list.colum", 22},
      {"no [job] table", "[job]\n", "[jobs]\n", Cause::UnknownKey, "", "jobs", 1},
      {"wrong type: verify", "verify = true", "verify = \"yes\"", Cause::WrongType, "", "verify", 5},
      {"wrong type: address", "address = 0x0010", "address = \"0x10\"", Cause::WrongType, "serial", "address", 12},
      {"wrong type: range", "range = [0x0000, 0x00BD]", "range = [0]", Cause::WrongType, "crc", "range", 29},
      {"wrong type: counter", "counter = { start = 1000, step = 1, last = 999999 }", "counter = 1000",
       Cause::WrongType, "serial", "counter", 15},
      {"missing key: chip", "chip = \"25AA02E48\"\n", "", Cause::MissingKey, "", "chip", 1},
      {"missing key: size", "size = 4\n", "", Cause::MissingKey, "serial", "size", 10},
      {"missing key: counter.last", ", last = 999999", "", Cause::MissingKey, "serial", "counter.last", 15},
      {"missing key: format", "format = \"u32le\"\n", "", Cause::MissingKey, "serial", "format", 10},
      {"bad value: protect", "\"none\"", "\"upper-third\"", Cause::BadValue, "", "protect", 6},
      {"bad value: on_failure", "\"burn\"", "\"keep\"", Cause::BadValue, "", "on_failure", 7},
      {"bad value: format", "\"u32le\"", "\"u32\"", Cause::BadValue, "serial", "format", 14},
      {"bad value: empty name", "name = \"sensor-rev-b\"", "name = \"\"", Cause::BadValue, "", "name", 2},
      {"bad value: image_sha256", "verify = true", "image_sha256 = \"abc\"", Cause::BadValue, "", "image_sha256", 5},
      {"bad value: endian", "range = [0x0000, 0x00BD]", "range = [0x0000, 0x00BD]\nendian = \"middle\"",
       Cause::BadValue, "crc", "endian", 30},
      {"bad value: negative start", "start = 1000", "start = -1", Cause::BadValue, "serial", "counter.start", 15},
      {"two fields of one name", "name = \"crc\"", "name = \"serial\"", Cause::DuplicateField, "serial", "name", 24},
      {"unknown chip", "\"25AA02E48\"", "\"93LC46\"", Cause::UnknownChip, "", "chip", 3},
      // A field's kind and place.
      {"no kind", "from_chip = true", "from_chip = false", Cause::NoKind, "eui48", "", 31},
      {"two kinds", "range = [0x0000, 0x00BD]", "range = [0x0000, 0x00BD]\nfrom_chip = true", Cause::TwoKinds,
       "crc", "from_chip", 30},
      {"format on from_chip", "from_chip = true", "from_chip = true\nformat = \"bytes\"", Cause::KeyNotForKind,
       "eui48", "format", 36},
      {"endian on a counter", "size = 4\n", "size = 4\nendian = \"big\"\n", Cause::KeyNotForKind, "serial", "endian",
       14},
      {"a checksum's format on a counter", "\"u32le\"", "\"crc32\"", Cause::FormatNotForKind, "serial", "format", 14},
      {"bytes on a counter", "\"u32le\"", "\"bytes\"", Cause::FormatNotForKind, "serial", "format", 14},
      {"a number's format on a checksum", "\"crc16-ccitt\"", "\"u16be\"", Cause::FormatNotForKind, "crc", "format",
       28},
      {"size 0", "size = 8", "size = 0", Cause::BadSize, "calibration", "size", 20},
      {"size not the format's width", "size = 4", "size = 3", Cause::SizeNotFormatWidth, "serial", "size", 13},
      {"a checksum of another size", "size = 2", "size = 4", Cause::SizeNotFormatWidth, "crc", "size", 27},
      {"past the chip", "address = 0x0020", "address = 0x00FC", Cause::OutsideChip, "calibration", "address", 19},
      {"a negative address", "address = 0x0020", "address = -1", Cause::OutsideChip, "calibration", "address", 19},
      {"in the permanent block", "address = 0x0020", "address = 0x00C0", Cause::InPermanentBlock, "calibration",
       "address", 19},
      {"overlapping fields", "address = 0x0020", "address = 0x0012", Cause::Overlap, "calibration", "address", 17,
       nullptr, "serial"},
      {"a chip's field over a written one", "address = 0x00FA", "address = 0x00BA", Cause::Overlap, "eui48",
       "address", 31, nullptr, "crc"},
      // Values.
      {"last past u32", "last = 999999", "last = 4294967296", Cause::ValueTooLarge, "serial", "counter.last", 15},
      {"last past ascii-dec's digits", "\"u32le\"", "\"ascii-dec\"", Cause::ValueTooLarge, "serial", "counter.last",
       15},
      {"start past last", "start = 1000", "start = 1000000", Cause::CounterStartPastLast, "serial", "counter.start",
       15},
      {"step 0", "step = 1", "step = 0", Cause::CounterStepZero, "serial", "counter.step", 15},
      {"range backwards", "[0x0000, 0x00BD]", "[0x00BD, 0x0000]", Cause::RangeBad, "crc", "range", 29},
      {"range past the chip", "[0x0000, 0x00BD]", "[0x0000, 0x0100]", Cause::RangeBad, "crc", "range", 29},
      {"range over the checksum itself", "[0x0000, 0x00BD]", "[0x0000, 0x00BE]", Cause::RangeCoversItself, "crc",
       "range", 29},
      {"range over a later checksum", "from_chip = true\n", "from_chip = true\n" + laterChecksum,
       Cause::RangeCoversLaterChecksum, "crc", "range", 24, nullptr, "sum"},
      // The image.
      {"image missing", "\"config.hex\"", "\"nothing.hex\"", Cause::ImageUnreadable, "", "image", 0, "nothing.hex"},
      {"image with no record", "\"config.hex\"", "\"words.hex\"", Cause::ImageNoRecords, "", "image", 0,
       "words.hex"},
      {"image past the chip", "\"config.hex\"", "\"past.hex\"", Cause::ImagePastChip, "", "image", 0, "past.hex"},
      {"image with skipped lines", "\"config.hex\"", "\"stray.hex\"", Cause::ImageSkippedLines, "", "image", 0,
       "stray.hex"},
      {"binary image of another size", "\"config.hex\"", "\"short.bin\"", Cause::ImageUnreadable, "", "image", 0,
       "short.bin"},
      {"image changed", "verify = true", "image_sha256 = \"" + zeros + "\"", Cause::ImageMismatch, "",
       "image_sha256", 5},
      // The list.
      {"list missing", "\"calibration.csv\"", "\"none.csv\"", Cause::ListUnreadable, "calibration", "list.file", 0,
       "none.csv"},
      {"list not CSV", "\"calibration.csv\"", "\"quote.csv\"", Cause::ListSyntax, "calibration", "list.file", 3,
       "quote.csv"},
      {"list without the column", "\"calibration.csv\"", "\"nocol.csv\"", Cause::ListMissingColumn, "calibration",
       "list.column", 1, "nocol.csv", "cal"},
      {"list row without the cell", "\"calibration.csv\"", "\"shortrow.csv\"", Cause::ListShortRow, "calibration",
       "list.column", 3, "shortrow.csv"},
      {"list exhausted", "\"calibration.csv\"", "\"header.csv\"", Cause::ListEmpty, "calibration", "list.column", 0,
       "header.csv"},
      {"list cell that does not fit", "\"calibration.csv\"", "\"badcell.csv\"", Cause::ListBadCell, "calibration",
       "list.column", 3, "badcell.csv", "00112233445566"},
      {"list with one value twice", "\"calibration.csv\"", "\"dup.csv\"", Cause::ListDuplicate, "calibration",
       "list.column", 4, "dup.csv", "00:11:22:33:44:55:66:77"},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    support::TempDir dir("eep25-job-");
    WriteCaseFiles(dir);
    const auto file = jobtest::WriteExample(dir, Replaced(jobtest::kExampleJob, c.from, c.to));
    const job::LoadResult loaded = job::LoadJob(file);
    EXPECT_FALSE(loaded.job.has_value());
    const job::Problem& p = loaded.problem;
    EXPECT_EQ(p.cause, c.cause) << "got " << static_cast<int>(p.cause) << " (" << p.field << " " << p.key << ")";
    EXPECT_EQ(p.field, c.field);
    EXPECT_EQ(p.key, c.key);
    EXPECT_EQ(p.line, c.line);
    EXPECT_EQ(p.file, c.file != nullptr ? dir / c.file : file);
    if (c.detail != nullptr) {
      EXPECT_EQ(p.detail, c.detail);
    }
  }
}

TEST(LoadJob, RefusalsTellWhatTheyMet) {
  support::TempDir dir("eep25-job-");
  WriteCaseFiles(dir);
  {
    const auto loaded = job::LoadJob(jobtest::WriteExample(dir, Replaced(jobtest::kExampleJob, "\"calibration.csv\"", "\"dup.csv\"")));
    EXPECT_EQ(loaded.problem.otherLine, 2);  // the value's first row
  }
  {
    const auto loaded = job::LoadJob(jobtest::WriteExample(dir, Replaced(jobtest::kExampleJob, "address = 0x0020", "address = 0x00C0")));
    EXPECT_EQ(loaded.problem.otherFirst, 0xC0);
    EXPECT_EQ(loaded.problem.otherLast, 0xFF);
  }
  {
    const std::string zeros(64, '0');
    const auto loaded = job::LoadJob(jobtest::WriteExample(dir, Replaced(jobtest::kExampleJob, "verify = true", "image_sha256 = \"" + zeros + "\"")));
    EXPECT_EQ(loaded.problem.detail, job::Sha256Hex(FileBytes(dir / "config.hex")));
  }
  {
    const auto loaded = job::LoadJob(jobtest::WriteExample(dir, Replaced(jobtest::kExampleJob, "\"config.hex\"", "\"short.bin\"")));
    EXPECT_TRUE(loaded.problem.imageIsBinary);
    EXPECT_EQ(loaded.problem.binary.cause, BinaryLoadReport::Cause::WrongSize);
    EXPECT_EQ(loaded.problem.binary.fileSize, 100);
  }
  const auto missing = job::LoadJob(dir / "no-such-job.toml");
  EXPECT_EQ(missing.problem.cause, Cause::CannotRead);
  EXPECT_FALSE(missing.problem.notRegularFile);
  const auto folder = job::LoadJob(dir.path());
  EXPECT_EQ(folder.problem.cause, Cause::CannotRead);
  EXPECT_TRUE(folder.problem.notRegularFile);
}

TEST(LoadJob, TheImageDigestMayBeGivenInEitherCase) {
  support::TempDir dir("eep25-job-");
  jobtest::WriteExample(dir);
  std::string digest = job::Sha256Hex(FileBytes(dir / "config.hex"));
  for (char& c : digest) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const auto loaded =
      job::LoadJob(jobtest::WriteExample(dir, Replaced(jobtest::kExampleJob, "verify = true", "image_sha256 = \"" + digest + "\"")));
  EXPECT_TRUE(loaded.job.has_value()) << static_cast<int>(loaded.problem.cause);
}

}  // namespace
