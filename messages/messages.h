// What the program tells its user, in Japanese: the fixed texts of the
// window's message boxes, and the descriptions of why something failed.
//
// The fixed texts never change: scripts and users recognise them. The cause
// goes beside them - the window shows it as the box's informative text under
// the fixed text, the command line on the lines after it. Descriptions are
// plain UTF-8 text of one or more lines separated by "\n", without a final
// line end, and empty when there is nothing to describe (a result that is
// not a failure). Nothing here shows anything.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "device/spi_bus.h"
#include "image/hex_file.h"
#include "image/image.h"
#include "ports/bus_description.h"
#include "serial/serial_port.h"

namespace messages {

// The fixed texts.
inline constexpr char kPortOpenFailed[] = "ポートのオープンに失敗しました。";
inline constexpr char kCommunicationFailed[] = "SPIデバイスとの通信に失敗しました。";
inline constexpr char kWriteNotCompleted[] = "SPIデバイスの書き込みが完了しませんでした。";
inline constexpr char kDataMatched[] = "データは一致しました。";
inline constexpr char kDataMismatched[] = "データは一致しませんでした。";
inline constexpr char kFileReadFailed[] = "ファイルの読み込みに失敗しました。";
inline constexpr char kFileWriteFailed[] = "ファイルの書き込みに失敗しました。";
inline constexpr char kBufferLockedDuringWrite[] = "書き込み中はバッファを変更できません。";

// The fixed text for a failed device operation: kWriteNotCompleted for a chip
// that stayed busy or whose write reached it but not the file the far end
// keeps it in (`fault`: the bus's LinkFailure::fault), kCommunicationFailed
// for every other failure.
const char* LinkFailureText(LinkResult result, const serial::PortFault& fault = {});

// Why a port could not be opened: the device the name resolved to and the
// reason, with what the user can do about it. `portNumber` is n of the COMn
// that was asked for (1 to 10), so that the text can name EEP25_COMn; 0 when
// the port was named by a path. An error of kind None (OpenPort refused
// before asking the system: a port is already open) reads as such.
std::string DescribeOpenError(const serial::OpenError& error, int portNumber = 0);

// Why a device operation failed: no reply, how many bytes of how many came
// back, an error of the port, a chip whose write cycle never ended, or the
// simulated chip's file that could not be saved and why; and, when the bytes
// that came are no chip's answer (LinkFailure::notEcho) or none came, that
// the bridge may run at another speed than the port.
// Empty for LinkResult::Ok.
std::string DescribeLinkFailure(const LinkFailure& failure);

// Whether the reply of a failed operation was a server's text that says its
// port is in use (LinkFailure::reply): then there was no port to use, as
// when another program holds a local one, and DescribeLinkFailure says so.
bool SaysPortInUse(const LinkFailure& failure);

// Why a HEX file did not load: the line and what was wrong with it, that
// the file could not be opened or read to its end, that it is no plain
// file, or that it gave the image of `size` bytes nothing. Empty for
// Cause::None.
std::string DescribeHexLoad(const HexLoadReport& report, int size = ImageSize);

// Why a HEX file was not saved: the cause the system gave (no space left, no
// permission, a read-only disk, a name too long, no plain file ...), then
// whether an existing file of that name is kept. A report without a cause
// says what usually stops a save.
std::string DescribeHexSave(const HexSaveReport& report = {});

// The first line of a warning about a file that loaded but in which the
// reader passed over something that may have been records.
inline constexpr char kHexFileOdd[] = "警告: HEX ファイルに読み飛ばされた行があります。";
// The first line when eep25-cli refuses to write such a file into the chip.
inline constexpr char kWriteRefused[] = "チップへの書き込みを中止しました。";

// What the reader passed over that may have been records: a ':' after other
// characters (a byte-order mark, blanks), line ends of CR alone. One line for
// each; empty when there was nothing of the kind.
std::string DescribeHexOddities(const HexLoadReport& report);

// That the reader found no record at all in the file (no line begins with
// ':'), so it is no Intel HEX file.
std::string DescribeHexNoRecords();

// Where a compare found the chip different from the image: the first
// differing address, the chip's byte and the image's, all in hexadecimal.
std::string DescribeMismatch(int address, std::uint8_t chipByte, std::uint8_t imageByte);

// What the check after a write found: how many of the 256 bytes did not
// take, the first of them with both bytes, and what usually keeps a chip
// from taking a write (its write protection, or no chip at all).
std::string DescribeWriteMismatch(int differing, int address, std::uint8_t chipByte, std::uint8_t imageByte);

// --- The line speed of the port that was chosen ------------------------------

// The port a failed transaction ran on, as the caller chose and opened it.
struct ChosenPort {
  int number = 0;      // n of COMn, 1 to 10 as the window's selector offers them; 0: named by `device`
  std::string device;  // what COMn resolved to (ports::ResolvePortName), or the name eep25-cli
                       // was given with --port; without its options
  serial::Backend backend = serial::Backend::Device;  // the backend that serves it
  bool network = false;  // reached over TCP (rfc2217://, serprog://): no line speed of this machine's
};

// DescribeLinkFailure for a failure on `port`: the hint about the line speed
// names that port's EEP25_COMn and its device, its examples on a line of
// their own, as in
// "例: stty -F /dev/ttyUSB1 9600、または EEP25_COM5=/dev/ttyUSB1?baud=9600";
// a port named by its device (number 0) gets "--port /dev/ttyUSB1?baud=9600"
// in place of the mapping. A port number outside 1 to 10, or 0 without a
// device, gives DescribeLinkFailure(failure).
std::string DescribeLinkFailure(const LinkFailure& failure, const ChosenPort& port);

// Files whose data reach past the chip, and streams that do not end
// (eep25-cli write and compare).

// The first line when eep25-cli refuses to compare the chip with a file.
inline constexpr char kCompareRefused[] = "チップとの比較を中止しました。";
// The first line of the warning when --force lets such a file through.
inline constexpr char kDataPastEndIgnored[] = "警告: チップに収まらないデータは使いません。";

// That a file holds data past the chip's last address: the highest address
// a record named (`highest`, which may be far past any chip) and the chip's
// size and last address. `readToEnd` false: a stream whose reading ended at
// the first such record, so that more may have followed.
std::string DescribeDataPastEnd(std::int64_t highest, int chipSize, bool readToEnd);

// What --force does with such a file: for write, only what fits is written;
// for compare, only what fits is compared.
std::string DescribeForcePastEnd(bool write);

// A HEX text on standard input that went on past `maxBytes` without ending.
std::string DescribeHexStreamTooLong(std::int64_t maxBytes);

// A usage error: `option` (--chip, --port, --page) was given more than once.
std::string DescribeRepeatedOption(const std::string& option);

// What a run stopped while it read its file had done: nothing to the chip.
inline constexpr char kStoppedWhileLoading[] = "ファイルの読み込みの途中で止めました。チップには何もしていません。";

// That `nearest` (a chip's name, a port's prefix) is probably what was
// meant: "ch341a: の誤りではありませんか？".
std::string DidYouMean(std::string_view nearest);

// A usage error: --chip named no chip of the family nor a maker's part
// number of one. `chipNames` lists the family; `nearest` is the family's
// name closest to `name` (empty when none is close).
std::string DescribeUnknownChip(const std::string& name, const std::string& chipNames, std::string_view nearest);

// ---------------------------------------------------------------- the bus, for --verbose

// eep25-cli --verbose: the line that says what is behind the port `port`
// once it is open, for the bus ports::DescribeBus described; one of the
// lines below.
std::string DescribeBus(const std::string& port, const ports::BusDescription& bus);
// The DTR bridge:
std::string DescribeDtrBridgeBus(const std::string& port);
// A serprog programmer: its name (empty when it gave none), its protocol
// version and its stream buffer in bytes.
std::string DescribeSerprogBus(const std::string& port, const std::string& programmer, int version, int streamBuffer);
// The same for a programmer that is not a serial port: `programmer` names
// it as a user knows it ("CH341A", "FT232H/FT2232H").
std::string DescribeProgrammerBus(const std::string& port, const std::string& programmer);
// The same for the Linux kernel's SPI device: no programmer of its own.
std::string DescribeSpidevBus(const std::string& port);
// The CH341A through WCH's library, with the library's and its driver's
// versions as the library gives them (the driver's 0: not told).
std::string DescribeWchLibraryBus(const std::string& port, std::uint32_t libraryVersion, std::uint32_t driverVersion);

}  // namespace messages
