// The bytes of the serprog protocol: the commands as a programmer receives
// them, the decodings of its answers, and how a frame of the engine becomes
// one O_SPIOP.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "serprog/protocol.h"

namespace serprog {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(SerprogEncoding, SpiOpCarriesLittleEndianLengthsThenTheBytesSent) {
  struct Case {
    const char* what;
    Bytes send;
    std::uint32_t receive;
    Bytes wire;
  };
  const Case cases[] = {
      {"RDSR", {0x05}, 1, {0x13, 0x01, 0x00, 0x00, 0x01, 0x00, 0x00, 0x05}},
      {"WREN", {0x06}, 0, {0x13, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x06}},
      {"READ 16 at 0x20", {0x03, 0x20}, 16, {0x13, 0x02, 0x00, 0x00, 0x10, 0x00, 0x00, 0x03, 0x20}},
      {"READ 8 KiB", {0x03, 0x00, 0x00}, 8192, {0x13, 0x03, 0x00, 0x00, 0x00, 0x20, 0x00, 0x03, 0x00, 0x00}},
      {"24-bit receive", {0x03}, 0x123456, {0x13, 0x01, 0x00, 0x00, 0x56, 0x34, 0x12, 0x03}},
      {"WRITE 2 bytes", {0x02, 0x10, 0xAB, 0xFF},
       0,
       {0x13, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x10, 0xAB, 0xFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EncodeSpiOp(c.send, c.receive), c.wire);
  }
}

TEST(SerprogEncoding, FrequencyAndPollAreLittleEndian) {
  EXPECT_EQ(EncodeSpiFreq(1000000), (std::array<std::uint8_t, 5>{0x14, 0x40, 0x42, 0x0F, 0x00}));
  EXPECT_EQ(EncodeSpiFreq(0x12345678), (std::array<std::uint8_t, 5>{0x14, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_EQ(EncodePollWip(100), (std::array<std::uint8_t, 3>{0x80, 0x64, 0x00}));
  EXPECT_EQ(EncodePollWip(0x1234), (std::array<std::uint8_t, 3>{0x80, 0x34, 0x12}));
}

TEST(SerprogDecoding, ValuesAreLittleEndian) {
  const std::uint8_t b[] = {0x34, 0x12, 0x78, 0x56};
  EXPECT_EQ(Le16(b), 0x1234);
  EXPECT_EQ(Le32(b), 0x56781234u);
}

TEST(SerprogDecoding, CommandMapBitNOfByteNOver8) {
  std::array<std::uint8_t, kCmdMapBytes> bits{};
  bits[0] = 0x01;   // NOP
  bits[2] = 0x09;   // 0x10 SYNCNOP, 0x13 O_SPIOP
  bits[16] = 0x01;  // 0x80
  bits[31] = 0x80;  // 0xFF
  const CommandMap map(bits);
  for (int c = 0; c < 256; ++c) {
    SCOPED_TRACE(c);
    const bool offered = c == 0x00 || c == 0x10 || c == 0x13 || c == 0x80 || c == 0xFF;
    EXPECT_EQ(map.Offers(static_cast<std::uint8_t>(c)), offered);
  }
  CommandMap built;
  for (int c : {0x00, 0x10, 0x13, 0x80, 0xFF}) built.Set(static_cast<std::uint8_t>(c));
  EXPECT_EQ(built.Bits(), bits);
}

TEST(SerprogDecoding, NameStopsAtNulAndShowsOnlyPrintableAscii) {
  struct Case {
    std::string field;  // up to 16 bytes, the rest NUL
    std::string name;
  };
  const Case cases[] = {
      {"eep25-serprog", "eep25-serprog"},
      {"pico-serprog    ", "pico-serprog"},
      {std::string("abc\0def", 7), "abc"},
      {"0123456789abcdef", "0123456789abcdef"},
      {"a\tb\x80" "c", "a?b?c"},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::array<std::uint8_t, kNameBytes> field{};
    std::copy(c.field.begin(), c.field.end(), field.begin());
    EXPECT_EQ(ProgrammerName(field), c.name);
  }
}

TEST(SerprogDecoding, AStreamBufferOfNothingStillLetsOneByteGo) {
  EXPECT_EQ(StreamBuffer(0), 1);
  EXPECT_EQ(StreamBuffer(1), 1);
  EXPECT_EQ(StreamBuffer(0xFFFF), 0xFFFF);
}

TEST(SerprogFrames, TheTrailingFillerIsReadAndDataToTheChipIsSentWhole) {
  struct Case {
    const char* what;
    Bytes frame;
    std::size_t send;
    std::size_t receive;
  };
  Bytes read18(18, 0xFF);
  read18[0] = 0x03;
  read18[1] = 0x20;
  Bytes read2byte(20, 0xFF);
  read2byte[0] = 0x03;
  read2byte[1] = 0x1F;
  read2byte[2] = 0x00;
  Bytes writeErased = {0x02, 0x10, 0xFF, 0xFF, 0xFF, 0xFF};
  const Case cases[] = {
      {"WREN", {0x06}, 1, 0},
      {"WRDI", {0x04}, 1, 0},
      {"RDSR", {0x05, 0xFF}, 1, 1},
      {"READ, one address byte", read18, 2, 16},
      {"READ, two address bytes", read2byte, 3, 17},
      {"READ of the 512-byte chip's upper half", {0x0B, 0x00, 0xFF, 0xFF}, 2, 2},
      {"WRITE of erased bytes", writeErased, 6, 0},
      {"WRITE with address bit 8", {0x0A, 0x00, 0x12, 0xFF}, 4, 0},
      {"WRSR", {0x01, 0x00}, 2, 0},
      {"WRSR of 0xFF", {0x01, 0xFF}, 2, 0},
      {"a filler-only frame still sends its first byte", {0xFF, 0xFF}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FrameSplit split = SplitFrame(c.frame);
    EXPECT_EQ(split.send, c.send);
    EXPECT_EQ(split.receive, c.receive);
  }
}

}  // namespace
}  // namespace serprog
