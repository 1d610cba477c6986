// The RFC 2217 backend against a server written here (fake_server.h): what
// goes over the connection and in which order, what a difficult server
// sends back, failures at open and in the middle of a transaction, and the
// device layer's whole-chip operations on a simulated bridge behind the
// server.
#include "rfc2217/rfc2217_port.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "device/chip_ops.h"
#include "device/eeprom.h"
#include "device/dtr_bridge.h"
#include "ports/ports.h"
#include "sim/bridge.h"
#include "tests/rfc2217/fake_server.h"
#include "tests/rfc2217/free_port.h"
#include "tests/rfc2217/read_bound.h"

namespace rfc2217 {
namespace {

using namespace std::chrono_literals;
using testing::FakeServer;
using Record = FakeServer::Record;
using RKind = Record::Kind;
using serial::OpenError;
using serial::ReadResult;
using Bytes = std::vector<std::uint8_t>;

using testing::Since;

// One transaction as the link makes it.
Bytes Exchange(serial::Port& port, Bytes frame) {
  EXPECT_TRUE(port.SetDtr(true));
  EXPECT_TRUE(port.Write(frame.data(), frame.size()));
  const ReadResult r = port.Read(frame.data(), frame.size(), 2s);
  EXPECT_EQ(r.status, ReadResult::Status::Ok);
  EXPECT_EQ(r.got, frame.size());
  EXPECT_TRUE(port.SetDtr(false));
  return frame;
}

Bytes AllByteValues() {
  Bytes b;
  for (int v = 0; v < 256; ++v) b.push_back(static_cast<std::uint8_t>(v));
  return b;
}

// The SET-CONTROL values and the data, without the rest.
std::vector<Record> Lines(const std::vector<Record>& records) {
  std::vector<Record> out;
  for (const Record& r : records)
    if (r.kind == RKind::Control || r.kind == RKind::Data || r.kind == RKind::ReplyComplete) out.push_back(r);
  return out;
}

TEST(ParseAddress, ReadsHostAndPort) {
  struct Case {
    const char* name;
    std::optional<Address> address;
  };
  const Case cases[] = {
      {"rfc2217://pi.local:2217", Address{"pi.local", 2217}},
      {"rfc2217://192.168.1.20:7000", Address{"192.168.1.20", 7000}},
      {"rfc2217://[::1]:2217", Address{"::1", 2217}},
      {"rfc2217://[fe80::1%eth0]:1", Address{"fe80::1%eth0", 1}},
      {"rfc2217://h:65535", Address{"h", 65535}},
      {"rfc2217://pi.local", std::nullopt},
      {"rfc2217://pi.local:", std::nullopt},
      {"rfc2217://:2217", std::nullopt},
      {"rfc2217://pi.local:0", std::nullopt},
      {"rfc2217://pi.local:65536", std::nullopt},
      {"rfc2217://pi.local:99999", std::nullopt},
      {"rfc2217://pi.local:100000", std::nullopt},
      {"rfc2217://pi.local:+2217", std::nullopt},
      {"rfc2217://pi.local:02217", std::nullopt},
      {"rfc2217://pi.local:22x", std::nullopt},
      {"rfc2217://pi.local:2217/", std::nullopt},
      {"rfc2217://pi.local:2217:1", std::nullopt},
      {"rfc2217://::1:2217", std::nullopt},
      {"rfc2217://[::1]", std::nullopt},
      {"rfc2217://[::1]2217", std::nullopt},
      {"rfc2217://[pi.local]:2217", std::nullopt},
      {"rfc2217://user@pi.local:2217", std::nullopt},
      {"rfc2217://pi local:2217", std::nullopt},
      {"rfc2217:/pi.local:2217", std::nullopt},
      {"RFC2217://pi.local:2217", std::nullopt},
      {"/dev/ttyUSB0", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ParseAddress(c.name), c.address);
  }
}

class Rfc2217PortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    bridge_.SetClock(clock_);
    bridgePort_ = sim::OpenBridgePort(bridge_);
    ASSERT_NE(bridgePort_, nullptr);
  }

  std::unique_ptr<serial::Port> Open(const std::string& name, OpenError* why = nullptr) {
    return ports::OpenSerialPort(name, why);
  }

  testing::SharedFakeClock clock_;
  sim::Bridge bridge_;
  std::unique_ptr<serial::Port> bridgePort_;
};

TEST_F(Rfc2217PortTest, OffersItsOptionsRefusesOthersAndDeselectsAtOpenAndClose) {
  FakeServer server({});
  ASSERT_TRUE(server.ok());
  OpenError why;
  auto port = Open(server.Name(), &why);
  ASSERT_NE(port, nullptr) << why.message;
  EXPECT_EQ(why.kind, OpenError::Kind::None);
  EXPECT_EQ(why.device, server.Name());
  EXPECT_EQ(Exchange(*port, {0x01, 0x02}), (Bytes{0x01, 0x02}));
  port.reset();
  ASSERT_TRUE(server.WaitUntilClientGone());

  const std::vector<Record> records = server.Records();
  std::vector<Record> offers(records.begin(), records.begin() + std::min<std::size_t>(5, records.size()));
  EXPECT_EQ(offers, (std::vector<Record>{{RKind::Negotiation, telnet::kComPortOption, telnet::kWill},
                                         {RKind::Negotiation, telnet::kBinary, telnet::kWill},
                                         {RKind::Negotiation, telnet::kBinary, telnet::kDo},
                                         {RKind::Negotiation, telnet::kSuppressGoAhead, telnet::kWill},
                                         {RKind::Negotiation, telnet::kSuppressGoAhead, telnet::kDo}}));
  // The server asked for ECHO and TERMINAL-TYPE and offered options in
  // replies: each refused, nothing agreed to again.
  const auto count = [&](std::uint8_t verb, std::uint32_t option) {
    return std::count(records.begin(), records.end(), Record{RKind::Negotiation, option, verb});
  };
  EXPECT_EQ(count(telnet::kDont, 1), 1);
  EXPECT_EQ(count(telnet::kWont, 24), 1);
  EXPECT_EQ(count(telnet::kDont, 31), 1);
  EXPECT_EQ(count(telnet::kWill, telnet::kComPortOption), 1);
  EXPECT_EQ(count(telnet::kDo, telnet::kBinary), 1);
  EXPECT_EQ(Lines(records), (std::vector<Record>{{RKind::Control, telnet::kDtrOff},
                                                 {RKind::Control, telnet::kDtrOn},
                                                 {RKind::Data, 0x01},
                                                 {RKind::Data, 0x02},
                                                 {RKind::ReplyComplete, 0},
                                                 {RKind::Control, telnet::kDtrOff},
                                                 {RKind::Control, telnet::kDtrOff}}));
}

TEST_F(Rfc2217PortTest, EveryByteValuePassesBothWaysThroughTheNoise) {
  FakeServer server({});
  ASSERT_TRUE(server.ok());
  auto port = Open(server.Name());
  ASSERT_NE(port, nullptr);
  const Bytes all = AllByteValues();
  EXPECT_EQ(Exchange(*port, all), all);
  // A frame of nothing but 0xFF, as the filler of a read is.
  const Bytes filler(64, 0xFF);
  EXPECT_EQ(Exchange(*port, filler), filler);
  port.reset();
  ASSERT_TRUE(server.WaitUntilClientGone());
  Bytes seen;
  for (const Record& r : server.Records())
    if (r.kind == RKind::Data) seen.push_back(static_cast<std::uint8_t>(r.value));
  Bytes sent = all;
  sent.insert(sent.end(), filler.begin(), filler.end());
  EXPECT_EQ(seen, sent);
}

TEST_F(Rfc2217PortTest, ANamedSpeedIsSetBeforeTheFirstDeselect) {
  struct Case {
    const char* suffix;
    std::optional<std::uint32_t> baud;
  };
  const Case cases[] = {
      {"", std::nullopt},
      {"?baud=115200", 115200},
      {"?baud=255", 255},  // an 0xFF in the value, doubled on the way
      {"?baud=4294967295", 4294967295u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.suffix);
    FakeServer server({});
    ASSERT_TRUE(server.ok());
    auto port = Open(server.Name() + c.suffix);
    ASSERT_NE(port, nullptr);
    port.reset();
    ASSERT_TRUE(server.WaitUntilClientGone());
    std::vector<Record> settings;
    for (const Record& r : server.Records())
      if (r.kind == RKind::Baud || r.kind == RKind::Control) settings.push_back(r);
    // Without a speed, 0: a question that changes nothing.
    std::vector<Record> expected = {{RKind::Baud, c.baud.value_or(0)}};
    expected.push_back({RKind::Control, telnet::kDtrOff});
    expected.push_back({RKind::Control, telnet::kDtrOff});
    EXPECT_EQ(settings, expected);
  }
}

TEST_F(Rfc2217PortTest, TheLinkSelectsBeforeTheFrameAndDeselectsOnlyAfterTheWholeReply) {
  FakeServer server({bridgePort_.get()});
  ASSERT_TRUE(server.ok());
  auto bus = std::make_unique<DtrBridge>(ports::OpenSerialPort(server.Name()), clock_);
  ASSERT_NE(bus->Port(), nullptr);
  LinkResult result = LinkResult::Ok;
  const std::uint8_t status = ReadStatus(*bus, &result);
  EXPECT_EQ(result, LinkResult::Ok);
  EXPECT_EQ(status, 0x00);
  std::uint8_t block[16] = {};
  EXPECT_EQ(ReadBlock(*bus, 0x10, block, 16), LinkResult::Ok);
  bus.reset();
  ASSERT_TRUE(server.WaitUntilClientGone());

  // Each transaction: DTR ON, its bytes, the whole reply, DTR OFF.
  std::vector<Record> expected = {{RKind::Control, telnet::kDtrOff}};
  const auto transaction = [&expected](const Bytes& frame) {
    expected.push_back({RKind::Control, telnet::kDtrOn});
    for (std::uint8_t b : frame) expected.push_back({RKind::Data, b});
    expected.push_back({RKind::ReplyComplete, 0});
    expected.push_back({RKind::Control, telnet::kDtrOff});
  };
  transaction({0x05, 0xFF});
  Bytes read = {0x03, 0x10};
  read.resize(18, 0xFF);
  transaction(read);
  expected.push_back({RKind::Control, telnet::kDtrOff});
  // The server may see the frame in any number of pieces, each answered
  // at once; merge the reply marks of one frame.
  std::vector<Record> lines;
  for (const Record& r : Lines(server.Records()))
    if (r.kind != RKind::ReplyComplete || lines.empty() || lines.back().kind != RKind::ReplyComplete) lines.push_back(r);
  EXPECT_EQ(lines, expected);
  // And the chip saw two selections with exactly those bytes.
  std::vector<Bytes> frames;
  for (const sim::Selection& s : bridge_.Log())
    if (s.selected) frames.push_back(s.in);
  EXPECT_EQ(frames, (std::vector<Bytes>{{0x05, 0xFF}, read}));
}

TEST_F(Rfc2217PortTest, WholeChipReadWriteAndCompareThroughTheDeviceLayer) {
  FakeServer server({bridgePort_.get()});
  ASSERT_TRUE(server.ok());
  std::array<std::uint8_t, ChipSize> image{};
  for (int i = 0; i < ChipSize; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(255 - i);
  auto bus = std::make_unique<DtrBridge>(ports::OpenSerialPort(server.Name()), clock_);
  ASSERT_NE(bus->Port(), nullptr);
  int progress = 0;
  EXPECT_EQ(WriteChip(*bus, image, [&progress](int written) { progress = written; }), LinkResult::Ok);
  EXPECT_EQ(progress, ChipSize);
  std::array<std::uint8_t, ChipSize> back{};
  EXPECT_EQ(ReadChip(*bus, back), LinkResult::Ok);
  EXPECT_EQ(back, image);
  CompareResult same = CompareChip(*bus, image);
  EXPECT_EQ(same.link, LinkResult::Ok);
  EXPECT_TRUE(same.equal);
  image[0x9C] ^= 0x01;
  CompareResult differs = CompareChip(*bus, image);
  EXPECT_EQ(differs.link, LinkResult::Ok);
  EXPECT_FALSE(differs.equal);
  EXPECT_EQ(differs.address, 0x9C);
  bus.reset();
  for (int i = 0; i < ChipSize; ++i)
    EXPECT_EQ(bridge_.Chip().Contents()[static_cast<std::size_t>(i)], static_cast<std::uint8_t>(255 - i)) << i;
}

// How a server starts: the open waits for its answer to the negotiation, so
// that its own text and its pauses never meet the chip's replies.
TEST_F(Rfc2217PortTest, TheOpenWaitsForTheServersAnswerAndDropsItsBanner) {
  struct Case {
    const char* what;
    FakeServer::Options options;
    std::chrono::milliseconds atLeast;  // the open cannot be quicker
  };
  const Case cases[] = {
      {"a banner", {.bridge = bridgePort_.get(), .banner = "Welcome to the bench\r\n"}, 0ms},
      {"a banner, no noise", {.bridge = bridgePort_.get(), .noise = false, .banner = "ser2net port 2000\r\n"}, 0ms},
      // Longer than the reply bound: a frame sent before the server reads
      // would find its reply too late.
      {"a pause before it negotiates", {.bridge = bridgePort_.get(), .negotiationDelay = 800ms}, 800ms},
      {"no answer to TIMING-MARK", {.bridge = bridgePort_.get(), .ignoreTimingMark = true}, kTimingMarkGrace},
      {"no answer to SET-BAUDRATE", {.bridge = bridgePort_.get(), .ignoreSpeed = true}, kTimingMarkGrace},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server(c.options);
    ASSERT_TRUE(server.ok());
    const auto t0 = std::chrono::steady_clock::now();
    serial::OpenError why;
    auto bus = std::make_unique<DtrBridge>(ports::OpenSerialPort(server.Name(), &why), clock_);
    ASSERT_NE(bus->Port(), nullptr) << why.message;
    EXPECT_GE(Since(t0), c.atLeast);
    EXPECT_LT(Since(t0), kNegotiationBound);
    LinkResult result = LinkResult::Ok;
    EXPECT_EQ(ReadStatus(*bus, &result), 0x00);
    EXPECT_EQ(result, LinkResult::Ok);
    std::uint8_t block[16] = {};
    EXPECT_EQ(ReadBlock(*bus, 0x00, block, 16), LinkResult::Ok);
    bus.reset();
  }
}

TEST_F(Rfc2217PortTest, AServerThatClosesOrNeverNegotiatesFailsTheOpenWithItsText) {
  struct Case {
    const char* what;
    FakeServer::Options options;
    OpenError::Kind kind;
    Failure failure;
    std::string text;
  };
  const Case cases[] = {
      {"ser2net to a second client", {.refuseWith = "Port already in use\r\n"}, OpenError::Kind::Busy,
       Failure::ServerBusy, "Port already in use"},
      {"another refusal", {.refuseWith = "Too many connections\r\n"}, OpenError::Kind::Other, Failure::ServerClosed,
       "Too many connections"},
      {"a refusal that is not text", {.refuseWith = std::string("\x01\x02\x80", 3)}, OpenError::Kind::Other,
       Failure::ServerClosed, ""},
      {"a server that never sends", {.silent = true}, OpenError::Kind::Other, Failure::NoNegotiation, ""},
      {"a server that floods notifications and never negotiates",
       {.flood = FakeServer::Options::Flood::Notifications, .floodFirst = true}, OpenError::Kind::Other,
       Failure::Flooded, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server(c.options);
    ASSERT_TRUE(server.ok());
    Settings settings;
    settings.negotiationBound = 300ms;
    OpenError why;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenRfc2217Port(server.Name(), settings, &why), nullptr);
    const auto took = Since(t0);
    if (c.failure == Failure::NoNegotiation || c.failure == Failure::Flooded) {
      EXPECT_GE(took, settings.negotiationBound);
      EXPECT_EQ(why.cause.bound, settings.negotiationBound);
    }
    if (c.failure == Failure::Flooded) {
      EXPECT_EQ(why.cause.what, serial::OpenCause::What::Flooded);
      EXPECT_GE(why.cause.have, static_cast<long long>(kFloodedOpen));
    }
    EXPECT_LT(took, 5s);
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_EQ(ClassifyOpenError(why), c.failure);
    EXPECT_EQ(why.message, c.text);
    EXPECT_EQ(why.device, server.Name());
  }
}

// A stop asked for while the open waits for a server's negotiation ends the
// open within a slice of the wait, not after the negotiation's bound.
TEST_F(Rfc2217PortTest, AStopRequestEndsTheWaitForTheNegotiation) {
  const FakeServer::Options silent{.silent = true};
  const FakeServer::Options flooding{.flood = FakeServer::Options::Flood::Notifications, .floodFirst = true};
  for (const FakeServer::Options& options : {silent, flooding}) {
    FakeServer server(options);
    ASSERT_TRUE(server.ok());
    Settings settings;
    int asked = 0;
    settings.stop = [&asked] { return ++asked >= 3; };
    OpenError why;
    // The wall clock only as a guard: without the stop the open waits out
    // the whole negotiation bound of 5 s.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(OpenRfc2217Port(server.Name(), settings, &why), nullptr);
    EXPECT_LT(Since(t0), 3 * kStopSlice + 1s);
    EXPECT_EQ(why.kind, OpenError::Kind::Other);
    EXPECT_EQ(why.cause.what, serial::OpenCause::What::Stopped);
    EXPECT_EQ(asked, 3);
  }
}

TEST(ServerText, IsPrintableTextOnOneLineOrNothing) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case cases[] = {
      {"Port already in use\r\n", "Port already in use"},
      {"  Welcome\r\n\r\nto the bench \n", "Welcome / to the bench"},
      {"\tx", "x"},
      {"\r\n \r\n", ""},
      {"", ""},
      {std::string("in\0use", 6), ""},
      {"\x1b[2Jclear", "clear"},
      {"\x1b[31mRED\x1b[0m ready", "RED ready"},
      {"\x1b]0;title\x07", ""},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"\xe3\x82\xb7\xe3\x83\xaa\xe3\x82\xa2\xe3\x83\xab ready\r\n", "\xe3\x82\xb7\xe3\x83\xaa\xe3\x82\xa2\xe3\x83\xab ready"},
      {"caf\xc3", ""},
      {"\xc2\x9b" "31m", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const Bytes b(c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(ServerText(b.data(), b.size()), c.text);
  }
}

TEST_F(Rfc2217PortTest, AConnectionClosedInTheMiddleOfAReplyFailsTheTransaction) {
  FakeServer server({.bridge = nullptr, .silent = false, .refuseComPort = false, .noise = false,
                     .closeAfterReplyBytes = 7});
  ASSERT_TRUE(server.ok());
  auto port = Open(server.Name());
  ASSERT_NE(port, nullptr);
  Bytes frame(18, 0xA5);
  ASSERT_TRUE(port->SetDtr(true));
  ASSERT_TRUE(port->Write(frame.data(), frame.size()));
  const auto t0 = std::chrono::steady_clock::now();
  const ReadResult r = port->Read(frame.data(), frame.size(), 5s);
  EXPECT_LT(Since(t0), 2s);  // at once, not at the bound
  EXPECT_EQ(r.status, ReadResult::Status::Failed);
  EXPECT_EQ(r.got, 7u);
  EXPECT_TRUE(IsConnectionLost(r.systemCode)) << r.systemCode;
  // The port stays failed; the link's writes and DTR changes fail with it.
  EXPECT_FALSE(port->Write(frame.data(), frame.size()));
  EXPECT_FALSE(port->SetDtr(false));
  EXPECT_TRUE(IsConnectionLost(port->LastSystemCode()));
}

TEST_F(Rfc2217PortTest, TheLinkReportsALostConnectionAsAFailedTransaction) {
  FakeServer server({.bridge = bridgePort_.get(), .silent = false, .refuseComPort = false, .noise = true,
                     .closeAfterReplyBytes = 2 + 18 + 5});
  ASSERT_TRUE(server.ok());
  auto bus = std::make_unique<DtrBridge>(ports::OpenSerialPort(server.Name()), clock_);
  ASSERT_NE(bus->Port(), nullptr);
  LinkResult result = LinkResult::Ok;
  ReadStatus(*bus, &result);
  EXPECT_EQ(result, LinkResult::Ok);
  std::uint8_t block[16] = {};
  EXPECT_EQ(ReadBlock(*bus, 0x00, block, 16), LinkResult::Ok);
  EXPECT_EQ(ReadBlock(*bus, 0x10, block, 16), LinkResult::ReadFailed);
  const LinkFailure failure = bus->LastFailure();
  EXPECT_EQ(failure.expected, 18);
  EXPECT_EQ(failure.received, 5);
  EXPECT_TRUE(IsConnectionLost(failure.systemCode));
  EXPECT_EQ(failure.fault.what, serial::PortFault::What::ConnectionLost);
  bus.reset();
}

TEST_F(Rfc2217PortTest, AServerWithoutTheComPortOptionFailsTheFirstTransaction) {
  FakeServer server({.bridge = bridgePort_.get(), .silent = false, .refuseComPort = true});
  ASSERT_TRUE(server.ok());
  auto bus = std::make_unique<DtrBridge>(ports::OpenSerialPort(server.Name()), clock_);
  ASSERT_NE(bus->Port(), nullptr);
  LinkResult result = LinkResult::Ok;
  ReadStatus(*bus, &result);
  // The refusal came while the open waited for the negotiation: the frame
  // never goes.
  EXPECT_EQ(result, LinkResult::WriteFailed);
  EXPECT_TRUE(IsComPortRefused(bus->LastFailure().systemCode));
  EXPECT_FALSE(IsConnectionLost(bus->LastFailure().systemCode));
  EXPECT_EQ(bus->LastFailure().fault.what, serial::PortFault::What::NotRfc2217Server);
  bus.reset();
}

// A server that never stops sending: every look at pending input returns
// within its bound and holds no more than the bound allows, and the link's
// next transaction fails instead of hanging.
TEST_F(Rfc2217PortTest, AServerThatFloodsTheConnectionKeepsEveryDrainBounded) {
  using Flood = FakeServer::Options::Flood;
  struct Case {
    const char* what;
    Flood flood;
    LinkResult result;
  };
  const Case cases[] = {
      {"notifications", Flood::Notifications, LinkResult::NoReply},
      {"data", Flood::Data, LinkResult::SurplusReply},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeServer server({.bridge = nullptr, .silent = false, .refuseComPort = false, .noise = false,
                       .flood = c.flood});
    ASSERT_TRUE(server.ok());
    auto port = Open(server.Name());
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(server.WaitUntilFlooded());
    // The wall clock only as a guard: without the bound these calls never return.
    const auto t0 = std::chrono::steady_clock::now();
    std::size_t most = 0;
    for (int round = 0; round < 50; ++round) {
      most = std::max(most, port->PendingInput());
      if (round % 10 == 9) {
        EXPECT_TRUE(port->DiscardInput());
      }
    }
    EXPECT_LT(Since(t0), 50 * serial::kDrainBound + 5s);
    EXPECT_LE(most, serial::kMaxHeldInput);
    if (c.flood == Flood::Data) {
      EXPECT_GT(most, 0u);
    } else {
      EXPECT_EQ(most, 0u) << "a notification is no data";
    }
    port.reset();

    auto bus = std::make_unique<DtrBridge>(ports::OpenSerialPort(server.Name()), clock_);
    ASSERT_NE(bus->Port(), nullptr);
    const auto t1 = std::chrono::steady_clock::now();
    LinkResult result = LinkResult::Ok;
    ReadStatus(*bus, &result);
    EXPECT_EQ(result, c.result);
    EXPECT_LT(Since(t1), kReplyBound + 5s);
    bus.reset();
  }
}

TEST_F(Rfc2217PortTest, FailedOpensNameTheirCause) {
  struct Case {
    const char* what;
    std::string name;
    OpenError::Kind kind;
    Failure failure;
    serial::OpenCause::What cause;
  };
  const int nobody = testing::FreeLoopbackPort();
  const Case cases[] = {
      {"nothing listens", "rfc2217://127.0.0.1:" + std::to_string(nobody), OpenError::Kind::NotFound,
       Failure::Refused, serial::OpenCause::What::ConnectionRefused},
      {"no port number", "rfc2217://127.0.0.1", OpenError::Kind::BadName, Failure::BadName,
       serial::OpenCause::What::BadAddress},
      {"a speed of 0", "rfc2217://127.0.0.1:2217?baud=0", OpenError::Kind::BadName, Failure::BadName,
       serial::OpenCause::What::OptionBadValue},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OpenError why;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(c.name, &why), nullptr);
    EXPECT_LT(Since(t0), kConnectBound);
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_EQ(why.device, c.name);
    EXPECT_EQ(ClassifyOpenError(why), c.failure);
    EXPECT_EQ(why.backend, serial::Backend::Rfc2217);
    EXPECT_EQ(why.cause.what, c.cause);
    if (c.cause == serial::OpenCause::What::ConnectionRefused) {
      EXPECT_EQ(why.cause.host, "127.0.0.1");
      EXPECT_EQ(why.cause.port, nobody);
    }
  }
}

TEST(Rfc2217Connect, AHostThatDoesNotExistIsNotFound) {
  OpenError why;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(ports::OpenSerialPort("rfc2217://no-such-host.invalid:2217", &why), nullptr);
  if (why.kind == OpenError::Kind::Other && ClassifyOpenError(why) == Failure::NoAnswer && Since(t0) >= kConnectBound)
    GTEST_SKIP() << "the name service of this machine did not answer within " << kConnectBound.count() << " ms";
  EXPECT_EQ(why.kind, OpenError::Kind::NotFound);
  EXPECT_EQ(ClassifyOpenError(why), Failure::HostNotFound);
  EXPECT_EQ(why.systemCode, 0);
  EXPECT_FALSE(why.message.empty());
}

TEST(Rfc2217Connect, AServerThatTakesNoConnectionIsGivenUpAtTheBound) {
  // A listener whose queue of connections is full: further connection
  // requests go unanswered, as a host behind a firewall that drops them.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 0), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &size), 0);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(fd);
  }
  const std::string name = "rfc2217://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  Settings settings;
  settings.connectBound = 200ms;
  OpenError why;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(OpenRfc2217Port(name, settings, &why), nullptr);
  const auto took = Since(t0);
  EXPECT_GE(took, 200ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_EQ(ClassifyOpenError(why), Failure::NoAnswer);
  for (int fd : fillers) ::close(fd);
  ::close(listener);
}

}  // namespace
}  // namespace rfc2217
