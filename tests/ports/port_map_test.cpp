// The saved mapping of COM1..COM10: the INI text QSettings keeps it in, the
// store where both programs read it, ResolvePortName with it behind
// EEP25_COMn, and the programmers the dialog offers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "ports/port_map.h"
#include "ports/ports.h"
#include "ports/settings_ini.h"
#include "tests/support/scoped_env.h"
#include "tests/support/temp_dir.h"
#include "usb/ftdi_library.h"
#include "usb/usb_library.h"
#include "usb/wch_library.h"

namespace ports {
namespace {

using support::ScopedEnv;

// Values and what QSettings 6.4 wrote for them after "COMn=" (written by
// QSettings itself and copied here), so that the window's settings and ours
// read the same.
TEST(SettingsIni, EscapesValuesAsQSettingsDoes) {
  struct Case {
    const char* name;
    std::string value;
    std::string written;
  };
  const Case cases[] = {
      {"plain", "ch341a:1-4", "ch341a:1-4"},
      {"'=' quotes it", "rfc2217://host:4000?baud=9600&latency=1", "\"rfc2217://host:4000?baud=9600&latency=1\""},
      {"UTF-8 as it is", "sim:/home/ユーザー/chip.bin", "sim:/home/ユーザー/chip.bin"},
      {"blank at the start, comma, semicolon, quote, backslash, tab", " lead,comma;semi\"q\\b\ttab",
       "\" lead,comma;semi\\\"q\\\\b\\ttab\""},
      {"a leading @ doubled", "@at", "@@at"},
      {"a control character, and the digits after it", std::string("a\x01") + "1b", "a\\x1\\x31\\x62"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ini::EscapeValue(c.value), c.written);
    std::string back;
    ASSERT_TRUE(ini::UnescapeValue(c.written, &back));
    EXPECT_EQ(back, c.value);
  }
}

TEST(SettingsIni, ListsAndVariantsAreNoStrings) {
  std::string value;
  EXPECT_FALSE(ini::UnescapeValue("a,b", &value));
  EXPECT_FALSE(ini::UnescapeValue("@Variant(\\0\\0\\0\\x7f)", &value));
  EXPECT_TRUE(ini::UnescapeValue("  padded  ", &value));
  EXPECT_EQ(value, "padded");
}

TEST(SettingsIni, RewritesOneGroupAndKeepsTheRest) {
  const std::string before =
      "[General]\nlast=1\n\n[ports]\nCOM1=sim\nCOM2=old\n\n[window]\ngeometry=\"1,2\"\n";
  EXPECT_EQ(ini::ReadGroup(before, "ports"), (ini::Values{{"COM1", "sim"}, {"COM2", "old"}}));
  EXPECT_EQ(ini::WriteGroup(before, "ports", {{"COM3", "ch341a:"}}),
            "[General]\nlast=1\n\n[ports]\nCOM3=ch341a:\n\n[window]\ngeometry=\"1,2\"\n");
  EXPECT_EQ(ini::WriteGroup(before, "ports", {}), "[General]\nlast=1\n\n\n[window]\ngeometry=\"1,2\"\n");
  EXPECT_EQ(ini::WriteGroup("[window]\nx=1\n", "ports", {{"COM1", "sim"}}), "[window]\nx=1\n\n[ports]\nCOM1=sim\n");
  EXPECT_EQ(ini::WriteGroup("", "ports", {{"COM1", "sim"}}), "[ports]\nCOM1=sim\n");
  // CR LF, comments, blanks around the key and lines of another group.
  EXPECT_EQ(ini::ReadGroup("[ports]\r\n; note\r\n COM4 = \"a=b\"\r\n[x]\r\nCOM5=no\r\n", "ports"),
            (ini::Values{{"COM4", "a=b"}}));
}

std::string ReadWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The settings of a folder of the test's own; on Windows the user's
// registry, whose mapping is put back afterwards.
class SavedMapTest : public ::testing::Test {
 protected:
  ~SavedMapTest() override { SaveSavedMap(before_); }
  support::TempDir dir_{"eep25-ports-"};
  ScopedEnv config_{"XDG_CONFIG_HOME", dir_.path().string()};
  const SavedMap before_ = LoadSavedMap();
  std::filesystem::path File() const { return dir_.path() / "eep25" / "eep25.conf"; }
};

#ifndef _WIN32
TEST_F(SavedMapTest, SavedWhereQSettingsKeepsTheWindowsSettings) {
  EXPECT_TRUE(LoadSavedMap().empty());
  SaveFailure failure;
  ASSERT_TRUE(SaveSavedMap({{3, "rfc2217://bench:4000?baud=9600"}, {10, "sim"}}, &failure));
  EXPECT_EQ(ReadWhole(File()), "[ports]\nCOM10=sim\nCOM3=\"rfc2217://bench:4000?baud=9600\"\n");
  EXPECT_EQ(LoadSavedMap(), (SavedMap{{3, "rfc2217://bench:4000?baud=9600"}, {10, "sim"}}));
  EXPECT_EQ(SavedMapPlace(), File().string());

  // Another program's settings in the same file stay.
  {
    std::ofstream out(File(), std::ios::binary | std::ios::app);
    out << "\n[window]\nsize=\"1,2\"\n";
  }
  ASSERT_TRUE(SaveSavedMap({{1, "ch341a:"}}));
  EXPECT_EQ(ReadWhole(File()), "[ports]\nCOM1=ch341a:\n\n[window]\nsize=\"1,2\"\n");
  ASSERT_TRUE(SaveSavedMap({}));
  EXPECT_TRUE(LoadSavedMap().empty());
  EXPECT_NE(ReadWhole(File()).find("[window]"), std::string::npos);
}

TEST_F(SavedMapTest, OnlyTheTenPortsAndNamesThatAreSet) {
  std::filesystem::create_directories(File().parent_path());
  std::ofstream(File()) << "[ports]\nCOM0=a\nCOM2=\nCOM03=b\nCOM11=c\nCOM4=d\nCOMX=e\n";
  EXPECT_EQ(LoadSavedMap(), (SavedMap{{4, "d"}}));
  ASSERT_TRUE(SaveSavedMap({{0, "a"}, {2, ""}, {11, "c"}, {5, "e"}}));
  EXPECT_EQ(ReadWhole(File()), "[ports]\nCOM5=e\n");
}

TEST_F(SavedMapTest, HomeWithoutXdgConfigHome) {
  ScopedEnv noXdg("XDG_CONFIG_HOME", nullptr);
  ScopedEnv home("HOME", dir_.path().string());
  ASSERT_TRUE(SaveSavedMap({{2, "sim"}}));
  EXPECT_EQ(ReadWhole(dir_.path() / ".config" / "eep25" / "eep25.conf"), "[ports]\nCOM2=sim\n");
  ScopedEnv noHome("HOME", nullptr);
  SaveFailure failure;
  EXPECT_FALSE(SaveSavedMap({{2, "sim"}}, &failure));
  EXPECT_EQ(failure.cause, SaveFailure::Cause::NoPlace);
  EXPECT_TRUE(LoadSavedMap().empty());
}

TEST_F(SavedMapTest, AFolderThatTakesNoFileKeepsTheOldSettings) {
  ASSERT_TRUE(SaveSavedMap({{2, "sim"}}));
  std::filesystem::permissions(File().parent_path(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  SaveFailure failure;
  const bool saved = SaveSavedMap({{2, "ch341a:"}}, &failure);
  std::filesystem::permissions(File().parent_path(), std::filesystem::perms::owner_all);
  if (saved) GTEST_SKIP() << "running as a user whom folder permissions do not stop";
  EXPECT_EQ(failure.cause, SaveFailure::Cause::SystemError);
  EXPECT_NE(failure.systemCode, 0);
  EXPECT_EQ(LoadSavedMap(), (SavedMap{{2, "sim"}}));
}

// A settings file that cannot be read is not replaced by one that lacks
// what it held.
TEST_F(SavedMapTest, AnUnreadableFileIsNotReplaced) {
  std::filesystem::create_directories(File().parent_path());
  std::ofstream(File()) << "[window]\nsize=1\n";
  std::filesystem::permissions(File(), std::filesystem::perms::none);
  const bool readable = std::ifstream(File()).is_open();
  SaveFailure failure;
  const bool saved = !readable && SaveSavedMap({{2, "sim"}}, &failure);
  std::filesystem::permissions(File(), std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  if (readable) GTEST_SKIP() << "running as a user whom file permissions do not stop";
  EXPECT_FALSE(saved);
  EXPECT_EQ(failure.cause, SaveFailure::Cause::SystemError);
  EXPECT_EQ(ReadWhole(File()), "[window]\nsize=1\n");
}
#endif

// The environment wins, then the saved mapping, then the port itself; the
// same for the window and for eep25-cli's --port COMn, which both ask here.
TEST_F(SavedMapTest, ResolvePortNameTakesTheSavedMappingAfterTheEnvironment) {
  ASSERT_TRUE(SaveSavedMap({{3, "sim"}, {4, "rfc2217://bench:4000"}}));
  ScopedEnv com3("EEP25_COM3", "/dev/ttyUSB0");
  ScopedEnv com4("EEP25_COM4", nullptr);
  ScopedEnv com5("EEP25_COM5", nullptr);
  EXPECT_EQ(ResolvePortName(ComPortPath(3)), "/dev/ttyUSB0");
  EXPECT_EQ(ResolvePortName(ComPortPath(4)), "rfc2217://bench:4000");
  EXPECT_EQ(MappingOf(3).source, PortMapping::Source::Environment);
  EXPECT_EQ(MappingOf(4).source, PortMapping::Source::Saved);
  EXPECT_EQ(MappingOf(5).source, PortMapping::Source::None);
#ifdef _WIN32
  EXPECT_EQ(ResolvePortName(ComPortPath(5)), "\\\\.\\COM5");
#else
  EXPECT_EQ(ResolvePortName(ComPortPath(5)), "/dev/ttyS4");
#endif
  ASSERT_TRUE(SaveSavedMap({}));
  EXPECT_EQ(MappingOf(4).source, PortMapping::Source::None);
}

class ListedBuses final : public usb::Library {
 public:
  std::vector<usb::DeviceInfo> devices;
  usb::Status result = usb::Status::Ok;
  usb::Status List(std::vector<usb::DeviceInfo>* out) override {
    *out = devices;
    return result;
  }
  usb::Status Open(int, int, std::unique_ptr<usb::Device>*) override { return usb::Status::NotFound; }
};

TEST(FindProgrammers, NamesEachProgrammerOnTheBuses) {
  ListedBuses buses;
  buses.devices = {{0x1D6B, 0x0002, 1, 1}, {0x0403, 0x6014, 1, 3}, {0x1A86, 0x5512, 1, 4},
                   {0x1A86, 0x7523, 1, 5},  // the CH340 serial adapter: no programmer
                   {0x0403, 0x6010, 2, 2},  {0x0403, 0x6014, 2, 7}, {0x1A86, 0x5512, 3, 9}};
  std::vector<std::string> names;
  for (const FoundProgrammer& p : FindProgrammers(&buses)) names.push_back(p.name);
  EXPECT_EQ(names, (std::vector<std::string>{"ftdi:0403:6014:0", "ch341a:1-4", "ftdi:0403:6010:0",
                                             "ftdi:0403:6014:1", "ch341a:3-9"}));
  for (const std::string& name : names) EXPECT_EQ(CheckPortName(name), NameProblem::None) << name;
  buses.result = usb::Status::Access;
  EXPECT_TRUE(FindProgrammers(&buses).empty());
  EXPECT_TRUE(FindProgrammers(nullptr).empty());
}

// An FTDI library that only lists: what its ListBoards answers.
class ListingFtdi final : public usb::ftdi::Context {
 public:
  ListingFtdi(std::vector<usb::ftdi::ListedBoard> boards, int result) : boards_(std::move(boards)), result_(result) {}
  int SetInterface(usb::ftdi::Interface) override { return 0; }
  int OpenIndex(int, int, unsigned) override { return usb::ftdi::kNotFound; }
  int OpenSerial(const std::string&) override { return usb::ftdi::kNotFound; }
  int UsbReset() override { return usb::ftdi::kNotFound; }
  int SetLatencyTimer(std::uint8_t) override { return usb::ftdi::kNotFound; }
  int SetBitmode(std::uint8_t, std::uint8_t) override { return usb::ftdi::kNotFound; }
  int WriteData(const std::uint8_t*, int) override { return usb::ftdi::kNotFound; }
  int ReadData(std::uint8_t*, int) override { return usb::ftdi::kNotFound; }
  int PurgeReplies() override { return usb::ftdi::kNotFound; }
  int UsbClose() override { return 0; }
  int ListBoards(std::vector<usb::ftdi::ListedBoard>* boards) override {
    *boards = result_ < 0 ? std::vector<usb::ftdi::ListedBoard>{} : boards_;
    return result_;
  }

 private:
  std::vector<usb::ftdi::ListedBoard> boards_;
  int result_;
};

usb::ftdi::ContextFactory Listing(std::vector<usb::ftdi::ListedBoard> boards, int result = 0) {
  return [=] { return std::make_unique<ListingFtdi>(boards, result); };
}

std::vector<std::string> Names(const std::vector<FoundProgrammer>& found) {
  std::vector<std::string> names;
  for (const FoundProgrammer& p : found) names.push_back(p.name);
  return names;
}

// The FTDI boards by serial number where the FTDI library lists one, by
// place among their kind where it does not (the place counts every board
// of the kind, as the open does), each once: the USB list's FTDI entries
// are the same boards.
TEST(FindProgrammers, NamesFtdiBoardsBySerialWhereTheLibraryListsOne) {
  ListedBuses buses;
  buses.devices = {{0x0403, 0x6014, 1, 3}, {0x1A86, 0x5512, 1, 4}, {0x0403, 0x6010, 2, 2}, {0x0403, 0x6014, 2, 7}};
  const auto listing = Listing({{0x0403, 0x6014, "FT1AAAAA"},
                                {0x0403, 0x6010, "FT2BBBBB"},
                                {0x0403, 0x6014, ""},          // strings that could not be read
                                {0x0403, 0x6014, "FT:3/CCC"},  // not a name "ftdi:SERIAL" takes
                                {0x0403, 0x6001, "A9XYZ"},     // an FT232R: no MPSSE
                                {0x0403, 0x6010, ""}});
  const std::vector<FoundProgrammer> found = FindProgrammers(&buses, listing);
  EXPECT_EQ(Names(found), (std::vector<std::string>{"ch341a:1-4", "ftdi:FT1AAAAA", "ftdi:FT2BBBBB",
                                                    "ftdi:0403:6014:1", "ftdi:0403:6014:2", "ftdi:0403:6010:1"}));
  for (const FoundProgrammer& p : found) EXPECT_EQ(CheckPortName(p.name), NameProblem::None) << p.name;
  ASSERT_EQ(found.size(), 6u);
  EXPECT_EQ(found[1].serial, "FT1AAAAA");
  EXPECT_EQ(found[1].kind, FoundProgrammer::Kind::Ft232h);
  EXPECT_EQ(found[2].kind, FoundProgrammer::Kind::Ft2232h);
  EXPECT_EQ(found[3].serial, "");
  EXPECT_EQ(found[3].bus, 0);  // the FTDI library does not say where
  // Without USB (a build without libusb), the FTDI library still lists.
  EXPECT_EQ(Names(FindProgrammers(nullptr, Listing({{0x0403, 0x6014, "FT1AAAAA"}}))),
            (std::vector<std::string>{"ftdi:FT1AAAAA"}));
}

// An FTDI library that cannot list (none installed, too old, no context):
// the boards on the USB list by place, as without one.
TEST(FindProgrammers, FtdiBoardsFromTheUsbListWhereTheLibraryCannotList) {
  ListedBuses buses;
  buses.devices = {{0x0403, 0x6014, 1, 3}, {0x1A86, 0x5512, 1, 4}};
  const std::vector<std::string> byPlace{"ftdi:0403:6014:0", "ch341a:1-4"};
  EXPECT_EQ(Names(FindProgrammers(&buses, Listing({{0x0403, 0x6014, "FT1AAAAA"}}, usb::ftdi::kNoLibrary))), byPlace);
  EXPECT_EQ(Names(FindProgrammers(&buses, [] { return std::unique_ptr<usb::ftdi::Context>(); })), byPlace);
  EXPECT_EQ(Names(FindProgrammers(&buses, Listing({}))), (std::vector<std::string>{"ch341a:1-4"}));
}

// WCH's library with programmers at some of its indices.
class IndexedWch final : public usb::wch::Library {
 public:
  std::vector<unsigned> present;
  int opens = 0, closes = 0;
  bool OpenDevice(unsigned index) override {
    if (std::find(present.begin(), present.end(), index) == present.end()) return false;
    ++opens;
    return true;
  }
  void CloseDevice(unsigned) override { ++closes; }
  bool SetStream(unsigned, std::uint32_t) override { return false; }
  bool SetPins(unsigned, std::uint8_t, std::uint8_t) override { return false; }
  bool StreamSpi(unsigned, std::uint32_t, std::uint8_t*, std::uint32_t) override { return false; }
  std::uint32_t Version() override { return 0; }
  std::uint32_t DriverVersion() override { return 0; }
};

// WCH's library names the CH341As it opens by index, closing each again,
// and then libusb's entries for them (the same programmers, which libusb
// cannot open with WCH's driver) are left out; without WCH's library, or
// where it opens none, libusb's are offered.
TEST(FindProgrammers, Ch341aThroughWchsLibraryByIndex) {
  ListedBuses buses;
  buses.devices = {{0x1A86, 0x5512, 1, 4}, {0x1A86, 0x5512, 3, 9}};
  IndexedWch wch;
  wch.present = {0, 2};
  const auto ready = [&] { return usb::wch::Loaded{usb::wch::Loaded::State::Ready, "CH341DLLA64.DLL", "", &wch}; };
  const std::vector<FoundProgrammer> found = FindProgrammers(&buses, {}, ready);
  EXPECT_EQ(Names(found), (std::vector<std::string>{"ch341a:0", "ch341a:2"}));
  EXPECT_EQ(wch.opens, 2);
  EXPECT_EQ(wch.closes, 2);
  for (const FoundProgrammer& p : found) EXPECT_EQ(CheckPortName(p.name), NameProblem::None) << p.name;
  const std::vector<std::string> byPlace{"ch341a:1-4", "ch341a:3-9"};
  wch.present = {};
  EXPECT_EQ(Names(FindProgrammers(&buses, {}, ready)), byPlace);
  const auto tooOld = [&] { return usb::wch::Loaded{usb::wch::Loaded::State::TooOld, "CH341DLLA64.DLL", "CH341StreamSPI4", nullptr}; };
  EXPECT_EQ(Names(FindProgrammers(&buses, {}, tooOld)), byPlace);
}

}  // namespace
}  // namespace ports
