// The production job the tests, the benchmarks and the screenshot program
// run: a sensor board's 256-byte image (byte i is 7 i + 3) in config.bin,
// and a TOML job beside it with a serial counter, optionally a field from a
// list in a CSV file, optionally a CRC-16 over the rest and the chip's own
// EUI-48, in that order. SampleJob says what varies between them;
// WriteSampleJob writes the folder and returns its paths. SampleJobText
// gives the TOML alone, for a test that spoils it on purpose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace support {

struct SampleJob {
  std::string name = "sensor-rev-b";
  std::string chip = "25AA02E48";
  std::string file = "board.toml";  // the job file's name in its folder
  // More lines of [job], each ending in "\n": on_failure, image_sha256,
  // verify, or a misspelt key.
  std::string jobLines;
  std::string store;  // the job's store = "..."; "" leaves the default
  std::uint64_t serialStart = 1000;
  std::uint64_t serialLast = 999999;
  // The list field and its CSV file (a header line of the field's name,
  // then listRows, each row ending in "\n"); an empty listField has none.
  std::string listField = "batch";
  std::string listFile = "batch.csv";
  std::string listRows = "0101\n0102\n0103\n";
  bool crc = true;  // crc16-ccitt at 0xBE over 0x0000..0x00BD

  // The fields' names in the job's order, as a store's JobSpec lists them.
  std::vector<std::string> FieldNames() const {
    std::vector<std::string> names = {"serial"};
    if (!listField.empty()) names.push_back(listField);
    if (crc) names.push_back("crc");
    names.push_back("eui48");
    return names;
  }
};

struct SampleJobPaths {
  std::filesystem::path job;    // the TOML file
  std::filesystem::path image;  // config.bin
  std::filesystem::path list;   // the CSV file, empty without a list field
};

// The sensor board's image: byte i is 7 i + 3, modulo 256.
inline std::vector<std::uint8_t> SampleJobImage(std::size_t size = 256) {
  std::vector<std::uint8_t> image(size);
  for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 3);
  return image;
}

// The serial the job's counter put into a chip's bytes (u32le at 0x0010).
inline std::uint32_t SampleJobSerial(const std::vector<std::uint8_t>& chip) {
  return static_cast<std::uint32_t>(chip.at(0x10)) | static_cast<std::uint32_t>(chip.at(0x11)) << 8 |
         static_cast<std::uint32_t>(chip.at(0x12)) << 16 | static_cast<std::uint32_t>(chip.at(0x13)) << 24;
}

inline std::string SampleJobText(const SampleJob& job) {
  std::string text = "[job]\nname = \"" + job.name + "\"\nchip = \"" + job.chip + "\"\nimage = \"config.bin\"\n";
  if (!job.store.empty()) text += "store = \"" + job.store + "\"\n";
  text += job.jobLines;
  text += "\n[[field]]\nname = \"serial\"\naddress = 0x0010\nsize = 4\nformat = \"u32le\"\ncounter = { start = " +
          std::to_string(job.serialStart) + ", step = 1, last = " + std::to_string(job.serialLast) + " }\n";
  if (!job.listField.empty())
    text += "\n[[field]]\nname = \"" + job.listField +
            "\"\naddress = 0x0020\nsize = 4\nformat = \"ascii-dec\"\nlist = { file = \"" + job.listFile +
            "\", column = \"" + job.listField + "\" }\n";
  if (job.crc)
    text +=
        "\n[[field]]\nname = \"crc\"\naddress = 0x00BE\nsize = 2\nformat = \"crc16-ccitt\"\nrange = [0x0000, 0x00BD]\n";
  text += "\n[[field]]\nname = \"eui48\"\naddress = 0x00FA\nsize = 6\nfrom_chip = true\n";
  return text;
}

// Writes the image, the list and the job into `dir` (which must exist),
// replacing what was there.
inline SampleJobPaths WriteSampleJob(const std::filesystem::path& dir, const SampleJob& job = {}) {
  SampleJobPaths paths;
  paths.image = dir / "config.bin";
  const std::vector<std::uint8_t> image = SampleJobImage();
  std::ofstream(paths.image, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  if (!job.listField.empty()) {
    paths.list = dir / job.listFile;
    std::ofstream(paths.list, std::ios::binary | std::ios::trunc) << job.listField << '\n' << job.listRows;
  }
  paths.job = dir / job.file;
  std::ofstream(paths.job, std::ios::binary | std::ios::trunc) << SampleJobText(job);
  return paths;
}

}  // namespace support
