#include "messages/chip_messages.h"

#include <algorithm>
#include <cstdio>

#include "image/image.h"

namespace messages {
namespace {

std::string BlockBits(std::uint8_t status) {
  const int bits = (status & kStatusBlockProtect) >> 2;
  return std::string(1, static_cast<char>('0' + (bits >> 1))) + static_cast<char>('0' + (bits & 1));
}

// The pages (or blocks) a write cut short was to write and those it wrote
// whole, in the unit its report of pages written counts: a page split into
// several chunks counts once it has all of them.
struct PageCount {
  int total = 0;
  int done = 0;
};

PageCount PagesDone(const WritePlan& plan, int chunksDone, int chipSize) {
  const int chunks = static_cast<int>(plan.chunks.size());
  if (plan.totalPages <= 0 || chipSize < plan.totalPages) return {chunks, chunksDone};
  const int pageBytes = chipSize / plan.totalPages;
  const auto pageOf = [&](int chunk) { return plan.chunks[static_cast<std::size_t>(chunk)] / pageBytes; };
  PageCount count;
  for (int i = 0; i < chunks; ++i) {
    if (i > 0 && pageOf(i) == pageOf(i - 1)) continue;
    ++count.total;
    // A page is written whole when its last chunk is.
    int last = i;
    while (last + 1 < chunks && pageOf(last + 1) == pageOf(i)) ++last;
    if (last < chunksDone) ++count.done;
  }
  return count;
}

}  // namespace

std::string ChipAddress(int address, int chipSize) {
  const int digits = std::max(2, AddressDigits(static_cast<std::size_t>(std::max(chipSize, 1))));
  char text[16];
  std::snprintf(text, sizeof text, "0x%0*X", digits, static_cast<unsigned>(address));
  return text;
}

std::string ByteText(int value) {
  char text[8];
  std::snprintf(text, sizeof text, "0x%02X", static_cast<unsigned>(value) & 0xFFu);
  return text;
}

namespace {

// What to check of the wiring, per programmer: each names the lines as its
// own board or header labels them. The chip's WP and HOLD to VCC on all.
struct Wiring {
  serial::Backend backend;
  const char* words;
};

constexpr char kBridgeWiring[] =
    "配線を確認してください: CS（DTR）、SCK、MOSI、MISO、電源（VCC と GND）、WP と HOLD は VCC に接続します。";

constexpr Wiring kWirings[] = {
    {serial::Backend::Device, kBridgeWiring},
    {serial::Backend::Simulator, kBridgeWiring},
    {serial::Backend::Rfc2217, kBridgeWiring},
    {serial::Backend::Serprog,
     "配線を確認してください（eep25 の serprog ファームウェアのピン。ほかのライターではそのライターの CS のピン）: "
     "CS は D10（PB2）、SCK は D13（PB5）、MOSI（チップの SI）は D11（PB3）、MISO（チップの SO）は D12（PB4）、"
     "電源（VCC と GND）、WP と HOLD は VCC に接続します。"},
    {serial::Backend::Ch341a,
     "チップがソケットの 25 シリーズ（SPI）の側に差さっていて、その 1 番ピンがソケットの 1 番ピンの印の側にあるかを"
     "確認してください。クリップでつないでいるときは、クリップの 1 番ピンがチップの 1 番ピン（CS）に合っているかを"
     "確認してください。"},
    {serial::Backend::Ftdi,
     "配線を確認してください: ADBUS0（SK）を SCK、ADBUS1（DO）を MOSI（チップの SI）、ADBUS2（DI）を MISO"
     "（チップの SO）、ADBUS3（CS）を CS に（FT2232H のインターフェース B なら BDBUS0〜3）、電源（VCC と GND）、"
     "WP と HOLD は VCC に接続します。"},
    {serial::Backend::Spidev,
     "配線を確認してください（Raspberry Pi の 40 ピンのヘッダー）: 19 番ピン（MOSI）をチップの SI、21 番ピン（MISO）を"
     "チップの SO、23 番ピン（SCLK）を SCK、24 番ピン（CE0）を CS に（spidev0.1 なら 26 番ピンの CE1）、"
     "電源（3.3 V と GND）、WP と HOLD は VCC に接続します。"},
};

std::string WiringOf(serial::Backend backend) {
  for (const Wiring& wiring : kWirings)
    if (wiring.backend == backend) return wiring.words;
  return kBridgeWiring;
}

}  // namespace

std::string DescribeNoChip(ProbeResult::Answer answer, serial::Backend backend) {
  std::string seen;
  switch (answer) {
    case ProbeResult::Answer::LineHigh:
      seen = "チップが応答しません（MISO が High に張り付いており、ステータスレジスタが常に 0xFF と読めます）。";
      break;
    case ProbeResult::Answer::LineLow:
      seen = "チップが応答しません（MISO が Low に張り付いており、ステータスレジスタが常に 0x00 と読めます）。";
      break;
    default:
      seen = "チップが応答しません（WREN の後にステータスレジスタの WEL が立たないか、WRDI の後に消えません）。";
      break;
  }
  return seen + "\n" + WiringOf(backend) +
         "\nステータスレジスタに WEL のないチップなら、--no-probe を付けるとこの確認を省けます。";
}

std::string DescribeUnstableRead(const Instability& unstable, int chipSize) {
  return "2 回の読み出しが一致しません: アドレス " + ChipAddress(unstable.address, chipSize) + " で 1 回目 " +
         ByteText(unstable.first) + "、2 回目 " + ByteText(unstable.second) +
         "。\n接触不良があると読むたびに値が変わります。配線がゆるんでいないか、線が長すぎないかを確認してください。";
}

std::string DescribeProtection(const ProtectedRange& range, int firstChange, int chipSize) {
  const std::uint8_t bits = static_cast<std::uint8_t>(range.bits << 2);
  return "チップにブロック保護がかかっています（ステータスレジスタの BP1:BP0 = " + BlockBits(bits) + "、保護範囲 " +
         ChipAddress(range.first, chipSize) + "〜" + ChipAddress(range.last, chipSize) + "）。\n" +
         ChipAddress(firstChange, chipSize) +
         " 以降は保護されていて書き換えられないため、何も書き込んでいません。\n"
         "保護を解除して書き込むには --unprotect を付けてください。";
}

namespace {

// "25AA02E48 の" before the block, or nothing when the part is not known by
// its number.
std::string PartOwner(std::string_view part) { return part.empty() ? std::string() : std::string(part) + " の"; }

}  // namespace

std::string DescribePermanentChange(const PermanentChange& change, std::string_view part, int chipSize) {
  return "イメージが、" + PartOwner(part) + "工場で書き込まれた ID のある書き換えられないブロック（" +
         ChipAddress(change.block.first, chipSize) + "〜" + ChipAddress(change.block.last, chipSize) +
         "）でチップと異なります。\n最初に異なるアドレス: " + ChipAddress(change.address, chipSize) + "（チップ " +
         ByteText(change.chipByte) + "、ファイル " + ByteText(change.imageByte) +
         "）\nこのブロックはどうしても書き換えられないため、何も書き込んでいません。"
         "イメージのこの範囲を、このチップから読み出した内容（read）にそろえてください。";
}

std::string DescribePermanentLeftOut(const ChipRange& block, int address, std::string_view part, int chipSize) {
  return ChipAddress(block.first, chipSize) + "〜" + ChipAddress(block.last, chipSize) + " は " + PartOwner(part) +
         "書き換えられないブロックのため、比較から除きました（ファイルとは " + ChipAddress(address, chipSize) +
         " から異なります）。";
}

std::string DescribeChipDetected(const ChipType& type, int page) {
  return "チップの応答から判別しました: " + std::string(type.name) + "（容量 " + std::to_string(type.size) +
         " バイト、アドレス " + std::to_string(type.addressBytes) + " バイト、ページ " + std::to_string(page) +
         " バイトとして扱います）。";
}

std::string DescribeChipNotDetected(const ChipDetection& detection) {
  std::string text;
  switch (detection.outcome) {
    case ChipDetection::Outcome::Uniform:
      text = detection.addressBytes == 0
                 ? "読み出したバイトがすべて同じです（消去されたチップか、同じ値で埋まったチップ）。"
                   "内容からはアドレスの幅も容量もわかりません。"
                 : "アドレスは " + std::to_string(detection.addressBytes) +
                       " バイトですが、読み出したバイトがすべて同じで（消去されたチップか、同じ値で埋まったチップ）、"
                       "容量はわかりません。";
      break;
    case ChipDetection::Outcome::Inconsistent:
    case ChipDetection::Outcome::Found:
    case ChipDetection::Outcome::LinkFailed:
      text = "チップの応答が 25 シリーズのどのチップの応答とも合いません（読み出しが安定しないか、"
             "別の種類のチップです）。";
      break;
  }
  return text + "\n--chip でチップを指定してください（例: --chip 25x640、--chip 25LC640A）。何も書き込んでいません。";
}

std::string DescribeWiderChip(int addressBytes) {
  return "チップが " + std::to_string(addressBytes) +
         " バイトのアドレスで応答しました。256 バイトのチップ（アドレス 1 バイト）として読み出したので、"
         "読み出した内容はチップの内容ではありません。\n--chip でチップを指定するか、--chip auto を使ってください。";
}

std::string DescribeUnprotected(std::uint8_t before, std::uint8_t after) {
  return "ブロック保護を解除しました（BP1:BP0 = " + BlockBits(before) + " → " + BlockBits(after) + "）。";
}

std::string DescribeProtectionKept(std::uint8_t after) {
  return "ブロック保護を解除できませんでした（BP1:BP0 = " + BlockBits(after) +
         " のままです）。\nWP ピンが Low になっていないかを確認してください。何も書き込んでいません。";
}

std::string PagesWritten(int written, int total, bool blocks) {
  const char* unit = blocks ? " ブロック" : " ページ";
  return std::to_string(total) + unit + "中 " + std::to_string(written) + unit + "を書き込みました。";
}

// ---------------------------------------------------------------- status 0xFF, writes cut short

std::string DescribeStatusAllOnes() {
  return "ステータスレジスタが 0xFF に読めました。チップがないか、SPI ブリッジが正しくつながっていません"
         "（MISO が High のままです）。\n"
         "配線を確認してください: CS（DTR）、SCK、MOSI、MISO、電源（VCC と GND）、WP と HOLD は VCC に接続します。\n"
         "何も書き込んでいません。";
}

std::string DescribeWriteCut(const WriteProgress& progress, WriteCut cut, int chipSize) {
  const bool stopped = cut == WriteCut::Stopped;
  if (progress.checking)
    return stopped ? "書き込みは終わりましたが、書き込み後の照合の途中で止めました。チップとファイルが一致するかどうかは確認していません。"
                   : "書き込みは終わりましたが、書き込み後の照合が途中で失敗しました。チップとファイルが一致するかどうかは確認していません。";
  // Ended before the first chunk, or stopped at its WREN or WRITE refused:
  // no data byte was sent (the status write of --unprotect comes before).
  if (!progress.writing || (progress.written.chunksWritten == 0 &&
                            (progress.written.link == LinkResult::Stopped || progress.plan.chunks.empty())))
    return "チップのデータは書き換えていません。";
  const int total = static_cast<int>(progress.plan.chunks.size());
  const int done = progress.written.chunksWritten;
  const PageCount pages = PagesDone(progress.plan, done, chipSize);
  const char* unit = progress.blocks ? " ブロック" : " ページ";
  std::string text = "書き込む " + std::to_string(pages.total) + unit + "中 " + std::to_string(pages.done) + unit +
                     (stopped ? "を書き込んだところで止めました。" : "を書き込んだところで失敗しました。");
  const int next = done < total ? progress.plan.chunks[static_cast<std::size_t>(done)] : chipSize;
  if (next > 0)
    text += "チップのアドレス " + ChipAddress(0, chipSize) + "〜" + ChipAddress(next - 1, chipSize) +
            " には新しいデータが入っています。";
  if (done == total) return text;
  if (progress.written.link == LinkResult::Stopped)
    return text + ChipAddress(next, chipSize) + " 以降は書き込んでいないので、元のままです。";
  // The chunk that failed, and any sent behind it on a bus that streams them.
  const int doubt = std::clamp(progress.written.chunksInDoubt, 1, total - done);
  const int lastChunk = progress.plan.chunks[static_cast<std::size_t>(done + doubt - 1)];
  const int last = std::min(lastChunk + progress.plan.chunkBytes, chipSize) - 1;
  return text + ChipAddress(next, chipSize) + "〜" + ChipAddress(last, chipSize) +
         " は書き込みの途中で転送が終わったため、どちらのデータか分かりません。それより後は書き込んでいないので、元のままです。";
}

}  // namespace messages
