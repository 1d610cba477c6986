// Internals of the Intel HEX reader and writer that tests and the fuzz target
// reach into. Callers of the image library use image/hex_file.h only.
#pragma once

#include <cstddef>
#include <cstdint>

#include "image/hex_file.h"

// The reader proper, fed the bytes of a file in pieces of any size. It holds
// one line at a time in a fixed buffer of 256 characters (at most 255
// examined, the rest of a longer line passed over) and allocates nothing.
// LoadHexFile feeds it the file; LoadHexText feeds it memory.
class HexReader {
 public:
  // `firstLine` is the number the first line gets; tests start near the
  // limits of narrower counters without feeding billions of lines.
  HexReader(std::uint8_t* buffer, int len, std::int64_t firstLine = 1);

  // The next piece of the file. False once the text has ended (an End Of
  // File record or a 0x1A byte); the rest of the file is not wanted then.
  bool Feed(const char* data, std::size_t size);
  // The end of the file: examines a last line that has no LF and gives the
  // result, 1 or 0, filling `report` when given.
  int Finish(HexLoadReport* report);
  // The file could not be read to its end: the load fails with this cause,
  // whatever the records before said. Call Finish after it.
  void ReadFailed(int systemCode);
  // The reading ends early for `cause` (Stopped, TooLong, DataPastEnd): the
  // load fails with it. Call Finish after it.
  void EndEarly(HexLoadReport::Cause cause);
  // The highest position a data record named so far, -1 for none.
  std::int64_t HighestAddress() const { return highest_; }
  // The line of the first data record that named a position past `len`; 0
  // while there is none.
  std::int64_t FirstLinePastEnd() const { return firstLinePastEnd_; }

 private:
  void NoteFault(HexLoadReport::Cause cause);
  // False when the line was an End Of File record.
  bool ExamineLine();
  // Adds the characters from..to of the current line, CRs dropped;
  // `endsLine` when an LF follows them.
  void Append(const char* from, const char* to, bool endsLine);
  // The line is complete: examines it. False after an End Of File record.
  bool EndLine();

  static constexpr int kMaxLine = 255;
  char line_[kMaxLine + 1];
  int lineLength_ = 0;
  std::int64_t lineNumber_ = 1;
  std::uint8_t* buffer_;
  int len_;
  int segment_ = 0;
  int linear_ = 0;
  bool error_ = false;
  bool endRecordSeen_ = false;
  bool textEnded_ = false;
  bool crPending_ = false;  // the last character so far was a CR, and the line goes on
  bool readFailed_ = false;
  int readError_ = 0;
  std::int64_t records_ = 0;
  std::int64_t strayColonLine_ = 0;
  std::int64_t loneCrLine_ = 0;
  std::int64_t highest_ = -1;
  std::int64_t lowest_ = -1;
  std::int64_t firstLinePastEnd_ = 0;
  HexLoadReport::Cause earlyEnd_ = HexLoadReport::Cause::None;
  HexLoadReport firstFault_;
};

// Writes `size` bytes as they are into a file of that name, replacing it
// exactly as SaveHexFile replaces a file (a new file beside it, flushed,
// renamed over it, or written in place where the folder refuses), with the
// same report. 1 on success, 0 on failure. The save of raw binary images
// (image/binary_file.h) goes through here.
int SaveFileContents(const std::filesystem::path& fileName, const std::uint8_t* bytes, std::size_t size,
                     HexSaveReport* report = nullptr);

// LoadHexFile on a text already in memory.
int LoadHexText(const char* text, std::size_t size, std::uint8_t* buffer, int len,
                HexLoadReport* report = nullptr);

// Fault injection for tests of the save's failure paths: the disk "fills up"
// or fails at one step of the next saves, until reset with Step::None.
namespace hex_testing {

enum class SaveStep {
  None,
  Write,    // a write fails once `afterBytes` bytes of the file are out
  Sync,     // flushing the file to the disk fails
  Close,    // closing the file fails
  Replace,  // renaming the finished file over the target fails
};

// `systemCode` is the error the failing step reports (ENOSPC,
// ERROR_DISK_FULL ...); 0 for an unknown one.
void InjectSaveFault(SaveStep step, std::int64_t afterBytes = 0, int systemCode = 0);

}  // namespace hex_testing
