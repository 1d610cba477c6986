// The serprog firmware (firmware/serprog.c) on the bench: its real machine
// code on an emulated ATmega328P, the simulated chip on PB2, spoken to in
// serprog bytes through the bench's port on the bench's time. The host side
// here is the least a test needs (a command out, its answer in), built from
// the protocol's text, not eep25's client.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "avrbench/firmware_bench.h"
#include "chips/instructions.h"
#include "sim/chip_models.h"
#include "sim/eeprom.h"
#include "tests/avrbench/bench_fixture.h"

namespace avrbench::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;

constexpr std::uint8_t kNop = 0x00;        // ACK
constexpr std::uint8_t kQIface = 0x01;     // ACK, 16-bit version
constexpr std::uint8_t kQCmdMap = 0x02;    // ACK, 32-byte map
constexpr std::uint8_t kQPgmName = 0x03;   // ACK, 16-byte name
constexpr std::uint8_t kQSerBuf = 0x04;    // ACK, 16-bit size
constexpr std::uint8_t kQBusType = 0x05;   // ACK, bus flags
constexpr std::uint8_t kSyncNop = 0x10;    // NAK, ACK
constexpr std::uint8_t kSBusType = 0x12;   // bus flags; ACK
constexpr std::uint8_t kOSpiOp = 0x13;     // slen, rlen, data; ACK, rlen bytes
constexpr std::uint8_t kSSpiFreq = 0x14;   // 32-bit Hz; ACK, 32-bit Hz
constexpr std::uint8_t kSPinState = 0x15;  // 0 off, else on; ACK
constexpr std::uint8_t kXPollWip = 0x80;   // the firmware's own: 16-bit ms; ACK, status / NAK

constexpr std::uint8_t kBusSpi = 0x08;
constexpr std::size_t kSerBuf = 255;

Bytes Le(std::uint32_t value, int bytes) {
  Bytes out;
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// O_SPIOP: `send` while selected, then `rlen` bytes read.
Bytes SpiOp(const Bytes& send, std::uint32_t rlen) {
  return Cat({{kOSpiOp}, Le(static_cast<std::uint32_t>(send.size()), 3), Le(rlen, 3), send});
}

Bytes PollWip(std::uint16_t ms) { return Cat({{kXPollWip}, Le(ms, 2)}); }

// READ or WRITE of `model` at `address`, the address in as many bytes as
// the chip takes.
Bytes Addressed(std::uint8_t opcode, const sim::ChipModel& model, std::size_t address) {
  Bytes out{opcode};
  for (int i = model.addressBytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(address >> (8 * i)));
  return out;
}

// Each image on a line at its own speed.
constexpr Board kSerprogBoards[] = {
    {"eep25-serprog-16mhz-1000000", 16000000, Wiring::InBand, 1000000},
    {"eep25-serprog-16mhz-115200", 16000000, Wiring::InBand, 115200},
    {"eep25-serprog-8mhz-1000000", 8000000, Wiring::InBand, 1000000},
    {"eep25-serprog-8mhz-115200", 8000000, Wiring::InBand, 115200},
};

class SerprogOnFirmware : public ::testing::TestWithParam<Board> {
 protected:
  void SetUp() override {
    const Board& b = GetParam();
    const std::filesystem::path image = FirmwareImage(b.image);
    ASSERT_FALSE(image.empty()) << "firmware image " << b.image << " was not built";
    bench_ = std::make_unique<FirmwareBench>(BenchConfig{image, b.clockHz, b.wiring, b.lineBaud});
    ASSERT_TRUE(bench_->Ok()) << bench_->Error();
    port_ = OpenBenchPort(*bench_);
    ASSERT_NE(port_, nullptr);
  }

  FirmwareBench& Bench() { return *bench_; }

  // Sends `request` and reads `answer` bytes within `bound` of the bench's
  // time; fewer when they did not come.
  Bytes Do(const Bytes& request, std::size_t answer, milliseconds bound = milliseconds(50)) {
    port_->Write(request.data(), request.size());
    Bytes got(answer);
    const serial::ReadResult r = port_->Read(got.data(), answer, bound);
    got.resize(r.got);
    return got;
  }

  // Nothing more than asked for: no byte within a few frames' time.
  bool NothingMore() {
    std::uint8_t extra = 0;
    return port_->Read(&extra, 1, milliseconds(2)).got == 0;
  }

  // What a host does after it lost its place: NOPs, enough to end any
  // operation that waits for bytes, then SYNCNOP until it answers NAK, ACK.
  bool Resync() {
    for (int attempt = 0; attempt < 32; ++attempt) {
      const Bytes nops(32, kNop);
      port_->Write(nops.data(), nops.size());
      Bench().SleepFor(milliseconds(50));
      port_->DiscardInput();
      if (Do({kSyncNop}, 2, milliseconds(20)) == Bytes{kNak, kAck}) return true;
    }
    return false;
  }

  void SelectModel(const char* name) {
    const sim::ChipModel* model = sim::FindChipModel(name);
    ASSERT_NE(model, nullptr) << name;
    Bench().Chip().SetModel(*model);
  }

  std::unique_ptr<FirmwareBench> bench_;
  std::unique_ptr<serial::Port> port_;
};

// The command map as the protocol lays it out: command n is bit n % 8 of byte n / 8.
Bytes ExpectedMap() {
  Bytes map(32, 0);
  for (std::uint8_t c : {kNop, kQIface, kQCmdMap, kQPgmName, kQSerBuf, kQBusType, kSyncNop, kSBusType, kOSpiOp,
                         kSSpiFreq, kSPinState, kXPollWip})
    map[c / 8] = static_cast<std::uint8_t>(map[c / 8] | (1u << (c % 8)));
  return map;
}

Bytes Name(const char* text) {
  Bytes name(16, 0);
  std::memcpy(name.data(), text, std::strlen(text));
  return name;
}

struct Exchange {
  const char* name;
  Bytes request;
  Bytes answer;
};

TEST_P(SerprogOnFirmware, EachCommandGetsItsAnswerAndNothingMore) {
  const Exchange cases[] = {
      {"SYNCNOP", {kSyncNop}, {kNak, kAck}},
      {"NOP", {kNop}, {kAck}},
      {"Q_IFACE is version 1", {kQIface}, {kAck, 0x01, 0x00}},
      {"Q_CMDMAP", {kQCmdMap}, Cat({{kAck}, ExpectedMap()})},
      {"Q_PGMNAME", {kQPgmName}, Cat({{kAck}, Name("eep25-serprog")})},
      {"Q_SERBUF", {kQSerBuf}, Cat({{kAck}, Le(kSerBuf, 2)})},
      {"Q_BUSTYPE is SPI alone", {kQBusType}, {kAck, kBusSpi}},
      {"S_BUSTYPE SPI", {kSBusType, kBusSpi}, {kAck}},
      {"S_BUSTYPE any, SPI among them", {kSBusType, 0x0F}, {kAck}},
      {"S_BUSTYPE parallel", {kSBusType, 0x01}, {kNak}},
      {"S_BUSTYPE none", {kSBusType, 0x00}, {kNak}},
      {"S_SPI_FREQ 0 is reserved", Cat({{kSSpiFreq}, Le(0, 4)}), {kNak}},
      {"S_PIN_STATE on", {kSPinState, 0x01}, {kAck}},
      {"O_SPIOP sending nothing, reading nothing", SpiOp({}, 0), {kAck}},
      {"Q_CHIPSIZE, not offered", {0x06}, {kNak}},
      {"R_BYTE, not offered", {0x09}, {kNak}},
      {"Q_RDNMAXLEN, not offered", {0x11}, {kNak}},
      {"a command after the protocol's", {0x16}, {kNak}},
      {"just below the extension", {0x7F}, {kNak}},
      {"just above the extension", {0x81}, {kNak}},
      {"0xFF", {0xFF}, {kNak}},
      {"NOP after all that", {kNop}, {kAck}},
  };
  for (const Exchange& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Do(c.request, c.answer.size()), c.answer);
    EXPECT_TRUE(NothingMore());
  }
  EXPECT_EQ(Bench().Overruns(), 0);
  EXPECT_EQ(Bench().FramingErrors(), 0);
}

TEST_P(SerprogOnFirmware, SpiFrequencyIsTheFastestNotAboveTheRequest) {
  const std::uint32_t f = GetParam().clockHz;
  EXPECT_EQ(Bench().FirmwareSpiHz(), 1000000u) << "SCK starts at 1 MHz";
  struct Case {
    const char* name;
    std::uint32_t request;
    std::uint32_t set;
  };
  const Case cases[] = {
      {"1 MHz exactly", 1000000, 1000000},
      {"just under 1 MHz", 999999, 500000},
      {"as fast as it goes", 0xFFFFFFFFu, f / 2},
      {"F_CPU / 4 exactly", f / 4, f / 4},
      {"between F_CPU / 8 and F_CPU / 4", f / 4 - 1, f / 8},
      {"F_CPU / 128 exactly", f / 128, f / 128},
      {"below the slowest", f / 128 - 1, f / 128},
      {"1 Hz", 1, f / 128},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Do(Cat({{kSSpiFreq}, Le(c.request, 4)}), 5), Cat({{kAck}, Le(c.set, 4)}));
    EXPECT_EQ(Bench().FirmwareSpiHz(), c.set) << "the answer is the SCK the SPI runs at";
  }
}

TEST_P(SerprogOnFirmware, RdsrReadsTheStatusInOneSelection) {
  Bench().Chip().SetStatus(kStatusWel | 0x04);
  EXPECT_EQ(Do(SpiOp({kRdsr}, 1), 2), (Bytes{kAck, 0x06}));
  EXPECT_EQ(Do(SpiOp({kRdsr}, 3), 4), (Bytes{kAck, 0x06, 0x06, 0x06})) << "RDSR streams the status";
  EXPECT_FALSE(Bench().ChipSelected()) << "chip select rises at the end of the operation";
  EXPECT_TRUE(NothingMore());
}

TEST_P(SerprogOnFirmware, WriteEnableWriteAndPollWithRdsr) {
  SelectModel("25x020");
  Bytes data(Bench().Chip().PageSize());  // one whole page
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(0xA0 + i);
  EXPECT_EQ(Do(SpiOp({kWren}, 0), 1), Bytes{kAck});
  EXPECT_EQ(Do(SpiOp({kRdsr}, 1), 2), (Bytes{kAck, kStatusWel}));
  EXPECT_EQ(Do(SpiOp(Cat({{kWrite, 0x30}, data}), 0), 1), Bytes{kAck});

  int busy = 0;
  for (int poll = 0; poll < 100; ++poll) {
    const Bytes status = Do(SpiOp({kRdsr}, 1), 2);
    ASSERT_EQ(status.size(), 2u);
    ASSERT_EQ(status[0], kAck);
    if ((status[1] & kStatusBusy) == 0) break;
    ++busy;
    Bench().SleepFor(milliseconds(1));
  }
  EXPECT_GT(busy, 0) << "the write cycle showed in the status";
  EXPECT_LT(busy, 100) << "the write cycle ended";
  const auto bytes = Bench().Chip().Bytes();
  EXPECT_EQ(Bytes(bytes.begin() + 0x30, bytes.begin() + 0x30 + static_cast<long>(data.size())), data);

  EXPECT_EQ(Do(SpiOp({kRead, 0x30}, static_cast<std::uint32_t>(data.size())), 1 + data.size()),
            Cat({{kAck}, data}));
}

TEST_P(SerprogOnFirmware, PollExtensionAnswersWhenTheWriteCycleEnds) {
  SelectModel("25x020");
  Bench().Chip().SetWriteCycleTime(milliseconds(5));
  const Bytes data{0x11, 0x22, 0x33, 0x44};
  EXPECT_EQ(Do(SpiOp({kWren}, 0), 1), Bytes{kAck});
  EXPECT_EQ(Do(SpiOp(Cat({{kWrite, 0x80}, data}), 0), 1), Bytes{kAck});
  const auto start = Bench().Now();
  EXPECT_EQ(Do(PollWip(20), 2), (Bytes{kAck, 0x00})) << "WIP and WEL clear at the end of the cycle";
  const auto took = Bench().Now() - start;
  EXPECT_GE(took, milliseconds(4)) << "the answer waited for the cycle";
  EXPECT_LT(took, milliseconds(7)) << "and not much longer";
  const auto bytes = Bench().Chip().Bytes();
  EXPECT_EQ(Bytes(bytes.begin() + 0x80, bytes.begin() + 0x84), data);

  EXPECT_EQ(Do(PollWip(0), 2), (Bytes{kAck, 0x00})) << "an idle chip answers at once, even for 0 ms";
  EXPECT_TRUE(NothingMore());
}

TEST_P(SerprogOnFirmware, PollExtensionGivesUpOnAChipThatStaysBusy) {
  Bench().Chip().SetStuckBusy(true);
  for (const std::uint16_t ms : {std::uint16_t{0}, std::uint16_t{1}, std::uint16_t{10}, std::uint16_t{40}}) {
    SCOPED_TRACE(ms);
    const auto start = Bench().Now();
    EXPECT_EQ(Do(PollWip(ms), 1, milliseconds(ms + 50)), Bytes{kNak});
    const auto took = Bench().Now() - start;
    EXPECT_GE(took, milliseconds(ms)) << "it polled for the whole time";
    EXPECT_LT(took, milliseconds(ms + 1)) << "and gave up within a millisecond after it";
    EXPECT_TRUE(NothingMore());
  }
  EXPECT_EQ(Do({kNop}, 1), Bytes{kAck}) << "the parser is where it should be";
}

TEST_P(SerprogOnFirmware, NoChipReadsErased) {
  Bench().SetChipPresent(false);
  EXPECT_EQ(Do(SpiOp({kRead, 0x00}, 8), 9), Cat({{kAck}, Bytes(8, 0xFF)})) << "MISO's pull-up";
  EXPECT_EQ(Do(SpiOp({kRdsr}, 1), 2), (Bytes{kAck, 0xFF}));
  EXPECT_EQ(Do(PollWip(2), 1), Bytes{kNak}) << "a status of 0xFF has WIP set";
  EXPECT_TRUE(NothingMore());
}

TEST_P(SerprogOnFirmware, PinDriversOffRefuseTransactionsAndKeepTheParserInStep) {
  Bench().Chip().SetStatus(kStatusWel);
  EXPECT_EQ(Do({kSPinState, 0x00}, 1), Bytes{kAck});
  const int transfers = Bench().SpiTransfers();
  EXPECT_EQ(Do(SpiOp({kRead, 0x00, 0x00, 0x00}, 4), 1), Bytes{kNak})
      << "the bytes to send are taken and dropped";
  EXPECT_EQ(Do(PollWip(5), 1), Bytes{kNak});
  EXPECT_EQ(Do({kNop}, 1), Bytes{kAck});
  EXPECT_EQ(Bench().SpiTransfers(), transfers) << "nothing reached the SPI";
  EXPECT_FALSE(Bench().ChipSelected());
  EXPECT_TRUE(NothingMore());

  EXPECT_EQ(Do({kSPinState, 0x01}, 1), Bytes{kAck});
  EXPECT_EQ(Do(SpiOp({kRdsr}, 1), 2), (Bytes{kAck, kStatusWel}));
  EXPECT_EQ(Bench().FirmwareSpiHz(), 1000000u) << "the SPI came back at its clock";
}

// A burst of commands as long as the stream buffer, written at once at the
// line's full speed, comes back whole and in order, on every board: the
// 8 MHz board at 1 Mbaud has 80 cycles for each byte, most of them taken by
// the receive interrupt.
TEST_P(SerprogOnFirmware, BurstAsLongAsTheStreamBufferLosesNothing) {
  SelectModel("25x020");
  std::mt19937 random(7);
  Bytes memory(256);
  for (auto& b : memory) b = static_cast<std::uint8_t>(random());
  ASSERT_TRUE(Bench().Chip().SetBytes(memory));
  Bench().Chip().SetStatus(kStatusWel);

  Bytes burst, expected;
  const auto add = [&](const Bytes& request, const Bytes& answer) {
    burst.insert(burst.end(), request.begin(), request.end());
    expected.insert(expected.end(), answer.begin(), answer.end());
  };
  for (int round = 0; burst.size() + 40 <= kSerBuf; ++round) {
    const std::size_t address = static_cast<std::size_t>(round * 13) % 240;
    add(SpiOp({kRdsr}, 1), {kAck, kStatusWel});
    add({kNop}, {kAck});
    add(SpiOp({kRead, static_cast<std::uint8_t>(address)}, 8),
        Cat({{kAck}, Bytes(memory.begin() + static_cast<long>(address), memory.begin() + static_cast<long>(address) + 8)}));
    add({kSyncNop}, {kNak, kAck});
    add({kQIface}, {kAck, 0x01, 0x00});
    // A long send: the main loop is busy on the SPI while the burst comes in.
    add(SpiOp(Cat({{kRead, 0x00}, Bytes(10, 0x00)}), 0), {kAck});
  }
  while (burst.size() < kSerBuf) add({kNop}, {kAck});
  ASSERT_EQ(burst.size(), kSerBuf);

  EXPECT_EQ(Do(burst, expected.size(), milliseconds(200)), expected);
  EXPECT_TRUE(NothingMore());
  EXPECT_EQ(Bench().Overruns(), 0);
}

// The stream buffer's size is true both ways. At the slowest SCK a byte
// sent takes 1024 cycles on the SPI, and at 1 Mbaud bytes come in every 160
// (16 MHz) or 80 (8 MHz): one O_SPIOP with the whole buffer in flight comes
// through, and one with far more in flight loses bytes, so the operation
// never ends and is never answered.
class SerprogAtOneMbaud : public SerprogOnFirmware {};

TEST_P(SerprogAtOneMbaud, StreamBufferIsWhatItSays) {
  const std::uint32_t slowest = GetParam().clockHz / 128;
  ASSERT_EQ(Do(Cat({{kSSpiFreq}, Le(1, 4)}), 5), Cat({{kAck}, Le(slowest, 4)}));
  struct Case {
    const char* name;
    std::size_t inFlight;  // bytes of the operation and the NOP after it
    bool whole;
  };
  const Case cases[] = {
      {"the whole buffer", kSerBuf, true},
      {"twice the buffer", 2 * kSerBuf, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes op = SpiOp(Bytes(c.inFlight - 7 - 1, kRdsr), 0);
    const Bytes burst = Cat({op, {kNop}});
    ASSERT_EQ(burst.size(), c.inFlight);
    const Bytes answer = Do(burst, 2, milliseconds(100));
    if (c.whole) {
      EXPECT_EQ(answer, (Bytes{kAck, kAck}));
    } else {
      EXPECT_NE(answer, (Bytes{kAck, kAck}));
      EXPECT_TRUE(Resync()) << "NOPs fill in what was lost and SYNCNOP finds the parser again";
      EXPECT_EQ(Do({kNop}, 1), Bytes{kAck});
    }
  }
}

// At 115200 the slowest SPI keeps up with the line: no burst can overflow.
INSTANTIATE_TEST_SUITE_P(Boards, SerprogAtOneMbaud, ::testing::Values(kSerprogBoards[0], kSerprogBoards[2]), BoardName);

// The whole chip in one O_SPIOP, both ends of the family.
TEST_P(SerprogOnFirmware, WholeChipInOneOperation) {
  for (const char* name : {"25x020", "25x640"}) {
    SCOPED_TRACE(name);
    SelectModel(name);
    const sim::ChipModel& model = Bench().Chip().Model();
    std::mt19937 random(static_cast<std::uint32_t>(model.size));
    Bytes memory(model.size);
    for (auto& b : memory) b = static_cast<std::uint8_t>(random());
    ASSERT_TRUE(Bench().Chip().SetBytes(memory));

    const auto bound = milliseconds(20 + model.size * 11 * 1000 / GetParam().lineBaud);
    const Bytes got = Do(SpiOp(Addressed(kRead, model, 0), static_cast<std::uint32_t>(model.size)),
                         1 + model.size, bound);
    ASSERT_EQ(got.size(), 1 + model.size);
    EXPECT_EQ(got[0], kAck);
    EXPECT_TRUE(Bytes(got.begin() + 1, got.end()) == memory) << "the chip's bytes, in order";
    EXPECT_TRUE(NothingMore());
    EXPECT_FALSE(Bench().ChipSelected());
  }
  EXPECT_EQ(Bench().Overruns(), 0);
  EXPECT_EQ(Bench().FramingErrors(), 0);
}

INSTANTIATE_TEST_SUITE_P(Boards, SerprogOnFirmware, ::testing::ValuesIn(kSerprogBoards), BoardName);

}  // namespace
}  // namespace avrbench::testing
