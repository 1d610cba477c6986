// Converts between a binary file and an Intel HEX file with SaveHexFile and
// LoadHexFile, as a whole process, so that it can be timed against other
// tools (bench/compare_objcopy.sh).
//   hex_convert to-hex IN.bin OUT.hex
//   hex_convert to-bin IN.hex OUT.bin LENGTH
// to-bin loads into LENGTH bytes cleared to 0xFF and writes them all.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <vector>

#include "image/hex_file.h"
#include "image/image.h"

namespace {

int Usage() {
  std::fprintf(stderr, "usage: hex_convert to-hex IN.bin OUT.hex | to-bin IN.hex OUT.bin LENGTH\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 4 && std::strcmp(argv[1], "to-hex") == 0) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(MaxHexSaveLength) + 1);
    std::FILE* in = std::fopen(argv[2], "rb");
    if (!in) {
      std::fprintf(stderr, "hex_convert: cannot read %s\n", argv[2]);
      return 1;
    }
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), in));
    std::fclose(in);
    if (bytes.size() > static_cast<std::size_t>(MaxHexSaveLength)) {
      std::fprintf(stderr, "hex_convert: %s is longer than 1 MiB\n", argv[2]);
      return 1;
    }
    if (SaveHexFile(argv[3], bytes.data(), static_cast<int>(bytes.size())) != 1) {
      std::fprintf(stderr, "hex_convert: cannot save %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  if (argc >= 5 && std::strcmp(argv[1], "to-bin") == 0) {
    const long len = std::strtol(argv[4], nullptr, 0);
    if (len < 0 || len > MaxHexSaveLength) return Usage();
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(len), ErasedByte);
    if (LoadHexFile(argv[2], bytes.data(), static_cast<int>(len)) != 1) {
      std::fprintf(stderr, "hex_convert: cannot load %s\n", argv[2]);
      return 1;
    }
    std::FILE* out = std::fopen(argv[3], "wb");
    if (!out || std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size() || std::fclose(out) != 0) {
      std::fprintf(stderr, "hex_convert: cannot write %s\n", argv[3]);
      return 1;
    }
    return 0;
  }
  return Usage();
}
