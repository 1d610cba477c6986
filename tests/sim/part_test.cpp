// The makers' parts with a factory ID as simulated chips: a new chip's
// random ID, a permanent block that no WRITE or WRSR changes, the ID kept in
// the chip's file; and the socket that a file's existence fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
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

Bytes Slice(std::span<const std::uint8_t> bytes, ChipRange range) {
  return Bytes(bytes.begin() + range.first, bytes.begin() + range.last + 1);
}

TEST(PartModels, EveryPartOfTheTableIsAModelWithItsPageAndBlock) {
  ASSERT_EQ(PartModels().size(), PartRows().size());
  for (const PartRow& row : PartRows()) {
    SCOPED_TRACE(std::string(row.number));
    const ChipModel* model = FindChipModel(row.number);
    ASSERT_NE(model, nullptr);
    EXPECT_EQ(model->name, row.number);
    EXPECT_EQ(model->size, FindChipType(row.family)->size);
    EXPECT_EQ(model->page, row.page);
    EXPECT_EQ(model->permanent, row.permanent);
    EXPECT_EQ(model->id, row.id);
  }
  EXPECT_EQ(FindChipModel("25aa02e48t-i/sn"), FindChipModel("25AA02E48")) << "as --chip takes it";
  // Another maker's number is its family's model, with the smallest page.
  EXPECT_EQ(FindChipModel("25LC640A-I/SN"), FindChipModel("25x640"));
  EXPECT_EQ(FindChipModel("M95M01"), FindChipModel("25x1024"));
  EXPECT_EQ(FindChipModel("25LC2048"), nullptr);
}

class PartChip : public ::testing::Test {
 protected:
  void Write(Eeprom& chip, std::uint8_t address, const Bytes& data) {
    Selection(chip, {kWren});
    Bytes frame{kWrite, address};
    frame.insert(frame.end(), data.begin(), data.end());
    Selection(chip, frame);
    clock_.Advance(chip.WriteCycleTime());
  }
  void WriteStatus(Eeprom& chip, std::uint8_t status) {
    Selection(chip, {kWren});
    Selection(chip, {kWrsr, status});
    clock_.Advance(chip.WriteCycleTime());
  }
  serial::FakeClock clock_;
};

TEST_F(PartChip, ANewChipHasARandomIdAndTheRestErased) {
  for (const ChipModel& model : PartModels()) {
    if (!model.id) continue;  // a part with a page of its own only
    SCOPED_TRACE(std::string(model.name));
    Eeprom a(model, clock_);
    Eeprom b(model, clock_);
    const ChipRange id = *model.id;
    const Bytes idA = Slice(a.Bytes(), id);
    EXPECT_NE(idA, Bytes(idA.size(), 0xFF)) << "an ID, not erased bytes";
    EXPECT_NE(idA, Slice(b.Bytes(), id)) << "each chip its own";
    if (model.idKind != FactoryId::Serial32) {
      EXPECT_EQ(idA[0] & 0x03, 0x02) << "unicast, locally administered";
    }
    // Everything else as erased.
    Bytes rest(a.Bytes().begin(), a.Bytes().end());
    std::fill(rest.begin() + id.first, rest.begin() + id.last + 1, 0xFF);
    EXPECT_EQ(rest, Bytes(256, 0xFF));
    a.Reset();
    EXPECT_NE(Slice(a.Bytes(), id), idA) << "a reset chip is a new one";
  }
}

TEST_F(PartChip, NoWriteOrWrsrChangesThePermanentBlock) {
  struct Case {
    const char* name;
    std::uint8_t address;
    std::size_t page;  // the page the chip is set to
    std::uint8_t status;  // BP1:BP0 written first
    std::size_t length;
  };
  const Case cases[] = {
      {"the block's first page", 0xC0, 16, 0x00, 16},
      {"the ID's page", 0xF0, 16, 0x00, 16},
      {"one byte of the ID", 0xFA, 16, 0x00, 1},
      {"with BP1:BP0 cleared by WRSR", 0xF0, 16, 0x00, 16},
      {"with the upper quarter protected too", 0xF0, 16, 0x04, 16},
      // A page set larger than the part's reaches the block from outside.
      {"a 256-byte page from 0", 0x00, 256, 0x00, 256},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Eeprom chip(*FindChipModel("25AA02E48"), clock_);
    chip.SetPageSize(c.page);
    WriteStatus(chip, c.status);
    const Bytes before(chip.Bytes().begin(), chip.Bytes().end());
    Write(chip, c.address, Bytes(c.length, 0x5A));
    const Bytes after(chip.Bytes().begin(), chip.Bytes().end());
    EXPECT_EQ(Slice(after, ChipRange{0xC0, 0xFF}), Slice(before, ChipRange{0xC0, 0xFF}));
    // What lies outside the block is written as on any chip.
    for (int i = 0; i < 0xC0; ++i)
      ASSERT_EQ(after[i], c.address + c.length > static_cast<std::size_t>(i) && i >= c.address ? 0x5A : 0xFF) << i;
    EXPECT_EQ(chip.Status() & kStatusBusy, 0);
  }
  // Below the block the part is an ordinary 25x020 with 16-byte pages.
  Eeprom chip(*FindChipModel("25AA02UID"), clock_);
  Write(chip, 0xB0, Bytes(17, 0x11));
  EXPECT_EQ(chip.Bytes()[0xB0], 0x11) << "the 17th byte wrapped onto the first";
  EXPECT_EQ(chip.Bytes()[0xBF], 0x11);
  EXPECT_EQ(chip.Bytes()[0xC0], 0xFF);
}

class NamedParts : public testing::ChipFolderTest {
 protected:
  std::unique_ptr<serial::Port> Open(const std::string& name, const AdapterSettings& adapter = {}) {
    if (Bridge* bridge = BridgeNamed(name)) bridge->SetClock(clock_);
    serial::OpenError why;
    auto port = OpenSimulatedPort(name, adapter, &why);
    EXPECT_NE(port, nullptr) << why.message;
    return port;
  }
  // One selection through the port; the bytes the line carried back.
  static Bytes Exchange(serial::Port& port, Bytes frame) {
    port.SetDtr(true);
    EXPECT_TRUE(port.Write(frame.data(), frame.size()));
    EXPECT_EQ(port.Read(frame.data(), frame.size(), 500ms).status, serial::ReadResult::Status::Ok);
    port.SetDtr(false);
    return frame;
  }
  void WritePage(serial::Port& port, std::uint8_t address, std::uint8_t value) {
    Exchange(port, {kWren});
    Bytes frame{kWrite, address};
    frame.resize(2 + 16, value);
    Exchange(port, frame);
    clock_.Advance(5ms);
    Exchange(port, {kRdsr, 0xFF});
  }
};

TEST_F(NamedParts, AChipFileMadeForAPartKeepsItsIdThroughWritesAndOpens) {
  for (const char* part : {"25AA02E48", "25AA02E64", "25AA02UID"}) {
    SCOPED_TRACE(part);
    const fs::path file = dir_ / (std::string(part) + ".bin");
    const std::string name = "sim:" + std::string(part) + ":" + file.string();
    const ChipRange id = *FindChipModel(part)->id;
    Bytes made;
    {
      auto port = Open(name);
      made = FileBytes(file);
      ASSERT_EQ(made.size(), 256u);
      EXPECT_NE(Slice(made, id), Bytes(static_cast<std::size_t>(id.Size()), 0xFF)) << "the ID is in the file";
      WritePage(*port, 0xF0, 0x00);
      WritePage(*port, 0x10, 0x42);
    }
    Bytes expected = made;
    std::fill(expected.begin() + 0x10, expected.begin() + 0x20, 0x42);
    EXPECT_EQ(FileBytes(file), expected) << "the write below the block only";
    ResetSimulators();
    auto again = Open(name);
    EXPECT_EQ(BridgeNamed(name)->Chip().Bytes()[static_cast<std::size_t>(id.last)], made[static_cast<std::size_t>(id.last)])
        << "the same chip at the next open";
  }
  // A chip file that exists is taken as it is: an erased one has no ID.
  const fs::path erased = dir_ / "erased.bin";
  WriteFile(erased, Bytes(256, 0xFF));
  auto port = Open("sim:25AA02E48:" + erased.string());
  EXPECT_EQ(FileBytes(erased), Bytes(256, 0xFF));
  // In memory, the part has its ID for the run.
  Bridge* inMemory = BridgeNamed("sim:25AA02E64");
  ASSERT_NE(inMemory, nullptr);
  EXPECT_NE(Slice(inMemory->Chip().Bytes(), ChipRange{0xF8, 0xFF}), Bytes(8, 0xFF));
}

TEST_F(NamedParts, TheSocketHoldsTheChipWhileItsFileExists) {
  const fs::path flag = dir_ / "in";
  const fs::path file = dir_ / "chip.bin";
  AdapterSettings adapter;
  adapter.socket = flag;
  auto port = Open("sim:25x020:" + file.string(), adapter);
  Bridge& bridge = *BridgeNamed("sim:25x020:" + file.string());
  const Bytes readFirst{kRead, 0x00, 0xFF, 0xFF};

  // Empty: no status, no data, and what is sent reaches no chip.
  EXPECT_EQ(Exchange(*port, {kRdsr, 0xFF}), (Bytes{0xFF, 0xFF}));
  WritePage(*port, 0x00, 0x42);
  EXPECT_EQ(bridge.Chip().Bytes()[0], 0xFF);
  EXPECT_EQ(bridge.Log().back().out, (Bytes{0xFF, 0xFF})) << "the log still shows each selection";

  std::ofstream(flag).put('1');
  EXPECT_EQ(Exchange(*port, {kRdsr, 0xFF}), (Bytes{0xFF, 0x00}));
  WritePage(*port, 0x00, 0x42);
  EXPECT_EQ(Exchange(*port, readFirst), (Bytes{0xFF, 0xFF, 0x42, 0x42}));

  // Taken out in the middle of a selection: that selection had the chip
  // and keeps it to its end; the next one has none.
  Exchange(*port, {kWren});
  port->SetDtr(true);
  Bytes frame{kWrite, 0x00, 0x17};
  ASSERT_TRUE(port->Write(frame.data(), 2));
  fs::remove(flag);
  ASSERT_TRUE(port->Write(frame.data() + 2, 1));
  port->SetDtr(false);
  ASSERT_EQ(port->Read(frame.data(), frame.size(), 500ms).status, serial::ReadResult::Status::Ok);
  clock_.Advance(5ms);
  EXPECT_EQ(Exchange(*port, readFirst), Bytes(4, 0xFF));
  EXPECT_EQ(bridge.Chip().Bytes()[0], 0x17);
  // Put back, it is the same chip.
  std::ofstream(flag).put('1');
  EXPECT_EQ(Exchange(*port, readFirst), (Bytes{0xFF, 0xFF, 0x17, 0x42}));
  EXPECT_EQ(FileBytes(file)[0], 0x17);
}

TEST_F(NamedParts, AChipPutInIsTheOneInItsFileThen) {
  const fs::path flag = dir_ / "in";
  const fs::path file = dir_ / "board.bin";
  AdapterSettings adapter;
  adapter.socket = flag;
  const std::string name = "sim:25AA02E48:" + file.string();
  std::ofstream(flag).put('1');
  auto port = Open(name, adapter);
  Bridge& bridge = *BridgeNamed(name);
  const Bytes first = FileBytes(file);
  const auto idOf = [](const Bytes& chip) { return Bytes(chip.begin() + 0xFA, chip.end()); };
  const Bytes readId{kRead, 0xFA, 0, 0, 0, 0, 0, 0};
  const auto id = [&] {
    const Bytes out = Exchange(*port, readId);
    return Bytes(out.begin() + 2, out.end());
  };
  ASSERT_EQ(id(), idOf(first));

  Bytes other(256, 0x00);
  other[0xFF] = 0x77;
  const Bytes wrongSize(100, 0x00);
  struct Case {
    const char* name;
    std::function<void()> whileOut;  // done to the chip file while the socket is empty
    bool present;
    std::function<void(const Bytes& now, const Bytes& before)> check = {};  // the chip file after
  };
  const Case cases[] = {
      {"taken out and put back", [] {}, true, [](const Bytes& now, const Bytes& before) { EXPECT_EQ(now, before); }},
      {"another chip's file", [&] { WriteFile(file, other); }, true,
       [&](const Bytes& now, const Bytes&) { EXPECT_EQ(now, other); }},
      {"another chip's file, moved over it",
       [&] {
         other[0xFF] = 0x78;
         WriteFile(dir_ / "moved.bin", other);
         fs::rename(dir_ / "moved.bin", file);
       },
       true, [&](const Bytes& now, const Bytes&) { EXPECT_EQ(now, other); }},
      {"no file: a new chip", [&] { fs::remove(file); }, true,
       [&](const Bytes& now, const Bytes&) {
         EXPECT_NE(idOf(now), idOf(other));
         EXPECT_NE(idOf(now), Bytes(6, 0xFF));
       }},
      {"a file of another size", [&] { WriteFile(file, wrongSize); }, false},
  };
  Bytes before = first;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(flag);
    EXPECT_EQ(id(), Bytes(6, 0xFF));
    c.whileOut();
    std::ofstream(flag).put('1');
    const Bytes seen = id();
    if (!c.present) {
      EXPECT_EQ(seen, Bytes(6, 0xFF)) << "the socket stays empty";
      EXPECT_EQ(FileBytes(file), wrongSize) << "and the file as it was";
      continue;
    }
    const Bytes now = FileBytes(file);
    ASSERT_EQ(now.size(), 256u);
    EXPECT_EQ(seen, idOf(now));
    EXPECT_EQ(Bytes(bridge.Chip().Bytes().begin(), bridge.Chip().Bytes().end()), now);
    c.check(now, before);
    // What is written goes to the file of the chip in the socket.
    WritePage(*port, 0x00, 0x42);
    EXPECT_EQ(FileBytes(file)[0], 0x42);
    before = FileBytes(file);
  }
}

}  // namespace
}  // namespace sim

namespace sim {
namespace {

// A maker's part number after "sim:" is that chip, with the maker's page
// where the table has one, in memory or in a file of the chip's size; it
// was once taken for the name of a 256-byte file.
TEST_F(NamedParts, APartNumberIsItsChipWithItsPageNeverAFileOfThatName) {
  const struct {
    const char* part;
    std::size_t size;
    std::size_t page;
  } cases[] = {
      {"25LC640", 8192, 32},  {"25lc640a-i/sn", 8192, 32}, {"CAT25640", 8192, 64}, {"25AA020A", 256, 16},
      {"25LC080D", 1024, 32}, {"M95M01", 131072, 256},     {"M95010", 128, 16},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.part);
    const std::string inMemory = "sim:" + std::string(c.part);
    {
      auto port = Open(inMemory);
      ASSERT_NE(port, nullptr);
      const ChipModel& model = BridgeNamed(inMemory)->Chip().Model();
      EXPECT_EQ(static_cast<std::size_t>(model.size), c.size);
      EXPECT_EQ(static_cast<std::size_t>(model.page), c.page);
    }
    EXPECT_FALSE(fs::exists(c.part)) << "no file named after the part";
    const fs::path file = dir_ / "chip.bin";
    fs::remove(file);
    {
      auto port = Open(inMemory + ":" + file.string());
      ASSERT_NE(port, nullptr);
      EXPECT_EQ(BridgeNamed(inMemory + ":" + file.string())->Chip().Model().page, static_cast<int>(c.page));
    }
    EXPECT_EQ(fs::file_size(file), c.size);
    ResetSimulators();
  }
}

// A WRITE of the maker's page on such a part stays in its page; one page
// and a byte wraps to the page's start, as on the real part.
TEST_F(NamedParts, APartsWriteWrapsAtItsOwnPage) {
  auto port = Open("sim:CAT25640");
  Exchange(*port, {kWren});
  Bytes frame{kWrite, 0x00, 0x40};
  for (int i = 0; i < 65; ++i) frame.push_back(static_cast<std::uint8_t>(i + 1));
  Exchange(*port, frame);
  clock_.Advance(10ms);
  const auto bytes = BridgeNamed("sim:CAT25640")->Chip().Bytes();
  EXPECT_EQ(bytes[0x40], 65) << "the 65th byte wrapped onto the first";
  EXPECT_EQ(bytes[0x7F], 64);
  EXPECT_EQ(bytes[0x80], 0xFF);
}

}  // namespace
}  // namespace sim
