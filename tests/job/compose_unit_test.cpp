// ComposeUnit and PlanUnit on the example job: where each field lands,
// the chip's own bytes kept, the checksums computed over the finished
// image, and the values that cannot make a unit.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "job/field_format.h"
#include "job/job.h"
#include "tests/job/job_files.h"

namespace {

using Cause = job::Problem::Cause;
using Bytes = std::vector<std::uint8_t>;

job::Job LoadOrFail(const std::filesystem::path& file) {
  job::LoadResult loaded = job::LoadJob(file);
  EXPECT_TRUE(loaded.job.has_value()) << static_cast<int>(loaded.problem.cause) << " " << loaded.problem.field << " "
                                      << loaded.problem.key;
  return loaded.job.value_or(job::Job{});
}

// A 25AA02E48 as the factory leaves it: 0xFF, the EUI-48 at 0xFA, and a
// stray byte in the permanent block that the image must not override.
Bytes FactoryChip() {
  Bytes chip(256, 0xFF);
  const Bytes eui = {0x00, 0x04, 0xA3, 0x12, 0x34, 0x56};
  std::copy(eui.begin(), eui.end(), chip.begin() + 0xFA);
  chip[0xC5] = 0x42;
  return chip;
}

std::uint16_t Crc16Of(const Bytes& image, int first, int last) {
  return job::Crc16Ccitt(std::span<const std::uint8_t>(image).subspan(static_cast<std::size_t>(first),
                                                                      static_cast<std::size_t>(last - first + 1)));
}

TEST(ComposeUnit, PlacesEveryFieldAndTheChecksumLast) {
  support::TempDir dir("eep25-job-");
  const job::Job j = LoadOrFail(jobtest::WriteExample(dir));
  const Bytes chip = FactoryChip();
  job::UnitValues values;
  values.counters["serial"] = 0x12345;
  values.rows["calibration"] = 1;
  job::Problem problem;
  const auto unit = job::ComposeUnit(j, values, chip, &problem);
  ASSERT_TRUE(unit.has_value()) << static_cast<int>(problem.cause);
  const Bytes& image = unit->image;
  ASSERT_EQ(image.size(), 256u);

  EXPECT_EQ(Bytes(image.begin(), image.begin() + 4), (Bytes{1, 2, 3, 4}));  // the job's image
  EXPECT_EQ(Bytes(image.begin() + 0x10, image.begin() + 0x14), (Bytes{0x45, 0x23, 0x01, 0x00}));
  EXPECT_EQ(Bytes(image.begin() + 0x20, image.begin() + 0x28), (Bytes{0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}));
  // The permanent block is the chip's, the EUI-48 in it too.
  EXPECT_EQ(Bytes(image.begin() + 0xC0, image.end()), Bytes(chip.begin() + 0xC0, chip.end()));
  // The CRC over the finished bytes 0x00-0xBD, big-endian at 0xBE.
  const std::uint16_t crc = Crc16Of(image, 0, 0xBD);
  EXPECT_EQ(image[0xBE], crc >> 8);
  EXPECT_EQ(image[0xBF], crc & 0xFF);
  // Nothing else changed: the rest is the image's erased bytes.
  for (int a = 0x04; a < 0xBE; ++a) {
    if ((a >= 0x10 && a < 0x14) || (a >= 0x20 && a < 0x28)) continue;
    EXPECT_EQ(image[static_cast<std::size_t>(a)], 0xFF) << a;
  }

  ASSERT_EQ(unit->values.size(), 4u);
  EXPECT_EQ(unit->values[0].name, "serial");
  EXPECT_EQ(unit->values[0].text, "74565");
  EXPECT_EQ(unit->values[1].name, "calibration");
  EXPECT_EQ(unit->values[1].text, "88:99:AA:BB:CC:DD:EE:FF");
  EXPECT_EQ(unit->values[2].name, "crc");
  EXPECT_EQ(unit->values[2].text, job::ChecksumText(crc, 2));
  EXPECT_EQ(unit->values[3].name, "eui48");
  EXPECT_EQ(unit->values[3].text, "00:04:A3:12:34:56");
}

TEST(ComposeUnit, TheChecksumFollowsTheUnitsValues) {
  support::TempDir dir("eep25-job-");
  const job::Job j = LoadOrFail(jobtest::WriteExample(dir));
  const Bytes chip = FactoryChip();
  std::vector<std::string> crcs;
  for (std::uint64_t serial : {1000u, 1001u}) {
    job::UnitValues values{{{"serial", serial}}, {{"calibration", 0}}};
    const auto unit = job::ComposeUnit(j, values, chip, nullptr);
    ASSERT_TRUE(unit.has_value());
    crcs.push_back(unit->values[2].text);
  }
  EXPECT_NE(crcs[0], crcs[1]);
}

TEST(ComposeUnit, ChecksumsInFileOrderEachInItsByteOrder) {
  support::TempDir dir("eep25-job-");
  jobtest::WriteText(dir / "zero.bin", std::string(256, '\0'));
  const std::string text =
      "[job]\nname = \"sums\"\nchip = \"25x020\"\nimage = \"zero.bin\"\n"
      "[[field]]\nname = \"n\"\naddress = 0\nsize = 2\nformat = \"u16be\"\ncounter = { start = 0x3132, last = 0xFFFF }\n"
      "[[field]]\nname = \"s\"\naddress = 2\nsize = 1\nformat = \"sum8\"\nrange = [0, 1]\n"
      "[[field]]\nname = \"c32\"\naddress = 4\nsize = 4\nformat = \"crc32\"\nrange = [0, 2]\n"
      "[[field]]\nname = \"c32be\"\naddress = 8\nsize = 4\nformat = \"crc32\"\nrange = [0, 2]\nendian = \"big\"\n"
      "[[field]]\nname = \"c16le\"\naddress = 12\nsize = 2\nformat = \"crc16-ccitt\"\nrange = [0, 2]\nendian = \"little\"\n";
  jobtest::WriteText(dir / "job.toml", text);
  const job::Job j = LoadOrFail(dir / "job.toml");
  const auto unit = job::ComposeUnit(j, {{{"n", 0x3132}}, {}}, Bytes(256, 0xFF), nullptr);
  ASSERT_TRUE(unit.has_value());
  const Bytes& image = unit->image;
  // "12", then its sum 0x63 ('c'): the CRCs cover "12c", the sum included.
  EXPECT_EQ(image[2], 0x63);
  const Bytes covered = {0x31, 0x32, 0x63};
  const std::uint32_t crc32 = job::Crc32(covered);
  EXPECT_EQ(Bytes(image.begin() + 4, image.begin() + 8),
            (Bytes{std::uint8_t(crc32), std::uint8_t(crc32 >> 8), std::uint8_t(crc32 >> 16), std::uint8_t(crc32 >> 24)}));
  EXPECT_EQ(Bytes(image.begin() + 8, image.begin() + 12),
            (Bytes{std::uint8_t(crc32 >> 24), std::uint8_t(crc32 >> 16), std::uint8_t(crc32 >> 8), std::uint8_t(crc32)}));
  const std::uint16_t crc16 = job::Crc16Ccitt(covered);
  EXPECT_EQ(Bytes(image.begin() + 12, image.begin() + 14), (Bytes{std::uint8_t(crc16), std::uint8_t(crc16 >> 8)}));
  EXPECT_EQ(unit->values[1].text, "0x63");
  EXPECT_EQ(unit->values[2].text, job::ChecksumText(crc32, 4));
}

TEST(ComposeUnit, RefusesValuesThatMakeNoUnit) {
  support::TempDir dir("eep25-job-");
  const job::Job j = LoadOrFail(jobtest::WriteExample(dir));
  struct Case {
    const char* name;
    job::UnitValues values;
    std::size_t chipSize;
    Cause cause;
    const char* field;
  };
  const Case cases[] = {
      {"no serial", {{}, {{"calibration", 0}}}, 256, Cause::MissingValue, "serial"},
      {"no row", {{{"serial", 1000}}, {}}, 256, Cause::MissingValue, "calibration"},
      {"serial before start", {{{"serial", 999}}, {{"calibration", 0}}}, 256, Cause::CounterOutOfRange, "serial"},
      {"serial past last", {{{"serial", 1000000}}, {{"calibration", 0}}}, 256, Cause::CounterOutOfRange, "serial"},
      {"row past the list", {{{"serial", 1000}}, {{"calibration", 3}}}, 256, Cause::RowOutOfRange, "calibration"},
      {"a reading of another size", {{{"serial", 1000}}, {{"calibration", 0}}}, 128, Cause::ChipSizeMismatch, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    job::Problem problem;
    EXPECT_FALSE(job::ComposeUnit(j, c.values, Bytes(c.chipSize, 0xFF), &problem).has_value());
    EXPECT_EQ(problem.cause, c.cause);
    EXPECT_EQ(problem.field, c.field);
  }
}

TEST(ComposeUnit, ACounterValueOffItsStepIsRefused) {
  support::TempDir dir("eep25-job-");
  const job::Job j = LoadOrFail(
      jobtest::WriteExample(dir, jobtest::Replaced(jobtest::kExampleJob, "step = 1", "step = 10")));
  job::Problem problem;
  EXPECT_TRUE(job::ComposeUnit(j, {{{"serial", 1020}}, {{"calibration", 0}}}, FactoryChip(), &problem).has_value());
  EXPECT_FALSE(job::ComposeUnit(j, {{{"serial", 1025}}, {{"calibration", 0}}}, FactoryChip(), &problem).has_value());
  EXPECT_EQ(problem.cause, Cause::CounterOutOfRange);
}

TEST(PlanUnit, TellsWhatIsKnownBeforeTheChipIsRead) {
  support::TempDir dir("eep25-job-");
  const job::Job j = LoadOrFail(jobtest::WriteExample(dir));
  const job::UnitValues first = job::FirstUnitValues(j);
  EXPECT_EQ(first.counters.at("serial"), 1000u);
  EXPECT_EQ(first.rows.at("calibration"), 0u);

  job::Problem problem;
  const auto plan = job::PlanUnit(j, first, &problem);
  ASSERT_TRUE(plan.has_value());
  ASSERT_EQ(plan->size(), 4u);
  EXPECT_EQ((*plan)[0].first, 0x10);
  EXPECT_EQ((*plan)[0].last, 0x13);
  EXPECT_EQ((*plan)[0].text, "1000");
  EXPECT_EQ((*plan)[1].text, "00:11:22:33:44:55:66:77");
  EXPECT_FALSE((*plan)[3].text.has_value());  // the EUI-48: only the chip tells
  // The CRC covers none of the chip's bytes, so it is known already, and
  // it is what the unit gets.
  const auto unit = job::ComposeUnit(j, first, FactoryChip(), nullptr);
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ((*plan)[2].text, unit->values[2].text);
}

TEST(PlanUnit, AChecksumOverTheChipsBytesWaitsForTheChip) {
  support::TempDir dir("eep25-job-");
  // A CRC at 0x00 over 0x02-0xFF: the EUI-48 and the permanent block in it.
  const std::string text = jobtest::Replaced(
      jobtest::Replaced(jobtest::kExampleJob, "address = 0x00BE", "address = 0x0000"), "[0x0000, 0x00BD]",
      "[0x0002, 0x00FF]");
  const job::Job j = LoadOrFail(jobtest::WriteExample(dir, text));
  const auto plan = job::PlanUnit(j, job::FirstUnitValues(j), nullptr);
  ASSERT_TRUE(plan.has_value());
  EXPECT_FALSE((*plan)[2].text.has_value());
  const Bytes chip = FactoryChip();
  const auto unit = job::ComposeUnit(j, job::FirstUnitValues(j), chip, nullptr);
  ASSERT_TRUE(unit.has_value());
  EXPECT_EQ(unit->values[2].text, job::ChecksumText(Crc16Of(unit->image, 2, 0xFF), 2));
}

}  // namespace
