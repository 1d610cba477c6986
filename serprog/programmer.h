// A serprog programmer on a byte stream (a serial port or a TCP connection,
// both a serial::Port): the handshake, and a stream of commands with as
// many command bytes in flight as the programmer's stream buffer holds.
//
// The handshake, each step bounded:
//   synchronise   input thrown away, then S_CMD_SYNCNOP until the answer
//                 NAK, ACK comes (kSyncAttempts of kSyncWait each: long
//                 enough for a board that resets when its port opens; all
//                 of them within kSyncBound), and once more to be sure
//                 nothing of an earlier try is left;
//   version       S_CMD_Q_IFACE must answer 1;
//   command map   S_CMD_Q_CMDMAP; only what it offers is used after it, and
//                 S_CMD_O_SPIOP must be among it;
//   name, buffer  S_CMD_Q_PGMNAME and S_CMD_Q_SERBUF where offered;
//   bus           S_CMD_Q_BUSTYPE must include SPI where offered, and
//                 S_CMD_S_BUSTYPE chooses SPI where offered;
//   limits        S_CMD_Q_WRNMAXLEN, S_CMD_Q_RDNMAXLEN and S_CMD_Q_OPBUF where
//                 offered: the longest transaction (FrameLimit);
//   clock         S_CMD_S_SPI_FREQ only when a frequency is asked for;
//   pins          S_CMD_S_PIN_STATE on where offered (off again at close).
// Two round trips when the programmer answers at once: the sync; its
// confirmation with every query behind it (a programmer answers a query it
// does not know with NAK; what it answers is used only where its map offers
// the query), the answers read in order. The settings follow without a
// wait: their ACKs are read with the first transaction that waits, in its
// round trip, except for a clock asked for, whose answer the open needs (a
// third round trip; a failure then turns the pins off again).
//
// The stream. Queue sends a command as soon as it fits beside the bytes
// already in flight (a command alone may be larger than the buffer: it
// waits until nothing else is in flight), reading the oldest answers to make
// room; answers are read strictly in order, each ACK and its return bytes,
// within kAnswerBound (plus a command's own wait). A missing, short,
// refused or unreadable answer breaks the stream: what was in flight is
// given up, and the next Queue synchronises again first. Collect reads
// every answer still due, then looks whether anything more has come, which
// no command asked for.
//
// Nothing here sleeps except inside the port's bounded reads; nothing throws.
// One programmer serves one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "serial/clock.h"
#include "serial/serial_port.h"
#include "serprog/protocol.h"

namespace serprog {

// The wait for the first answer byte of one synchronisation try.
inline constexpr std::chrono::milliseconds kSyncWait{250};
// Tries before a programmer counts as silent: 2.5 s in all, which covers a
// board that reboots into its firmware when the port opens.
inline constexpr int kSyncAttempts = 10;
// The bytes one try looks through for NAK, ACK before it gives up on them:
// a device that is not a serprog programmer may answer with a stream.
inline constexpr int kSyncScanBytes = 64;
// The whole synchronisation, every try and every byte it looks through: a
// device that trickles bytes that are no answer (one every 200 ms) is given
// up after this too, not after every try has scanned all its bytes. The
// last check of the pair comes on top, within kSyncWait.
inline constexpr std::chrono::milliseconds kSyncBound = kSyncWait * kSyncAttempts;
// While the handshake waits, the stop request is asked at least this often.
inline constexpr std::chrono::milliseconds kStopSlice{50};
// The wait for each answer once the stream runs: a 64-byte transaction and
// its answer cross a 2400-baud line in about 0.6 s.
inline constexpr std::chrono::milliseconds kAnswerBound{1000};

// Why the handshake failed.
enum class OpenFailure {
  None,
  NoAnswer,        // not one byte came back within the synchronisation's bound
  NotSerprog,      // bytes came, but not the answers of a serprog programmer
  Version,         // S_CMD_Q_IFACE answered another protocol version
  NoSpi,           // no S_CMD_O_SPIOP in the map, or no SPI bus
  SpiFreqRefused,  // a clock was asked for, and the programmer cannot set one
  LineFailed,      // the port refused a write or reported a read error
  Stopped,         // the stop request said so while the handshake waited
  Slow,            // it answered the sync, then not a query within kAnswerBound
};

struct HandshakeResult {
  OpenFailure failure = OpenFailure::None;
  std::uint16_t version = 0;  // for Version: what the programmer answered
  std::uint8_t command = 0;   // for Slow: the command left unanswered
  int systemCode = 0;         // for LineFailed: the port's code
};

// How a command of the stream ended.
enum class Result {
  Ok,
  WriteFailed,  // the port refused the command's bytes
  NoAnswer,     // not one byte of the answer within the bound
  ShortAnswer,  // ACK and some of the return bytes, not all
  ReadFailed,   // the port reported an error while the answer was awaited
  Refused,      // NAK where ACK was due
  NotAnAnswer,  // a byte that is neither ACK nor NAK where an answer starts
  Surplus,      // bytes came that no command asked for
};

struct Failure {
  Result result = Result::Ok;
  std::uint8_t command = 0;  // the command whose answer failed
  int expected = 0;          // answer bytes due, ACK included
  int received = 0;          // answer bytes that came (Surplus: bytes waiting)
  int systemCode = 0;        // the port's code, when it gave one
  serial::PortFault fault = {};  // what the port knew beyond its code (WriteFailed, ReadFailed)
};

// What the handshake learned.
struct ProgrammerInfo {
  std::string name;                      // S_CMD_Q_PGMNAME, empty when not offered
  std::uint16_t version = 0;             // S_CMD_Q_IFACE's answer
  std::uint16_t streamBuffer = kDefaultSerBuf;
  CommandMap commands;
  std::optional<std::uint32_t> spiHz;    // the clock the programmer set, when asked
  // What the programmer says of its transactions, where it says it: the
  // most bytes one O_SPIOP sends (S_CMD_Q_WRNMAXLEN) and reads
  // (S_CMD_Q_RDNMAXLEN), and its operation buffer (S_CMD_Q_OPBUF).
  std::optional<std::uint32_t> writeMax;
  std::optional<std::uint32_t> readMax;
  std::optional<std::uint16_t> opBuffer;
};

// The longest transaction the bus offers on a programmer (FrameLimit): the
// shortest of the limits it gives (a frame is sent whole, or its answer read,
// within each), MaxFrame for a direction it says nothing of, never more
// than kMaxSerprogFrame nor less than MaxFrame.
inline constexpr int kMaxSerprogFrame = 4096;
int FrameLimitOf(const ProgrammerInfo& info);

class Programmer {
 public:
  // Takes the port; null makes every call fail. The handshake's bounds are
  // measured on `clock`, which must outlive the programmer.
  explicit Programmer(std::unique_ptr<serial::Port> port, serial::Clock& clock = serial::SystemClock());
  // Close(), then the port goes.
  ~Programmer();
  Programmer(const Programmer&) = delete;
  Programmer& operator=(const Programmer&) = delete;

  // The handshake, once, before anything else; `spiHz` asks for that clock.
  // `stop`, when given, is asked between the bytes awaited and at least every
  // kStopSlice while one is awaited: once it says true, the handshake ends
  // as Stopped.
  HandshakeResult Handshake(std::optional<std::uint32_t> spiHz, const std::function<bool()>& stop = {});
  const ProgrammerInfo& Info() const { return info_; }
  bool Offers(std::uint8_t command) const { return info_.commands.Offers(command); }

  // Sends `command`, whose answer is ACK and `answerBytes` bytes (written to
  // `answer` when it is not null; it must stay valid until collected). With
  // `nak` given, NAK is a valid answer too and sets *nak; otherwise it is
  // Refused. `extraWait` lengthens the wait for this answer (a command that
  // waits on the chip). With `done` given, it is set once the answer has
  // been read. False when the stream is broken and could not be
  // synchronised again, or when the command could not be sent; see
  // LastFailure().
  bool Queue(std::span<const std::uint8_t> command, int answerBytes, std::uint8_t* answer, bool* nak = nullptr,
             std::chrono::milliseconds extraWait = {}, bool* done = nullptr);
  // Reads the oldest answer still due. False on a failure (the stream is
  // then broken).
  bool CollectOne();
  // Reads every answer still due, then checks that nothing more waits.
  bool Collect();
  // Whether an answer is still due.
  bool Busy() const { return !due_.empty(); }
  // How many answers are still due.
  std::size_t DueCount() const { return due_.size(); }
  // How many commands were handed to the port so far, also one whose write
  // failed (some of its bytes may have left): a caller that must know
  // whether a command reached the programmer asks before and after Queue,
  // which may fail before the command's write, while it waits for room.
  std::size_t CommandsWritten() const { return written_; }
  // Whether the oldest answer due has wholly arrived and can be read without
  // waiting (as far as the port can tell).
  bool OldestArrived();

  const Failure& LastFailure() const { return failure_; }

  // Reads what is due (bounded), turns the pin drivers off where offered.
  // Safe to call more than once; the port stays until destruction.
  void Close();

 private:
  struct Due {
    std::uint8_t command;
    std::size_t commandBytes;
    int answerBytes;
    std::uint8_t* answer;
    bool* nak;
    std::chrono::milliseconds wait;
    bool* done;
  };

  HandshakeResult HandshakeSteps(std::optional<std::uint32_t> spiHz);
  // Queues the settings after the queries (see the header).
  HandshakeResult Settle(std::optional<std::uint32_t> spiHz, std::uint16_t serbuf, HandshakeResult result);
  // The failure of a step, from the stream's: the line's own, a programmer
  // too slow, or `otherwise`.
  HandshakeResult StepFailed(HandshakeResult result, OpenFailure otherwise) const;
  // `confirm`: also the last SYNCNOP that must be answered exactly.
  bool Synchronise(OpenFailure* why, bool confirm = true);
  // A read of the port within `bound`, in slices of kStopSlice while the
  // handshake's stop request may end it (Timeout then, with stopped_ set).
  serial::ReadResult ReadAnswer(std::uint8_t* data, std::size_t n, std::chrono::milliseconds bound);
  bool StopAsked();
  bool Fail(Failure failure);
  bool Simple(std::span<const std::uint8_t> command, int answerBytes, std::uint8_t* answer, bool* nak = nullptr);

  std::unique_ptr<serial::Port> port_;
  serial::Clock& clock_;
  std::function<bool()> stop_;  // the handshake's stop request, only while it runs
  bool stopped_ = false;
  ProgrammerInfo info_;
  std::deque<Due> due_;
  std::size_t inFlight_ = 0;  // command bytes whose answer is still due
  std::size_t written_ = 0;   // commands handed to the port
  bool broken_ = false;
  bool open_ = false;  // the handshake succeeded and Close has not run
  Failure failure_;
};

}  // namespace serprog
