// Simulator names as the command line and the window open them: a first
// field shaped like a chip's name that no chip has is a mistyped chip,
// refused before the simulator is asked and without making a file; every
// other name opens as before. The names are relative, opened in a folder of
// the test's own, so that any file a name makes shows there.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <system_error>

#include "ports/ports.h"
#include "sim/bridge.h"
#include "tests/support/temp_dir.h"

namespace ports {
namespace {

namespace fs = std::filesystem;
using serial::OpenError;

class SimulatorNames : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = fs::current_path();
    fs::current_path(dir_);
  }
  void TearDown() override {
    fs::current_path(previous_);
    sim::ResetSimulators();
  }
  // The files in the folder and their sizes.
  std::map<std::string, std::uintmax_t> Files() const {
    std::map<std::string, std::uintmax_t> files;
    for (const auto& entry : fs::directory_iterator(dir_))
      files[entry.path().filename().string()] = entry.is_regular_file() ? entry.file_size() : 0;
    return files;
  }

  support::TempDir tmp_{"eep25-simnames-"};
  fs::path dir_ = tmp_.path();
  fs::path previous_;
};

TEST_F(SimulatorNames, AMistypedChipIsRefusedAndMakesNoFile) {
  struct Case {
    const char* name;
    NameProblem problem;
    std::string field;                           // the field taken for a chip, for UnknownChip
    std::map<std::string, std::uintmax_t> made;  // the files in the folder afterwards
  };
  const Case cases[] = {
      {"sim:25x64:chip.bin", NameProblem::UnknownChip, "25x64", {}},
      {"sim:25x999", NameProblem::UnknownChip, "25x999", {}},
      {"sim:25X0", NameProblem::UnknownChip, "25X0", {}},
      {"sim:25x999?latency=16", NameProblem::UnknownChip, "25x999", {}},
      // A maker's number one edit away is a mistyped chip too; the number
      // itself is its chip, at the chip's size.
      {"sim:25LC64", NameProblem::UnknownChip, "25LC64", {}},
      {"sim:25lc460:x.bin", NameProblem::UnknownChip, "25lc460", {}},
      {"sim:25LC640:x.bin", NameProblem::None, "", {{"x.bin", 8192}}},
      {"sim:CAT25640", NameProblem::None, "", {}},
      {"sim:./25LC64", NameProblem::None, "", {{"25LC64", 256}}},
      // The chip in any case, as --chip takes it.
      {"sim:25X640:x.bin", NameProblem::None, "", {{"x.bin", 8192}}},
      {"sim:25x640", NameProblem::None, "", {}},
      {"sim:chip.bin", NameProblem::None, "", {{"chip.bin", 256}}},
      // A file whose name looks like a chip's is reached as a path.
      {"sim:./25x64", NameProblem::None, "", {{"25x64", 256}}},
      // Not shaped like a chip's name: plain files.
      {"sim:25x640.bin", NameProblem::None, "", {{"25x640.bin", 256}}},
      {"sim:25x", NameProblem::None, "", {{"25x", 256}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& [file, size] : Files()) fs::remove(dir_ / file);
    EXPECT_EQ(CheckPortName(c.name), c.problem);
    OpenError why;
    auto port = OpenSerialPort(c.name, &why);
    if (c.problem == NameProblem::None) {
      EXPECT_NE(port, nullptr) << why.message;
    } else {
      EXPECT_EQ(port, nullptr);
      EXPECT_EQ(why.kind, OpenError::Kind::BadName);
      EXPECT_EQ(why.device, c.name);
      EXPECT_EQ(UnknownChipOf(c.name).field, c.field);
      EXPECT_EQ(why.backend, Backend::Simulator);
      EXPECT_EQ(why.cause.what, serial::OpenCause::What::UnknownChip);
      EXPECT_EQ(why.cause.item, c.field);
      EXPECT_EQ(why.cause.known, UnknownChipOf(c.name).known);
    }
    port.reset();
    EXPECT_EQ(Files(), c.made);
  }
}

TEST_F(SimulatorNames, AMistypedChipMappedToACOMPortIsRefusedToo) {
  // The window opens "\\.\COMn" and the mapping gives the name.
#ifdef _WIN32
  _putenv_s("EEP25_COM5", "sim:25x64:chip.bin");
#else
  ::setenv("EEP25_COM5", "sim:25x64:chip.bin", 1);
#endif
  OpenError why;
  EXPECT_EQ(OpenSerialPort("\\\\.\\COM5", &why), nullptr);
#ifdef _WIN32
  _putenv_s("EEP25_COM5", "");
#else
  ::unsetenv("EEP25_COM5");
#endif
  EXPECT_EQ(why.kind, OpenError::Kind::BadName);
  EXPECT_EQ(why.device, "sim:25x64:chip.bin");
  EXPECT_TRUE(Files().empty());
}

TEST(UnknownChipOf, ListsEveryChipASimulatorCanHoldSmallestFirst) {
  const UnknownChip unknown = UnknownChipOf("sim:25x999:chip.bin");
  EXPECT_EQ(unknown.field, "25x999");
  ASSERT_EQ(unknown.known.size(), 11u);
  EXPECT_EQ(unknown.known.front(), "25x010");
  EXPECT_EQ(unknown.known[6], "25x640");
  EXPECT_EQ(unknown.known.back(), "25x1024");
}

}  // namespace
}  // namespace ports
