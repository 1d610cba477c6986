// SaveHexFile and LoadHexFile on the image size and on 1 MiB of random data.
// Files live in the system's temporary folder; a save includes its flush to
// the disk and the rename over the previous file.
#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "image/hex_file.h"
#include "image/image.h"

namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> RandomBytes(int len) {
  std::mt19937 random(1);
  std::vector<std::uint8_t> b(static_cast<std::size_t>(len));
  for (auto& v : b) v = static_cast<std::uint8_t>(random());
  return b;
}

class Scratch {
 public:
  Scratch() {
    dir_ = fs::temp_directory_path() /
           ("eep25-bench-" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    fs::create_directories(dir_);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  fs::path File(const char* name) const { return dir_ / name; }

 private:
  fs::path dir_;
};

void BM_SaveHexFile(benchmark::State& state) {
  const int len = static_cast<int>(state.range(0));
  const auto image = RandomBytes(len);
  Scratch scratch;
  const auto file = scratch.File("save.hex");
  for (auto _ : state) {
    if (SaveHexFile(file, image.data(), len) != 1) state.SkipWithError("save failed");
  }
  state.SetBytesProcessed(state.iterations() * len);
}

void BM_LoadHexFile(benchmark::State& state) {
  const int len = static_cast<int>(state.range(0));
  const auto image = RandomBytes(len);
  Scratch scratch;
  const auto file = scratch.File("load.hex");
  if (SaveHexFile(file, image.data(), len) != 1) {
    state.SkipWithError("cannot write the input file");
    return;
  }
  std::vector<std::uint8_t> buffer(static_cast<std::size_t>(len), ErasedByte);
  for (auto _ : state) {
    if (LoadHexFile(file, buffer.data(), len) != 1) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(buffer.data());
  }
  if (buffer != image) state.SkipWithError("loaded bytes differ");
  state.SetBytesProcessed(state.iterations() * len);
}

}  // namespace

BENCHMARK(BM_SaveHexFile)->Arg(ImageSize)->Arg(MaxHexSaveLength)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadHexFile)->Arg(ImageSize)->Arg(MaxHexSaveLength)->Unit(benchmark::kMicrosecond);
