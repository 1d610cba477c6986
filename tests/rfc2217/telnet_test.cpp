// The Telnet stream: data and commands separated, whatever the pieces the
// stream arrives in; and what the encoders build.
#include "rfc2217/telnet.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace rfc2217 {
namespace {

using namespace telnet;
using Bytes = std::vector<std::uint8_t>;
using Kind = TelnetEvent::Kind;

TelnetEvent Negotiation(std::uint8_t verb, std::uint8_t option) { return {Kind::Negotiation, verb, option, {}}; }
TelnetEvent Sub(std::uint8_t option, Bytes payload) { return {Kind::Subnegotiation, kSb, option, std::move(payload)}; }
TelnetEvent Command(std::uint8_t verb) { return {Kind::Command, verb, 0, {}}; }

struct Parsed {
  Bytes data;
  std::vector<TelnetEvent> events;
  bool inside = false;
};

// Feeds `stream` cut into pieces at the given offsets.
Parsed FeedInPieces(const Bytes& stream, const std::vector<std::size_t>& cuts) {
  TelnetParser parser;
  Parsed p;
  std::size_t from = 0;
  std::vector<std::size_t> ends = cuts;
  ends.push_back(stream.size());
  for (std::size_t to : ends) {
    parser.Feed(stream.data() + from, to - from, p.data, p.events);
    from = to;
  }
  p.inside = parser.InsideCommand();
  return p;
}

struct StreamCase {
  const char* name;
  Bytes stream;
  Bytes data;
  std::vector<TelnetEvent> events;
};

const StreamCase kStreams[] = {
    {"plain data", {0x00, 0x41, 0xFE, 0x0D, 0x0A, 0x00}, {0x00, 0x41, 0xFE, 0x0D, 0x0A, 0x00}, {}},
    {"IAC IAC is one 0xFF", {0xFF, 0xFF, 0x01, 0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0x01, 0xFF, 0xFF}, {}},
    {"negotiations between data bytes",
     {0x10, kIac, kWill, kBinary, 0x11, kIac, kDo, kComPortOption, kIac, kDont, 1, kIac, kWont, 3, 0x12},
     {0x10, 0x11, 0x12},
     {Negotiation(kWill, kBinary), Negotiation(kDo, kComPortOption), Negotiation(kDont, 1), Negotiation(kWont, 3)}},
    {"NOTIFY-MODEMSTATE between data bytes",
     {0xA5, kIac, kSb, kComPortOption, 107, 0x30, kIac, kSe, 0x5A},
     {0xA5, 0x5A},
     {Sub(kComPortOption, {107, 0x30})}},
    {"answer to SET-CONTROL with a doubled 0xFF and a value that looks like SE",
     {kIac, kSb, kComPortOption, 105, kIac, kIac, kSe, kIac, kSe, 0x01},
     {0x01},
     {Sub(kComPortOption, {105, 0xFF, kSe})}},
    {"NOP, GA and a stray SE carry no data",
     {0x01, kIac, kNop, 0x02, kIac, 249, kIac, kSe, 0x03},
     {0x01, 0x02, 0x03},
     {Command(kNop), Command(249), Command(kSe)}},
    {"a command inside a subnegotiation ends it",
     {kIac, kSb, kComPortOption, 106, 0x10, kIac, kWill, kBinary, 0x77},
     {0x77},
     {Sub(kComPortOption, {106, 0x10}), Negotiation(kWill, kBinary)}},
    {"an empty subnegotiation", {kIac, kSb, kComPortOption, kIac, kSe}, {}, {Sub(kComPortOption, {})}},
    {"0xFF data right after a subnegotiation",
     {kIac, kSb, kComPortOption, 107, 0x00, kIac, kSe, kIac, kIac},
     {0xFF},
     {Sub(kComPortOption, {107, 0x00})}},
};

TEST(TelnetParser, SeparatesDataFromCommandsWhereverTheStreamIsCut) {
  for (const StreamCase& c : kStreams) {
    SCOPED_TRACE(c.name);
    // Whole, then cut once at every place, then a byte at a time.
    std::vector<std::vector<std::size_t>> cutSets = {{}};
    for (std::size_t at = 1; at < c.stream.size(); ++at) cutSets.push_back({at});
    std::vector<std::size_t> everyByte;
    for (std::size_t at = 1; at < c.stream.size(); ++at) everyByte.push_back(at);
    cutSets.push_back(everyByte);
    for (const auto& cuts : cutSets) {
      SCOPED_TRACE("cuts: " + testing::PrintToString(cuts));
      const Parsed p = FeedInPieces(c.stream, cuts);
      EXPECT_EQ(p.data, c.data);
      EXPECT_EQ(p.events, c.events);
      EXPECT_FALSE(p.inside);
    }
  }
}

TEST(TelnetParser, AStreamThatEndsInsideACommandWaitsForTheRest) {
  struct Case {
    const char* name;
    Bytes head;
  };
  const Case cases[] = {
      {"after IAC", {0x01, kIac}},
      {"after IAC WILL", {0x01, kIac, kWill}},
      {"inside a subnegotiation", {0x01, kIac, kSb, kComPortOption, 107}},
      {"after IAC inside a subnegotiation", {0x01, kIac, kSb, kComPortOption, 107, kIac}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TelnetParser parser;
    Bytes data;
    std::vector<TelnetEvent> events;
    parser.Feed(c.head.data(), c.head.size(), data, events);
    EXPECT_EQ(data, Bytes{0x01});
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(parser.InsideCommand());
  }
}

TEST(TelnetParser, AnOverlongSubnegotiationKeepsItsStartAndLosesNoData) {
  Bytes stream = {kIac, kSb, kComPortOption};
  for (int i = 0; i < 1000; ++i) stream.push_back(static_cast<std::uint8_t>(i % 200));
  stream.insert(stream.end(), {kIac, kSe, 0x42});
  const Parsed p = FeedInPieces(stream, {100, 500});
  EXPECT_EQ(p.data, Bytes{0x42});
  ASSERT_EQ(p.events.size(), 1u);
  EXPECT_EQ(p.events[0].payload.size(), TelnetParser::kMaxPayload);
  EXPECT_EQ(p.events[0].payload[10], 10);
}

TEST(TelnetEncoders, DoubleEvery0xFF) {
  Bytes all;
  for (int v = 0; v < 256; ++v) all.push_back(static_cast<std::uint8_t>(v));
  Bytes out;
  AppendEscaped(out, all.data(), all.size());
  ASSERT_EQ(out.size(), 257u);
  EXPECT_EQ(out[255], 0xFF);
  EXPECT_EQ(out[256], 0xFF);
  // What goes out comes back as it was.
  const Parsed p = FeedInPieces(out, {255, 256});
  EXPECT_EQ(p.data, all);
  EXPECT_TRUE(p.events.empty());

  out.clear();
  const std::uint8_t value[4] = {0x00, 0x01, 0xC2, 0x00};  // 115200
  AppendComPortCommand(out, kSetBaudRate, value, sizeof value);
  EXPECT_EQ(out, (Bytes{kIac, kSb, kComPortOption, kSetBaudRate, 0x00, 0x01, 0xC2, 0x00, kIac, kSe}));
  out.clear();
  const std::uint8_t ff[4] = {0x00, 0x00, 0x00, 0xFF};
  AppendComPortCommand(out, kSetBaudRate, ff, sizeof ff);
  EXPECT_EQ(out, (Bytes{kIac, kSb, kComPortOption, kSetBaudRate, 0x00, 0x00, 0x00, 0xFF, 0xFF, kIac, kSe}));
  out.clear();
  AppendNegotiation(out, kWill, kComPortOption);
  EXPECT_EQ(out, (Bytes{kIac, kWill, kComPortOption}));
}

}  // namespace
}  // namespace rfc2217
