// The simulated chips of the whole family: size and address width, the
// 512-byte chip's address bit in the instruction, page size and wrap, block
// protection ranges, chips named in the port and their files, the flaky
// bridge and the adapter's latency.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "chips/instructions.h"
#include "serial/serial_port.h"
#include "sim/bridge.h"
#include "sim/chip_models.h"
#include "sim/eeprom.h"
#include "sim/sim_port.h"
#include "tests/sim/chip_folder_fixture.h"
#include "tests/sim/selection.h"

namespace sim {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

using sim::testing::Selection;

// The instruction and address bytes of READ or WRITE at `address`, as the
// chip of `model` expects them.
Bytes Head(const ChipModel& model, std::uint8_t code, std::size_t address) {
  Bytes head{code};
  if (model.addressBit8InInstruction && (address & 0x100) != 0) head[0] |= 0x08;
  for (int i = model.addressBytes - 1; i >= 0; --i) head.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  return head;
}

Bytes Ramp(std::size_t n) {
  Bytes b(n);
  for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
  return b;
}

class FamilyChip : public ::testing::Test {
 protected:
  void Write(Eeprom& chip, std::size_t address, const Bytes& data) {
    Selection(chip, {kWren});
    Bytes frame = Head(chip.Model(), kWrite, address);
    frame.insert(frame.end(), data.begin(), data.end());
    Selection(chip, frame);
    clock_.Advance(chip.WriteCycleTime());
  }
  Bytes Read(Eeprom& chip, std::size_t address, std::size_t n) {
    Bytes frame = Head(chip.Model(), kRead, address);
    const std::size_t head = frame.size();
    frame.resize(head + n, 0xFF);
    const Bytes out = Selection(chip, frame);
    return Bytes(out.begin() + static_cast<long>(head), out.end());
  }
  serial::FakeClock clock_;
};

TEST_F(FamilyChip, EveryModelHasItsSizeAddressWidthAndPage) {
  struct Row {
    const char* name;
    std::size_t size;
    int addressBytes;
    std::size_t page;
  };
  const Row rows[] = {
      {"25x010", 128, 1, 8},     {"25x020", 256, 1, 8},     {"25x040", 512, 1, 8},     {"25x080", 1024, 2, 16},
      {"25x160", 2048, 2, 16},   {"25x320", 4096, 2, 32},   {"25x640", 8192, 2, 32},   {"25x128", 16384, 2, 64},
      {"25x256", 32768, 2, 64},  {"25x512", 65536, 2, 128}, {"25x1024", 131072, 3, 256},
  };
  ASSERT_EQ(ChipModels().size(), std::size(rows));
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const ChipModel* model = FindChipModel(r.name);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(static_cast<std::size_t>(model->size), r.size);
    EXPECT_EQ(model->addressBytes, r.addressBytes);
    EXPECT_EQ(static_cast<std::size_t>(model->page), r.page);
    EXPECT_EQ(model->addressBit8InInstruction, std::string(r.name) == "25x040");

    Eeprom chip(*model, clock_);
    EXPECT_EQ(chip.Size(), r.size);
    EXPECT_EQ(chip.PageSize(), r.page);
    const Bytes ramp = Ramp(r.size);
    ASSERT_TRUE(chip.SetBytes(ramp));
    EXPECT_FALSE(chip.SetBytes(Bytes(r.size + 1, 0))) << "a wrong size changes nothing";
    // The last byte, reached with the chip's own address width, and the
    // stream wrapping to the first.
    EXPECT_EQ(Read(chip, r.size - 2, 4), (Bytes{ramp[r.size - 2], ramp[r.size - 1], ramp[0], ramp[1]}));
    // A write of the last page, byte for byte where it was sent.
    const std::size_t lastPage = r.size - r.page;
    const Bytes data(r.page, 0x5A);
    Write(chip, lastPage, data);
    EXPECT_EQ(Read(chip, lastPage - 1, r.page + 1)[0], ramp[lastPage - 1]);
    EXPECT_EQ(Read(chip, lastPage, r.page), data);
    // The whole page wraps: the last two of page + 2 bytes land on its first two.
    Bytes more(r.page + 2, 0x33);
    more[r.page] = 0xA1;
    more[r.page + 1] = 0xA2;
    Write(chip, 0, more);
    const Bytes page = Read(chip, 0, r.page + 1);
    EXPECT_EQ(page[0], 0xA1);
    EXPECT_EQ(page[1], 0xA2);
    EXPECT_EQ(page[2], 0x33);
    EXPECT_EQ(page[r.page], ramp[r.page]) << "the next page is untouched";
  }
  EXPECT_EQ(FindChipModel("25x2048"), nullptr);
  EXPECT_EQ(FindChipModel("sim"), nullptr);
  EXPECT_EQ(FindChipModel("25X640"), FindChipModel("25x640")) << "any case, as --chip takes it";
}

TEST(SimulatorName, TheFirstFieldIsAChipAFileOrAMistypedChip) {
  using Problem = SimulatorName::Problem;
  struct Case {
    const char* name;
    Problem problem;
    std::string_view model;  // empty: the window's chip
    std::string file;
    std::string chipField;
  };
  const Case cases[] = {
      {"sim", Problem::None, "", "", ""},
      {"sim:25x640", Problem::None, "25x640", "", ""},
      {"sim:25X640:x.bin", Problem::None, "25x640", "x.bin", ""},
      {"sim:chip.bin", Problem::None, "", "chip.bin", ""},
      {"sim:./25x64", Problem::None, "", "./25x64", ""},
      {"sim:25x640.bin", Problem::None, "", "25x640.bin", ""},
      {"sim:25x", Problem::None, "", "25x", ""},
      {"sim:/tmp/25x64:a.bin", Problem::None, "", "/tmp/25x64:a.bin", ""},
      {"sim:25x64:chip.bin", Problem::UnknownChip, "", "", "25x64"},
      {"sim:25x999", Problem::UnknownChip, "", "", "25x999"},
      {"sim:25X0", Problem::UnknownChip, "", "", "25X0"},
      // The makers' parts of the table, with or without a suffix.
      {"sim:25AA02E48", Problem::None, "25AA02E48", "", ""},
      {"sim:25aa02e64:x.bin", Problem::None, "25AA02E64", "x.bin", ""},
      {"sim:25AA02UIDT-I/OT:x.bin", Problem::None, "25AA02UID", "x.bin", ""},
      {"sim:25AA02E48:", Problem::NotASimulator, "25AA02E48", "", ""},
      {"sim:", Problem::NotASimulator, "", "", ""},
      {"sim:25x640:", Problem::NotASimulator, "25x640", "", ""},
      {"simulator", Problem::NotASimulator, "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SimulatorName read = ReadSimulatorName(c.name);
    EXPECT_EQ(read.problem, c.problem);
    EXPECT_EQ(read.model != nullptr ? read.model->name : std::string_view(), c.model);
    EXPECT_EQ(read.file, c.file);
    EXPECT_EQ(read.chipField, c.chipField);
    EXPECT_EQ(BridgeNamed(c.name) != nullptr, c.problem == Problem::None);
  }
}

TEST_F(FamilyChip, AddressBitsAboveTheArrayAreIgnored) {
  struct Case {
    const char* name;
    Bytes head;               // READ with an address beyond the array
    std::size_t reachedAddress;
  };
  const Case cases[] = {
      {"25x010, 0x85", {kRead, 0x85}, 0x05},
      {"25x080, 0xFC10", {kRead, 0xFC, 0x10}, 0x010},
      {"25x1024, 0xFE0003", {kRead, 0xFE, 0x00, 0x03}, 0x00003},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eeprom chip(*FindChipModel(std::string(c.name).substr(0, std::string(c.name).find(','))), clock_);
    const Bytes ramp = Ramp(chip.Size());
    chip.SetBytes(ramp);
    Bytes frame = c.head;
    frame.push_back(0xFF);
    EXPECT_EQ(Selection(chip, frame).back(), ramp[c.reachedAddress]);
  }
}

TEST_F(FamilyChip, The512ByteChipTakesAddressBit8FromTheInstruction) {
  Eeprom chip(*FindChipModel("25x040"), clock_);
  const Bytes ramp = Ramp(512);
  chip.SetBytes(ramp);
  EXPECT_EQ(Selection(chip, {0x0B, 0x10, 0xFF}).back(), ramp[0x110]);
  EXPECT_EQ(Selection(chip, {0x03, 0x10, 0xFF}).back(), ramp[0x010]);
  // A read streams on across the middle of the array.
  EXPECT_EQ(Selection(chip, {0x03, 0xFF, 0xFF, 0xFF}), (Bytes{0xFF, 0xFF, ramp[0xFF], ramp[0x100]}));

  Selection(chip, {kWren});
  Selection(chip, {0x0A, 0x20, 0xA5});
  clock_.Advance(Eeprom::kDefaultWriteCycle);
  EXPECT_EQ(chip.Bytes()[0x120], 0xA5);
  EXPECT_EQ(chip.Bytes()[0x020], ramp[0x020]);

  // The same codes mean nothing on the other chips.
  Eeprom other(*FindChipModel("25x020"), clock_);
  EXPECT_EQ(Selection(other, {0x0B, 0x10, 0xFF}).back(), 0xFF);
}

TEST_F(FamilyChip, BlockProtectionCoversTheUpperQuarterHalfOrAll) {
  struct Case {
    std::uint8_t bp;
    std::size_t eighthsProtected;  // of the array, counted from its top
  };
  const Case cases[] = {{0x00, 0}, {0x04, 2}, {0x08, 4}, {0x0C, 8}};
  for (const char* name : {"25x010", "25x040", "25x640", "25x1024"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << name << ", BP bits " << int{c.bp});
      Eeprom chip(*FindChipModel(name), clock_);
      chip.SetStatus(c.bp);
      const std::size_t eighth = chip.Size() / 8;
      for (std::size_t k = 0; k < 8; ++k) Write(chip, k * eighth, {0x00});
      for (std::size_t k = 0; k < 8; ++k) {
        const bool isProtected = k >= 8 - c.eighthsProtected;
        EXPECT_EQ(chip.Bytes()[k * eighth], isProtected ? 0xFF : 0x00) << "eighth " << k;
      }
    }
  }
}

TEST_F(FamilyChip, SetModelPutsAnotherErasedChipInTheSocketAndResetKeepsIt) {
  Eeprom chip(clock_);
  EXPECT_EQ(chip.Model().name, WindowChipModel().name);
  EXPECT_EQ(chip.Size(), 256u);
  EXPECT_EQ(chip.PageSize(), 16u);
  chip.SetContents(Eeprom::Memory{});
  chip.SetModel(*FindChipModel("25x320"));
  EXPECT_EQ(chip.Size(), 4096u);
  EXPECT_EQ(chip.Bytes()[0], 0xFF);
  chip.SetPageSize(64);
  EXPECT_EQ(chip.PageSize(), 64u);
  chip.SetPageSize(48);
  EXPECT_EQ(chip.PageSize(), 64u) << "not a power of two";
  chip.Reset();
  EXPECT_EQ(chip.Model().name, "25x320");
  EXPECT_EQ(chip.PageSize(), 32u);
}

class NamedFamilyBridges : public testing::ChipFolderTest {
 protected:
  std::unique_ptr<serial::Port> Open(const std::string& name, serial::OpenError* why = nullptr,
                                     const AdapterSettings& adapter = {}) {
    if (Bridge* bridge = BridgeNamed(name)) bridge->SetClock(clock_);
    return OpenSimulatedPort(name, adapter, why);
  }
  static Bytes Exchange(serial::Port& port, Bytes frame) {
    port.SetDtr(true);
    EXPECT_TRUE(port.Write(frame.data(), frame.size()));
    EXPECT_EQ(port.Read(frame.data(), frame.size(), 500ms).status, serial::ReadResult::Status::Ok);
    port.SetDtr(false);
    return frame;
  }
};

TEST_F(NamedFamilyBridges, TheNameCarriesTheChip) {
  struct Case {
    std::string name;
    std::string_view model;
    std::size_t size;
    bool inFile;
  };
  const std::string file = (dir_ / "chip.bin").string();
  const Case cases[] = {
      {"sim", "sim", 256, false},
      {"sim:25x640", "25x640", 8192, false},
      {"sim:25x1024", "25x1024", 131072, false},
      {"sim:" + file, "sim", 256, true},
      {"sim:25x040:" + file + ".040", "25x040", 512, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bridge* bridge = BridgeNamed(c.name);
    ASSERT_NE(bridge, nullptr);
    EXPECT_EQ(bridge->Chip().Model().name, c.model);
    EXPECT_EQ(bridge->File().empty(), !c.inFile);
    serial::OpenError why;
    auto port = Open(c.name, &why);
    ASSERT_NE(port, nullptr) << why.message;
    if (c.inFile) {
      EXPECT_EQ(FileBytes(bridge->File()), Bytes(c.size, 0xFF));
    }
    EXPECT_EQ(bridge->Chip().Size(), c.size);
  }
  EXPECT_EQ(BridgeNamed("sim:25x640"), BridgeNamed("sim:25x640"));
  EXPECT_NE(BridgeNamed("sim:25x640"), BridgeNamed("sim:25x320"));
  EXPECT_NE(BridgeNamed("sim:25x020"), &InMemoryBridge()) << "8-byte pages, not the window's 16";
  // A file whose name is a chip's is written as a path.
  const fs::path current = fs::current_path();
  fs::current_path(dir_);
  Bridge* plain = BridgeNamed("sim:./25x640");
  ASSERT_NE(plain, nullptr);
  EXPECT_EQ(plain->Chip().Model().name, "sim");
  EXPECT_EQ(plain->File().filename(), "25x640");
  fs::current_path(current);
  EXPECT_EQ(BridgeNamed("sim:25x640:"), nullptr);
}

TEST_F(NamedFamilyBridges, AChipFileOfAnotherSizeIsRefusedAndKept) {
  const fs::path file = dir_ / "small.bin";
  {
    auto port = Open("sim:" + file.string());
    ASSERT_NE(port, nullptr);
  }
  ASSERT_EQ(FileBytes(file), Bytes(256, 0xFF));
  serial::OpenError why;
  EXPECT_EQ(Open("sim:25x640:" + file.string(), &why), nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::BadName);
  EXPECT_NE(why.message.find("holds 256 bytes, but a 25x640 chip file holds exactly 8192"), std::string::npos)
      << why.message;
  EXPECT_EQ(why.device, "sim:25x640:" + BridgeNamed("sim:25x640:" + file.string())->File().string());
  EXPECT_EQ(FileBytes(file), Bytes(256, 0xFF));
  // The same file as the chip it holds opens again.
  EXPECT_NE(Open("sim:25x020:" + file.string(), &why), nullptr) << why.message;
}

TEST_F(NamedFamilyBridges, AFileChipKeepsWhatWasWrittenWithItsAddressWidth) {
  const std::string name = "sim:25x1024:" + (dir_ / "big.bin").string();
  {
    auto port = Open(name);
    ASSERT_NE(port, nullptr);
    Exchange(*port, {kWren});
    Exchange(*port, {kWrite, 0x01, 0x23, 0x45, 0x11, 0x22});
    clock_.Advance(Eeprom::kDefaultWriteCycle);
    EXPECT_EQ(Exchange(*port, {kRdsr, 0xFF})[1], 0x00);
  }
  const Bytes file = FileBytes(BridgeNamed(name)->File());
  ASSERT_EQ(file.size(), 131072u);
  EXPECT_EQ(file[0x12345], 0x11);
  EXPECT_EQ(file[0x12346], 0x22);
  auto port = Open(name);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(Exchange(*port, {kRead, 0x01, 0x23, 0x45, 0xFF, 0xFF}), (Bytes{0xFF, 0xFF, 0xFF, 0xFF, 0x11, 0x22}));
}

TEST_F(NamedFamilyBridges, AFlakyBridgeFlipsReplyBitsNowAndThenButTheChipSeesTheTruth) {
  Bridge& bridge = *BridgeNamed("sim:25x020");
  const Bytes ramp = Ramp(256);
  bridge.Chip().SetBytes(ramp);
  bridge.SetFaults(Faults{.flipOneIn = 50});
  auto port = Open("sim:25x020");
  ASSERT_NE(port, nullptr);
  Bytes first;
  Bytes second;
  for (Bytes* pass : {&first, &second}) {
    for (int address = 0; address < 256; address += 32) {
      Bytes frame(34, 0xFF);
      frame[0] = kRead;
      frame[1] = static_cast<std::uint8_t>(address);
      frame = Exchange(*port, frame);
      pass->insert(pass->end(), frame.begin() + 2, frame.end());
    }
  }
  int flippedFirst = 0;
  int differ = 0;
  for (std::size_t i = 0; i < 256; ++i) {
    flippedFirst += first[i] != ramp[i];
    differ += first[i] != second[i];
    // One bit at most.
    const unsigned x = first[i] ^ ramp[i];
    EXPECT_EQ(x & (x - 1), 0u) << "at " << i;
  }
  EXPECT_GT(flippedFirst, 0);
  EXPECT_LT(flippedFirst, 20);
  EXPECT_GT(differ, 0) << "two reads of a flaky bridge disagree";
  EXPECT_EQ(Bytes(bridge.Chip().Bytes().begin(), bridge.Chip().Bytes().end()), ramp);
}

TEST_F(NamedFamilyBridges, AnAdaptersLatencyDelaysEveryReply) {
  auto port = Open("sim:25x080", nullptr, AdapterSettings{.latency = 16ms});
  ASSERT_NE(port, nullptr);
  const auto before = clock_.Now();
  Exchange(*port, {kRdsr, 0xFF});
  EXPECT_EQ(clock_.Now() - before, 16ms);
  // A bound shorter than the latency sees nothing come.
  std::uint8_t frame[2] = {kRdsr, 0xFF};
  port->SetDtr(true);
  ASSERT_TRUE(port->Write(frame, 2));
  EXPECT_EQ(port->Read(frame, 2, 10ms).got, 0u);
  port->SetDtr(false);
}

}  // namespace
}  // namespace sim
