// The texts about the chips of the family: addresses as wide as the chip
// needs, the pages written, and block protection.
#include "messages/chip_messages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/text_parts.h"

namespace {

TEST(ChipMessages, AddressesAreAsWideAsTheChipNeeds) {
  struct Case {
    int address;
    int chipSize;
    const char* text;
  };
  const Case cases[] = {
      {0x05, 128, "0x05"},     {0xFF, 256, "0xFF"},       {0x100, 512, "0x100"},   {0x05, 512, "0x005"},
      {0x0ABC, 4096, "0xABC"}, {0x1800, 8192, "0x1800"},  {0x0, 65536, "0x0000"},  {0x1ABCD, 131072, "0x1ABCD"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(messages::ChipAddress(c.address, c.chipSize), c.text);
  }
}

TEST(ChipMessages, PagesWrittenAndProtection) {
  EXPECT_EQ(messages::PagesWritten(3, 256, false), "256 ページ中 3 ページを書き込みました。");
  EXPECT_EQ(messages::PagesWritten(0, 64, true), "64 ブロック中 0 ブロックを書き込みました。");
  EXPECT_EQ(messages::DescribeUnprotected(0x0C, 0x00), "ブロック保護を解除しました（BP1:BP0 = 11 → 00）。");
  const std::string kept = messages::DescribeProtectionKept(0x84);
  EXPECT_TRUE(kept.starts_with("ブロック保護を解除できませんでした（BP1:BP0 = 01 のままです）。")) << kept;
  EXPECT_NE(kept.find("WP ピン"), std::string::npos) << kept;
  const std::string range = messages::DescribeProtection(ProtectedRange{0x100, 0x1FF, 2}, 0x123, 512);
  EXPECT_TRUE(range.starts_with("チップにブロック保護がかかっています（ステータスレジスタの BP1:BP0 = 10、保護範囲 0x100〜0x1FF）。\n"
                                "0x123 以降は保護されていて書き換えられないため"))
      << range;
}

TEST(ChipMessages, APartsPermanentBlockIsNamedWithThePartAndTheFirstAddress) {
  const std::string refused = messages::DescribePermanentChange(PermanentChange{0xFA, 0x02, 0x00, {0xC0, 0xFF}},
                                                                 "25AA02E48", 256);
  EXPECT_EQ(refused,
            "イメージが、25AA02E48 の工場で書き込まれた ID のある書き換えられないブロック（0xC0〜0xFF）でチップと異なります。\n"
            "最初に異なるアドレス: 0xFA（チップ 0x02、ファイル 0x00）\n"
            "このブロックはどうしても書き換えられないため、何も書き込んでいません。"
            "イメージのこの範囲を、このチップから読み出した内容（read）にそろえてください。");
  EXPECT_EQ(messages::DescribePermanentLeftOut({0xC0, 0xFF}, 0xFC, "25AA02UID", 256),
            "0xC0〜0xFF は 25AA02UID の書き換えられないブロックのため、比較から除きました（ファイルとは 0xFC から異なります）。");
}

// ---------------------------------------------------------------- status 0xFF, writes cut short

TEST(ChipMessages, AStatusOfAllOnesIsNoChip) {
  const std::string text = messages::DescribeStatusAllOnes();
  EXPECT_TRUE(text.starts_with("ステータスレジスタが 0xFF に読めました。チップがないか、SPI ブリッジが正しくつながっていません")) << text;
  EXPECT_EQ(text.find("ブロック保護"), std::string::npos) << text;
  EXPECT_NE(text.find("何も書き込んでいません"), std::string::npos) << text;
}

TEST(ChipMessages, AWriteCutShortSaysWhatTheChipHolds) {
  messages::WriteProgress progress;
  progress.plan.chunks = {0x10, 0x20, 0x30};
  progress.plan.chunkBytes = 16;
  progress.blocks = true;  // counted as the window's blocks, as without --chip
  progress.writing = true;
  progress.written = PlanResult{LinkResult::NoReply, 1};
  struct Case {
    const char* name;
    messages::WriteCut cut;
    LinkResult link;
    std::string expected;
    int inDoubt = 1;  // chunks sent from the failed one on
  };
  const Case cases[] = {
      {"failed at the second chunk", messages::WriteCut::Failed, LinkResult::NoReply,
       "書き込む 3 ブロック中 1 ブロックを書き込んだところで失敗しました。チップのアドレス 0x00〜0x1F には新しいデータが入っています。"
       "0x20〜0x2F は書き込みの途中で転送が終わったため、どちらのデータか分かりません。それより後は書き込んでいないので、元のままです。"},
      {"stopped before the second chunk", messages::WriteCut::Stopped, LinkResult::Stopped,
       "書き込む 3 ブロック中 1 ブロックを書き込んだところで止めました。チップのアドレス 0x00〜0x1F には新しいデータが入っています。"
       "0x20 以降は書き込んでいないので、元のままです。"},
      {"failed at the second chunk with the third streamed behind it", messages::WriteCut::Failed,
       LinkResult::ShortReply,
       "書き込む 3 ブロック中 1 ブロックを書き込んだところで失敗しました。チップのアドレス 0x00〜0x1F には新しいデータが入っています。"
       "0x20〜0x3F は書き込みの途中で転送が終わったため、どちらのデータか分かりません。それより後は書き込んでいないので、元のままです。",
       2},
      {"more in doubt than are left", messages::WriteCut::Failed, LinkResult::ShortReply,
       "書き込む 3 ブロック中 1 ブロックを書き込んだところで失敗しました。チップのアドレス 0x00〜0x1F には新しいデータが入っています。"
       "0x20〜0x3F は書き込みの途中で転送が終わったため、どちらのデータか分かりません。それより後は書き込んでいないので、元のままです。",
       9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    progress.written.link = c.link;
    progress.written.chunksInDoubt = c.inDoubt;
    EXPECT_EQ(messages::DescribeWriteCut(progress, c.cut, 256), c.expected);
  }
  progress.checking = true;
  EXPECT_TRUE(messages::DescribeWriteCut(progress, messages::WriteCut::Failed, 256)
                  .starts_with("書き込みは終わりましたが、書き込み後の照合が途中で失敗しました。"));
  progress = messages::WriteProgress{};
  EXPECT_EQ(messages::DescribeWriteCut(progress, messages::WriteCut::Failed, 256), "チップのデータは書き換えていません。");
}

// With --chip the write reports pages, so a cut-short write counts pages
// too; a page sent in several chunks (a 64-byte page over a 32-byte frame)
// counts once all of its chunks are written.
TEST(ChipMessages, AWriteCutShortCountsInThePagesItsReportCounts) {
  messages::WriteProgress progress;
  progress.plan.chunkBytes = 32;
  progress.plan.totalPages = 128;  // 25x640 with 64-byte pages
  progress.plan.pagesTouched = 3;
  progress.plan.chunks = {0x0000, 0x0020, 0x0040, 0x0060, 0x0100};  // pages 0, 1 (both halves) and 4 (first half)
  progress.writing = true;
  struct Case {
    int written;
    const char* counts;
  };
  const Case cases[] = {
      {1, "書き込む 3 ページ中 0 ページを書き込んだところで止めました。"},
      {2, "書き込む 3 ページ中 1 ページを書き込んだところで止めました。"},
      {3, "書き込む 3 ページ中 1 ページを書き込んだところで止めました。"},
      {4, "書き込む 3 ページ中 2 ページを書き込んだところで止めました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.written);
    progress.written = PlanResult{LinkResult::Stopped, c.written};
    const std::string text = messages::DescribeWriteCut(progress, messages::WriteCut::Stopped, 8192);
    EXPECT_TRUE(text.starts_with(c.counts)) << text;
    EXPECT_EQ(text.find("ブロック"), std::string::npos) << text;
  }
}

// Why --chip auto found no chip: what the answers told, always with --chip
// and that nothing was written.
TEST(ChipMessages, AChipNotFoundSaysWhatTheAnswersToldAndAsksForChip) {
  const struct {
    const char* name;
    ChipDetection detection;
    const char* told;
  } cases[] = {
      {"all the same", {ChipDetection::Outcome::Uniform, LinkResult::Ok, 0, nullptr},
       "読み出したバイトがすべて同じです（消去されたチップか、同じ値で埋まったチップ）。内容からはアドレスの幅も容量もわかりません。"},
      {"the width only", {ChipDetection::Outcome::Uniform, LinkResult::Ok, 2, nullptr},
       "アドレスは 2 バイトですが、読み出したバイトがすべて同じで"},
      {"no chip of the family", {ChipDetection::Outcome::Inconsistent, LinkResult::Ok, 0, nullptr},
       "チップの応答が 25 シリーズのどのチップの応答とも合いません"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeChipNotDetected(c.detection);
    EXPECT_TRUE(text.starts_with(c.told)) << text;
    EXPECT_NE(text.find("\n--chip でチップを指定してください"), std::string::npos) << text;
    EXPECT_NE(text.find("何も書き込んでいません。"), std::string::npos) << text;
  }
  EXPECT_EQ(messages::DescribeChipDetected(*FindChipType("25x640"), 32),
            "チップの応答から判別しました: 25x640（容量 8192 バイト、アドレス 2 バイト、ページ 32 バイトとして扱います）。");
  EXPECT_TRUE(messages::DescribeWiderChip(3).starts_with("チップが 3 バイトのアドレスで応答しました。"));
}

}  // namespace

// ---------------------------------------------------------------- no chip, in each programmer's wiring

TEST(ChipMessages, NoChipNamesTheWiringOfTheProgrammerInUse) {
  using serial::Backend;
  struct Case {
    Backend backend;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {Backend::Device, {"CS（DTR）", "SCK、MOSI、MISO"}, {"D10", "ADBUS", "ソケット", "番ピン"}},
      {Backend::Simulator, {"CS（DTR）"}, {"D10", "ADBUS"}},
      {Backend::Rfc2217, {"CS（DTR）"}, {"D10", "ADBUS"}},
      {Backend::Serprog, {"serprog ファームウェア", "CS は D10（PB2）", "D13（PB5）", "D11（PB3）", "D12（PB4）"},
       {"DTR", "ADBUS", "ソケット"}},
      {Backend::Ch341a, {"ソケットの 25 シリーズ", "1 番ピン", "クリップ"}, {"DTR", "D10", "ADBUS"}},
      {Backend::Ftdi, {"ADBUS0（SK）を SCK", "ADBUS1（DO）を MOSI", "ADBUS2（DI）を MISO", "ADBUS3（CS）を CS", "BDBUS0〜3"},
       {"DTR", "D10", "ソケット"}},
      {Backend::Spidev, {"Raspberry Pi", "19 番ピン（MOSI）", "21 番ピン（MISO）", "23 番ピン（SCLK）", "24 番ピン（CE0）を CS"},
       {"DTR", "D10", "ADBUS", "ソケット"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.backend));
    const std::string text = messages::DescribeNoChip(ProbeResult::Answer::LineHigh, c.backend);
    // What was seen and --no-probe are the same for every programmer.
    EXPECT_TRUE(text.starts_with("チップが応答しません（MISO が High に張り付いており")) << text;
    EXPECT_TRUE(text.ends_with("--no-probe を付けるとこの確認を省けます。")) << text;
    support::ExpectParts(text, c.present, c.absent);
  }
}
