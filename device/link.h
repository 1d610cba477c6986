// The link to the SPI bridge on a serial port.
//
// The bridge's chip select follows DTR (asserted selects the chip), and it
// answers every byte written to it with the byte the chip shifted back at the
// same time. One port is open at a time, held in PortHandle; the device
// commands open it, run their transactions and close it again.
//
// A transaction is one selection: DTR asserted, the whole frame (1 to 64
// bytes) written with one write, as many bytes read back into the same frame
// with one read, DTR cleared - only after the reply has been read, or the
// read has given up. Nothing is buffered across transactions and nothing is
// retried.
//
// Input that nobody asked for is thrown away before each transaction, so
// that a stray byte cannot shift a reply; a byte already waiting right after
// a complete reply means the reply cannot be matched to the frame, and the
// transaction fails rather than hand on bytes that may be shifted.
//
// The wait for a reply is bounded by kReplyBound. A write that fails, a reply
// that does not come, one that comes short or one with bytes to spare is a
// failed transaction: the caller gets the reason as a LinkResult, and
// LastLinkFailure() keeps the details for messages. Nothing here shows
// anything or throws.
//
// Single-threaded, like the window that drives it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "serial/clock.h"
#include "serial/serial_port.h"

// How an operation of the link or of the chip's instructions ended.
enum class LinkResult {
  Ok,
  NotOpen,      // no port is open
  WriteFailed,  // the port refused the frame
  NoReply,      // not one byte of the reply came within kReplyBound
  ShortReply,   // some of the reply came, not all of it
  ReadFailed,   // the port reported an error while the reply was awaited
  ChipBusy,     // the chip did not finish its write cycle (WriteBlock, WaitWhileBusy)
  SurplusReply, // the bridge answered more bytes than it was sent
  ChipFileNotSaved,  // the simulated chip could not save its file
  Stopped,      // a stop was requested (SetStopRequest); nothing was sent
};

// The details of the last operation that did not end in LinkResult::Ok.
struct LinkFailure {
  LinkResult result = LinkResult::Ok;
  int expected = 0;    // bytes the transaction was to bring back
  int received = 0;    // bytes that came (for SurplusReply: at least that many)
  int systemCode = 0;  // the system's error code, when the port gave one
                       // (for ChipFileNotSaved: an errno value)
  // The bytes that came back cannot be a 25-series chip's answer: the first
  // one, shifted while the chip takes in the instruction, was not 0xFF (the
  // chip leaves MISO undriven then and the bridge's pull-up reads 0xFF). A
  // bridge at another line speed than the port answers like that. Judged only
  // for a reply that failed with at least one byte.
  bool notEcho = false;
  std::string file = {};  // ChipFileNotSaved: the chip file, as UTF-8 text
  // For a reply that failed with bytes that cannot be a chip's answer
  // (notEcho): the first of them, and for SurplusReply also of those that
  // waited after it, at most kKeptReply. A server's text in place of the
  // reply ("Port already in use") is told by messages/ from these.
  std::vector<std::uint8_t> reply = {};
};

inline constexpr std::size_t kKeptReply = 200;

// The open port, or null when none is open (the program's invalid handle).
extern std::unique_ptr<serial::Port> PortHandle;

inline constexpr int MaxFrame = 64;  // bytes in one transaction, at most

// Long enough for the slowest path a reply takes: an FTDI adapter holds
// received bytes up to its 16 ms latency timer, and 64 bytes cross a
// 2400-baud line in 267 ms; short enough that an unplugged bridge is
// reported within half a second of the first transaction.
inline constexpr std::chrono::milliseconds kReplyBound{500};

// Opens COM(index + 1), by the path "\\.\COM<index + 1>", through the
// serial-port layer (which maps it; see ports/ports.h). False when the
// index is negative (no call is made), when a port is already open (that
// port is not touched), or when the layer refuses the path; then *why, when
// given, says why (kind None for the first two).
bool OpenPort(int index, serial::OpenError* why = nullptr);

// Opens the port named `path` (a device path, "sim", "sim:PATH", or any name
// the serial-port layer resolves) into PortHandle the same way, for callers
// that name a port rather than pick COM1 to COM10. False when a port is
// already open (kind None in *why) or when the layer refuses the path.
bool OpenPortByName(const std::string& path, serial::OpenError* why = nullptr);

// Closes the open port, if any; the port clears DTR as it closes.
void ClosePort();

// DTR on (select) or off (deselect). Nothing when no port is open; the
// port's answer is not examined, as the bridge gives none either way.
void SetChipSelect(bool on);

// One transaction over `frame`, `length` bytes (1 to MaxFrame) sent and the
// reply written over them. On a failure the frame holds what came, followed
// by what was sent. A length outside 1 to MaxFrame sends nothing and is
// WriteFailed. Pending input is discarded first; bytes waiting after the
// whole reply has come make it SurplusReply (and when the reply is no chip's
// answer, some of them are read without waiting, into LinkFailure::reply).
LinkResult RunTransaction(std::uint8_t* frame, int length);

// What the last failed operation left behind. Cleared by a successful
// OpenPort.
LinkFailure LastLinkFailure();

// A run can be asked to stop (eep25-cli on SIGINT or SIGTERM). The request
// is asked before every transaction: once it says true, every transaction is
// refused with LinkResult::Stopped and nothing is sent, so an operation ends
// with the transaction that was running, and its caller closes the port as
// after any failure. Null (the default, and what the window keeps): never.
void SetStopRequest(std::function<bool()> request);

// While one exists, a stop request is not heeded. A write cycle that has
// begun is polled to its end under one, so that a stopped write has either
// written its block, confirmed, or not sent it at all.
class StopDeferral {
 public:
  StopDeferral();
  ~StopDeferral();
  StopDeferral(const StopDeferral&) = delete;
  StopDeferral& operator=(const StopDeferral&) = delete;
};

// Seams for tests.
// The serial-port layer's open, replaced: a null function restores
// ports::OpenSerialPort.
using PortOpener = std::function<std::unique_ptr<serial::Port>(const std::string& path, serial::OpenError* why)>;
void SetPortOpener(PortOpener opener);
// The clock of the status poll's waits; serial::SystemClock() by default.
void SetLinkClock(serial::Clock& clock);
serial::Clock& LinkClock();

// For the instructions: records a failure for LastLinkFailure().
void NoteLinkFailure(const LinkFailure& failure);
