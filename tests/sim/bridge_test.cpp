// The simulated bridge as a serial port: chip select on DTR, the reply, the
// faults, the log, exclusive opens, and the chips of "sim" and "sim:PATH".
#include "sim/bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "chips/instructions.h"
#include "ports/ports.h"
#include "serial/serial_port.h"
#include "sim/sim_port.h"
#include "tests/sim/chip_folder_fixture.h"
#include "tests/support/images.h"

namespace sim {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Bytes = std::vector<std::uint8_t>;
using Status = serial::ReadResult::Status;
namespace fs = std::filesystem;

Eeprom::Memory Ramp() { return support::Ramp<Eeprom::Memory>(); }

// One transaction as the link makes it; the reply, and how the read ended.
struct Exchanged {
  Bytes reply;
  serial::ReadResult result;
};
Exchanged Exchange(serial::Port& port, const Bytes& frame, std::chrono::milliseconds bound = 500ms) {
  Exchanged e{frame, {}};
  port.SetDtr(true);
  EXPECT_TRUE(port.Write(frame.data(), frame.size()));
  e.result = port.Read(e.reply.data(), e.reply.size(), bound);
  port.SetDtr(false);
  return e;
}

Bytes ReadFrame(std::uint8_t address, std::size_t n) {
  Bytes f(n + 2, 0xFF);
  f[0] = kRead;
  f[1] = address;
  return f;
}

class BridgeTest : public ::testing::Test {
 protected:
  BridgeTest() { bridge_.SetClock(clock_); }
  serial::FakeClock clock_;
  Bridge bridge_;
};

TEST_F(BridgeTest, ChipSelectFollowsDtrAndEveryByteIsAnswered) {
  bridge_.Chip().SetContents(Ramp());
  auto port = OpenBridgePort(bridge_);
  ASSERT_NE(port, nullptr);
  EXPECT_FALSE(bridge_.Chip().Selected()) << "a port opens with the chip deselected";

  const Exchanged e = Exchange(*port, ReadFrame(0x20, 4));
  EXPECT_EQ(e.result.status, Status::Ok);
  EXPECT_EQ(e.result.got, 6u);
  EXPECT_EQ(e.reply, (Bytes{0xFF, 0xFF, 0x20, 0x21, 0x22, 0x23}));

  // Without DTR the chip sees nothing and the pull-up answers.
  const Bytes frame = ReadFrame(0x20, 2);
  ASSERT_TRUE(port->Write(frame.data(), frame.size()));
  Bytes reply(frame.size());
  EXPECT_EQ(port->Read(reply.data(), reply.size(), 500ms).status, Status::Ok);
  EXPECT_EQ(reply, Bytes(4, 0xFF));
  EXPECT_EQ(clock_.Now(), serial::Clock::Duration{}) << "a reply that is there costs no time";
}

TEST_F(BridgeTest, LogHoldsEverySelectionWithItsBytesInOrder) {
  bridge_.Chip().SetContents(Ramp());
  auto port = OpenBridgePort(bridge_);
  ASSERT_NE(port, nullptr);
  Exchange(*port, {kWren});
  Exchange(*port, {kRdsr, 0xFF});
  port->SetDtr(true);
  port->SetDtr(true);
  port->SetDtr(false);
  const Bytes loose{0x03, 0x00};
  port->Write(loose.data(), loose.size());
  Exchange(*port, ReadFrame(0x80, 1));

  EXPECT_THAT(bridge_.Log(), ElementsAre(Selection{true, {0x06}, {0xFF}}, Selection{true, {0x05, 0xFF}, {0xFF, 0x02}},
                                         Selection{true, {}, {}}, Selection{false, {0x03, 0x00}, {0xFF, 0xFF}},
                                         Selection{true, {0x03, 0x80, 0xFF}, {0xFF, 0xFF, 0x80}}));
  bridge_.ClearLog();
  EXPECT_TRUE(bridge_.Log().empty());
}

TEST_F(BridgeTest, ClosingThePortDeselectsTheChipAndStartsAPendingWrite) {
  auto port = OpenBridgePort(bridge_);
  ASSERT_NE(port, nullptr);
  Exchange(*port, {kWren});
  const Bytes write{kWrite, 0x10, 0x42};
  port->SetDtr(true);
  port->Write(write.data(), write.size());
  port.reset();
  EXPECT_FALSE(bridge_.Chip().Selected());
  EXPECT_EQ(bridge_.Chip().Status() & kStatusBusy, kStatusBusy);
  clock_.Advance(Eeprom::kDefaultWriteCycle);
  EXPECT_EQ(bridge_.Chip().Contents()[0x10], 0x42);
}

TEST_F(BridgeTest, FaultsShowInTheReplyWithinTheBound) {
  struct Case {
    std::string name;
    Faults faults;
    Status status;
    std::size_t got;
    serial::Clock::Duration waited;
    Bytes reply;  // what came, where it matters
    std::size_t pending = 0;  // bytes still waiting after the read
  };
  const Bytes good{0xFF, 0xFF, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37};
  const std::vector<Case> cases = {
      {"none", {}, Status::Ok, 10, 0ms, good},
      {"no reply", {.noReply = true}, Status::Timeout, 0, 500ms, {}},
      {"three bytes lost", {.lostReplyBytes = 3}, Status::Timeout, 7, 500ms, Bytes(good.begin(), good.begin() + 7)},
      {"more lost than sent", {.lostReplyBytes = 99}, Status::Timeout, 0, 500ms, {}},
      {"pieces of 3, 2 ms apart", {.pieceSize = 3, .pieceGap = 2ms}, Status::Ok, 10, 6ms, good},
      {"pieces of 1 at once", {.pieceSize = 1}, Status::Ok, 10, 0ms, good},
      {"pieces of 4, 300 ms apart", {.pieceSize = 4, .pieceGap = 300ms}, Status::Timeout, 8, 500ms,
       Bytes(good.begin(), good.begin() + 8)},
      {"no chip, MISO high", {.noChip = 0xFF}, Status::Ok, 10, 0ms, Bytes(10, 0xFF)},
      {"no chip, MISO low", {.noChip = 0x00}, Status::Ok, 10, 0ms, Bytes(10, 0x00)},
      {"busy for ever", {.stuckBusy = true}, Status::Ok, 10, 0ms, Bytes(10, 0xFF)},
      {"one byte too many", {.extraReplyBytes = 1}, Status::Ok, 10, 0ms, good, 1},
      {"three bytes too many, in pieces", {.pieceSize = 4, .pieceGap = 1ms, .extraReplyBytes = 3}, Status::Ok, 10, 2ms,
       good, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    bridge_.Chip().SetContents(Ramp());
    bridge_.SetFaults(c.faults);
    auto port = OpenBridgePort(bridge_);
    ASSERT_NE(port, nullptr);
    const serial::Clock::Duration start = clock_.Now();
    Exchanged e = Exchange(*port, ReadFrame(0x30, 8), 500ms);
    EXPECT_EQ(e.result.status, c.status);
    EXPECT_EQ(e.result.got, c.got);
    EXPECT_EQ(clock_.Now() - start, c.waited);
    e.reply.resize(e.result.got);
    EXPECT_EQ(e.reply, c.reply);
    EXPECT_EQ(port->PendingInput(), c.pending);
  }
}

TEST_F(BridgeTest, UnpluggedBridgeTakesWritesButTheChipSeesNothing) {
  bridge_.SetFaults({.noReply = true});
  auto port = OpenBridgePort(bridge_);
  ASSERT_NE(port, nullptr);
  Exchange(*port, {kWren});
  EXPECT_TRUE(bridge_.Log().empty());
  EXPECT_EQ(bridge_.Chip().Status(), 0x00);
}

TEST_F(BridgeTest, FailingWritesAreReportedWithASystemCode) {
  bridge_.SetFaults({.writeFails = true});
  auto port = OpenBridgePort(bridge_);
  ASSERT_NE(port, nullptr);
  const Bytes frame{kWren};
  EXPECT_FALSE(port->Write(frame.data(), frame.size()));
  EXPECT_NE(port->LastSystemCode(), 0);
}

TEST_F(BridgeTest, ReplyBytesNotYetReadWaitForTheNextRead) {
  bridge_.Chip().SetContents(Ramp());
  auto port = OpenBridgePort(bridge_);
  ASSERT_NE(port, nullptr);
  port->SetDtr(true);
  const Bytes frame = ReadFrame(0x50, 2);
  port->Write(frame.data(), frame.size());
  Bytes first(3), second(3);
  EXPECT_EQ(port->Read(first.data(), first.size(), 500ms).status, Status::Ok);
  const serial::ReadResult r = port->Read(second.data(), second.size(), 500ms);
  EXPECT_EQ(r.status, Status::Timeout);
  EXPECT_EQ(r.got, 1u);
  EXPECT_EQ(first, (Bytes{0xFF, 0xFF, 0x50}));
  EXPECT_EQ(second[0], 0x51);
}

TEST_F(BridgeTest, OpenIsExclusive) {
  auto first = OpenBridgePort(bridge_);
  ASSERT_NE(first, nullptr);
  EXPECT_TRUE(bridge_.IsOpen());
  serial::OpenError why;
  EXPECT_EQ(OpenBridgePort(bridge_, &why), nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::Busy);
  EXPECT_EQ(Exchange(*first, {kRdsr, 0xFF}).reply, (Bytes{0xFF, 0x00})) << "the first port still works";
  first.reset();
  EXPECT_FALSE(bridge_.IsOpen());
  EXPECT_NE(OpenBridgePort(bridge_, &why), nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::None);
}

TEST_F(BridgeTest, ResetRestoresTheDefaults) {
  bridge_.Chip().SetContents(Ramp());
  bridge_.Chip().SetStatus(0x0E);
  bridge_.Chip().SetPageSize(8);
  bridge_.SetFaults({.noReply = true});
  { auto port = OpenBridgePort(bridge_); }
  bridge_.Reset();
  EXPECT_EQ(&bridge_.Clock(), &serial::SystemClock());
  EXPECT_EQ(bridge_.Chip().Contents()[0x10], 0xFF);
  EXPECT_EQ(bridge_.Chip().Status(), 0x00);
  EXPECT_EQ(bridge_.Chip().PageSize(), 16u);
  EXPECT_FALSE(bridge_.GetFaults().noReply);
}

// The named bridges are shared by the whole process: each test leaves them reset.
class NamedBridges : public testing::ChipFolderTest {
 protected:
  // Opens a named bridge through the serial-port layer, on the test's clock.
  std::unique_ptr<serial::Port> Open(const std::string& name, serial::OpenError* why = nullptr) {
    if (Bridge* bridge = BridgeNamed(name)) bridge->SetClock(clock_);
    return ports::OpenSerialPort(name, why);
  }
  // WREN, a WRITE, its write cycle, and the RDSR that sees it finished.
  void WriteByte(serial::Port& port, std::uint8_t address, std::uint8_t value) {
    Exchange(port, {kWren});
    Exchange(port, {kWrite, address, value});
    clock_.Advance(Eeprom::kDefaultWriteCycle);
    EXPECT_EQ(Exchange(port, {kRdsr, 0xFF}).reply[1], 0x00);
  }
  std::vector<fs::path> DirEntries() const {
    std::vector<fs::path> entries;
    for (const auto& e : fs::directory_iterator(dir_)) entries.push_back(e.path().filename());
    return entries;
  }
};

TEST_F(NamedBridges, EveryOpenOfSimReachesTheSameChip) {
  EXPECT_EQ(BridgeNamed("sim"), &InMemoryBridge());
  auto port = Open("sim");
  ASSERT_NE(port, nullptr);
  WriteByte(*port, 0x33, 0x5C);
  port.reset();

  serial::OpenError why;
  port = Open("sim", &why);
  ASSERT_NE(port, nullptr) << why.message;
  EXPECT_EQ(Exchange(*port, ReadFrame(0x33, 1)).reply[2], 0x5C);
  EXPECT_EQ(Open("sim", &why), nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::Busy);
  EXPECT_EQ(why.device, "sim");
}

TEST_F(NamedBridges, ResetSimulatorsErasesTheInMemoryChip) {
  InMemoryBridge().Chip().SetContents(Ramp());
  ResetSimulators();
  EXPECT_EQ(InMemoryBridge().Chip().Contents()[0x01], 0xFF);
}

TEST_F(NamedBridges, BadSimulatorNamesAreRefused) {
  for (const std::string name : {"sim:", "simulator", "sim2", "", "sim:25x999", "sim:25x64:chip.bin"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(BridgeNamed(name), nullptr);
    serial::OpenError why;
    EXPECT_EQ(OpenSimulatedPort(name, &why), nullptr);
    EXPECT_EQ(why.kind, serial::OpenError::Kind::BadName);
    EXPECT_FALSE(why.message.empty());
  }
  serial::OpenError why;
  EXPECT_EQ(OpenSimulatedPort("sim:25x64:chip.bin", &why), nullptr);
  EXPECT_NE(why.message.find("no chip of the family is named \"25x64\" (25x010, 25x020,"), std::string::npos)
      << why.message;
}

TEST_F(NamedBridges, FileChipIsCreatedErasedAndKeepsWhatWasWritten) {
  const fs::path file = dir_ / "chip.bin";
  const std::string name = "sim:" + file.string();
  auto port = Open(name);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(FileBytes(file), Bytes(256, 0xFF));
  WriteByte(*port, 0x00, 0x11);
  WriteByte(*port, 0xFF, 0x22);
  port.reset();

  Bytes expected(256, 0xFF);
  expected[0x00] = 0x11;
  expected[0xFF] = 0x22;
  EXPECT_EQ(FileBytes(file), expected);
  EXPECT_THAT(DirEntries(), ElementsAre(fs::path("chip.bin"))) << "no temporary file is left behind";

  // Another process would start from the file alone.
  Bridge fresh(file);
  auto again = OpenBridgePort(fresh);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(Exchange(*again, ReadFrame(0xFF, 1)).reply[2], 0x22);
}

TEST_F(NamedBridges, FileChipIsReadAgainAtEachOpen) {
  const fs::path file = dir_ / "chip.bin";
  Bytes ramp(256);
  for (int i = 0; i < 256; ++i) ramp[i] = static_cast<std::uint8_t>(i);
  WriteFile(file, ramp);
  const std::string name = "sim:" + file.string();
  {
    auto port = Open(name);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(Exchange(*port, ReadFrame(0x80, 2)).reply, (Bytes{0xFF, 0xFF, 0x80, 0x81}));
  }
  ramp[0x80] = 0xEE;
  WriteFile(file, ramp);
  auto port = Open(name);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(Exchange(*port, ReadFrame(0x80, 1)).reply[2], 0xEE);
}

TEST_F(NamedBridges, OneFileIsOneChipWhateverItsSpelling) {
  const fs::path file = dir_ / "chip.bin";
  Bridge* plain = BridgeNamed("sim:" + file.string());
  Bridge* dotted = BridgeNamed("sim:" + (dir_ / "." / "sub" / ".." / "chip.bin").string());
  EXPECT_EQ(plain, dotted);
  auto port = Open("sim:" + file.string());
  ASSERT_NE(port, nullptr);
  serial::OpenError why;
  EXPECT_EQ(Open("sim:" + (dir_ / "." / "chip.bin").string(), &why), nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::Busy);
}

TEST_F(NamedBridges, UnusableFilesAreRefusedAndLeftAsTheyAre) {
  struct Case {
    std::string name;
    Bytes contents;  // of the file; empty with `directory`
    bool directory;
    serial::OpenError::Kind kind;
  };
  const std::vector<Case> cases = {
      {"empty file", {}, false, serial::OpenError::Kind::BadName},
      {"255 bytes", Bytes(255, 0x00), false, serial::OpenError::Kind::BadName},
      {"257 bytes", Bytes(257, 0x00), false, serial::OpenError::Kind::BadName},
      {"a HEX file by mistake", Bytes{':', '0', '0', '0', '0', '0', '0', '0', '1', 'F', 'F', '\r', '\n'}, false,
       serial::OpenError::Kind::BadName},
      {"a directory", {}, true, serial::OpenError::Kind::BadName},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = dir_ / "chip.bin";
    fs::remove_all(file);
    if (c.directory)
      fs::create_directory(file);
    else
      WriteFile(file, c.contents);
    serial::OpenError why;
    EXPECT_EQ(Open("sim:" + file.string(), &why), nullptr);
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_NE(why.message.find(file.string()), std::string::npos) << why.message;
    if (!c.directory) {
      EXPECT_EQ(FileBytes(file), c.contents);
    }
  }
}

TEST_F(NamedBridges, FileInAMissingFolderIsNotFound) {
  serial::OpenError why;
  EXPECT_EQ(Open("sim:" + (dir_ / "no-such-folder" / "chip.bin").string(), &why), nullptr);
  EXPECT_EQ(why.kind, serial::OpenError::Kind::NotFound);
  EXPECT_FALSE(fs::exists(dir_ / "no-such-folder"));
}

TEST_F(NamedBridges, AWriteCycleThatCannotBeSavedFailsTheNextWriteNamingTheFileAndWhy) {
  struct Case {
    std::string name;
    std::function<void(const fs::path& file)> spoil;  // done after the open
    int code;                                         // the errno expected, 0: any
    std::function<void()> undo = [] {};
  };
  std::vector<Case> cases = {
      // The file's place is taken by a folder that a rename cannot replace.
      {"a folder in the file's place",
       [](const fs::path& file) {
         fs::remove(file);
         fs::create_directories(file / "in-the-way");
       },
       0},
  };
#ifndef _WIN32
  // On Windows an open port holds its lock file in the folder.
  cases.push_back({"the folder is gone", [](const fs::path& file) { fs::remove_all(file.parent_path()); }, ENOENT});
  // A limit on the size of the files this process writes fails the write of
  // the temporary file itself, as a full disk does, whoever runs the test.
  struct rlimit saved {};
  getrlimit(RLIMIT_FSIZE, &saved);
  cases.push_back({"a file size limit",
                   [saved](const fs::path&) {
                     std::signal(SIGXFSZ, SIG_IGN);
                     struct rlimit small = saved;
                     small.rlim_cur = 100;
                     setrlimit(RLIMIT_FSIZE, &small);
                   },
                   EFBIG, [saved] { setrlimit(RLIMIT_FSIZE, &saved); }});
  // Root may create files in any folder.
  if (geteuid() != 0)
    cases.push_back({"a read-only folder",
                     [](const fs::path& file) {
                       fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
                     },
                     EACCES,
                     [this] { fs::permissions(dir_ / "chips", fs::perms::owner_all); }});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ResetSimulators();
    fs::create_directories(dir_ / "chips");
    const fs::path file = dir_ / "chips" / "chip.bin";
    auto port = Open("sim:" + file.string());
    ASSERT_NE(port, nullptr);
    c.spoil(file);
    Exchange(*port, {kWren});
    Exchange(*port, {kWrite, 0x00, 0x00});
    clock_.Advance(Eeprom::kDefaultWriteCycle);
    port->SetDtr(true);
    const Bytes rdsr{kRdsr, 0xFF};
    const bool written = port->Write(rdsr.data(), rdsr.size());
    const int code = port->LastSystemCode();
    const serial::PortFault fault = port->LastFault();
    const std::string failedFile = fault.file;
    port->SetDtr(false);
    c.undo();
    EXPECT_FALSE(written);
    if (c.code != 0) {
      EXPECT_EQ(code, c.code) << std::generic_category().message(code);
    } else {
      EXPECT_NE(code, 0);
    }
    EXPECT_NE(code, EIO) << "the cause is lost";
    EXPECT_EQ(fault.what, serial::PortFault::What::FileNotSaved);
    EXPECT_EQ(failedFile, BridgeNamed("sim:" + file.string())->File().string());
    // The failure is reported once; the frames after it go through.
    EXPECT_TRUE(port->Write(rdsr.data(), rdsr.size()));
    EXPECT_EQ(port->LastFault().file, "");
    if (fs::is_directory(file.parent_path())) {
      for (const auto& e : fs::directory_iterator(file.parent_path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << "temporary file left: " << e.path();
    }
    port.reset();
    std::error_code ignored;
    fs::remove_all(dir_ / "chips", ignored);
  }
}

TEST_F(NamedBridges, OtherFailuresNameNoFile) {
  auto port = Open("sim");
  ASSERT_NE(port, nullptr);
  InMemoryBridge().SetFaults({.writeFails = true});
  const Bytes frame{kWren};
  EXPECT_FALSE(port->Write(frame.data(), frame.size()));
  EXPECT_EQ(port->LastFault().what, serial::PortFault::What::None);
  EXPECT_EQ(port->LastFault().file, "");
}

#ifndef _WIN32
TEST_F(NamedBridges, SavingTheChipKeepsTheFilesPermissionBits) {
  const fs::path file = dir_ / "chip.bin";
  WriteFile(file, Bytes(256, 0xFF));
  for (const fs::perms mode : {fs::perms(0640), fs::perms(0600), fs::perms(0664)}) {
    SCOPED_TRACE(static_cast<int>(mode));
    fs::permissions(file, mode);
    auto port = Open("sim:" + file.string());
    ASSERT_NE(port, nullptr);
    WriteByte(*port, 0x10, static_cast<std::uint8_t>(mode));
    port.reset();
    EXPECT_EQ(fs::status(file).permissions(), mode);
    EXPECT_EQ(FileBytes(file).at(0x10), static_cast<std::uint8_t>(mode));
  }
}
#endif

}  // namespace
}  // namespace sim
