// The small job files of the job tests: the job of the README's example
// (a 25AA02E48 board: a serial counter, a calibration list, a CRC, the
// factory's EUI-48) with its image and list, written into a fresh folder.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace jobtest {

// Line numbers matter to the tests: keep them.
inline constexpr char kExampleJob[] =
    "[job]\n"                                                   // 1
    "name = \"sensor-rev-b\"\n"                                 // 2
    "chip = \"25AA02E48\"\n"                                    // 3
    "image = \"config.hex\"\n"                                  // 4
    "verify = true\n"                                           // 5
    "protect = \"none\"\n"                                      // 6
    "on_failure = \"burn\"\n"                                   // 7
    "store = \"sqlite:\"\n"                                     // 8
    "\n"                                                        // 9
    "[[field]]\n"                                               // 10
    "name = \"serial\"\n"                                       // 11
    "address = 0x0010\n"                                        // 12
    "size = 4\n"                                                // 13
    "format = \"u32le\"\n"                                      // 14
    "counter = { start = 1000, step = 1, last = 999999 }\n"     // 15
    "\n"                                                        // 16
    "[[field]]\n"                                               // 17
    "name = \"calibration\"\n"                                  // 18
    "address = 0x0020\n"                                        // 19
    "size = 8\n"                                                // 20
    "format = \"bytes\"\n"                                      // 21
    "list = { file = \"calibration.csv\", column = \"cal\" }\n" // 22
    "\n"                                                        // 23
    "[[field]]\n"                                               // 24
    "name = \"crc\"\n"                                          // 25
    "address = 0x00BE\n"                                        // 26
    "size = 2\n"                                                // 27
    "format = \"crc16-ccitt\"\n"                                // 28
    "range = [0x0000, 0x00BD]\n"                                // 29
    "\n"                                                        // 30
    "[[field]]\n"                                               // 31
    "name = \"eui48\"\n"                                        // 32
    "address = 0x00FA\n"                                        // 33
    "size = 6\n"                                                // 34
    "from_chip = true\n";                                       // 35

// Four bytes 01 02 03 04 at 0x0000, and the end.
inline constexpr char kExampleHex[] = ":0400000001020304F2\r\n:00000001FF\r\n";

inline constexpr char kExampleList[] =
    "station,cal\r\n"
    "A,00:11:22:33:44:55:66:77\r\n"
    "A,\"88-99-AA-BB-CC-DD-EE-FF\"\r\n"
    "B,0102030405060708\r\n";

inline void WriteText(const std::filesystem::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary);
  out << text;
}

// `text` with its first `from` replaced by `to` (the whole of it when
// `from` is empty: `to` is then put in front).
inline std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  if (from.empty()) return to + text;
  const auto at = text.find(from);
  if (at == std::string::npos) {
    ADD_FAILURE() << "the job has no " << from;
    return text;
  }
  return text.replace(at, from.size(), to);
}

// The example's image and list in `dir`, and `job` as job.toml; its path.
inline std::filesystem::path WriteExample(const support::TempDir& dir, const std::string& job = kExampleJob) {
  WriteText(dir / "config.hex", kExampleHex);
  WriteText(dir / "calibration.csv", kExampleList);
  WriteText(dir / "job.toml", job);
  return dir / "job.toml";
}

}  // namespace jobtest
