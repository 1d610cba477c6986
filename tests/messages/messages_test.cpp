// The fixed texts, byte for byte, and the description of every cause.
#include "messages/messages.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "messages/advice.h"
#include "tests/messages/open_causes.h"
#include "tests/support/text_parts.h"

namespace {

// The code with which a local port refuses a speed (serial/platform_port.h).
#ifdef _WIN32
constexpr int kNoSuchSpeed = 87;  // ERROR_INVALID_PARAMETER
#else
constexpr int kNoSuchSpeed = EINVAL;
#endif

using Kind = serial::OpenError::Kind;
constexpr serial::Backend kDevice = serial::Backend::Device;
constexpr serial::Backend kSimulator = serial::Backend::Simulator;

using namespace open_causes;

std::vector<std::string> KnownChips();

TEST(FixedTexts, AreTheWindowsTextsExactly) {
  // Spelled out in UTF-8 bytes as well, so that a change of the source's
  // encoding cannot make both sides of the comparison change together.
  struct Case {
    const char* name;
    std::string actual;
    std::string expected;
  };
  const Case cases[] = {
      {"port", messages::kPortOpenFailed, "ポートのオープンに失敗しました。"},
      {"communication", messages::kCommunicationFailed, "SPIデバイスとの通信に失敗しました。"},
      {"write", messages::kWriteNotCompleted, "SPIデバイスの書き込みが完了しませんでした。"},
      {"matched", messages::kDataMatched, "データは一致しました。"},
      {"mismatched", messages::kDataMismatched, "データは一致しませんでした。"},
      {"file read", messages::kFileReadFailed, "ファイルの読み込みに失敗しました。"},
      {"file write", messages::kFileWriteFailed, "ファイルの書き込みに失敗しました。"},
      {"buffer", messages::kBufferLockedDuringWrite, "書き込み中はバッファを変更できません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.actual, c.expected);
  }
  EXPECT_EQ(std::string(messages::kDataMatched),
            "\xE3\x83\x87\xE3\x83\xBC\xE3\x82\xBF\xE3\x81\xAF\xE4\xB8\x80\xE8\x87\xB4\xE3\x81\x97"
            "\xE3\x81\xBE\xE3\x81\x97\xE3\x81\x9F\xE3\x80\x82");
}

TEST(LinkFailureText, ChipBusyIsTheUnfinishedWriteEverythingElseTheCommunication) {
  const LinkResult communication[] = {LinkResult::NotOpen, LinkResult::WriteFailed, LinkResult::NoReply,
                                      LinkResult::ShortReply, LinkResult::ReadFailed, LinkResult::SurplusReply};
  for (LinkResult r : communication) {
    SCOPED_TRACE(static_cast<int>(r));
    EXPECT_STREQ(messages::LinkFailureText(r), messages::kCommunicationFailed);
  }
  EXPECT_STREQ(messages::LinkFailureText(LinkResult::ChipBusy), messages::kWriteNotCompleted);
  // A write the chip took whose file the far end could not save: unfinished
  // too, told by the cause the port set, not by a result of its own.
  const serial::PortFault fileNotSaved{serial::PortFault::What::FileNotSaved, "chip.bin"};
  EXPECT_STREQ(messages::LinkFailureText(LinkResult::WriteFailed, fileNotSaved), messages::kWriteNotCompleted);
  EXPECT_STREQ(messages::LinkFailureText(LinkResult::WriteFailed, {serial::PortFault::What::ConnectionLost, {}}),
               messages::kCommunicationFailed);
}

struct OpenCase {
  const char* name;
  serial::OpenError error;
  int portNumber;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(DescribeOpenError, TellsTheDeviceAndTheReason) {
  const OpenCase cases[] = {
      {"not found, COM3 unmapped",
       {Kind::NotFound, "/dev/ttyS2", ENOENT, "No such file or directory"},
       3,
       {"デバイス: /dev/ttyS2\n", "見つかりません", "アダプターが接続されているか", "EEP25_COM3",
        messages::MissingComPortAdvice(3, "EEP25_COM3"), "No such file or directory（エラー番号 2）"},
       {"dialout"}},
      {"not found, a path given",
       {Kind::NotFound, "/dev/ttyUSB7", ENOENT, ""},
       0,
       {"デバイス: /dev/ttyUSB7\n", "見つかりません", "アダプターが接続されているか", "パス"},
       {"EEP25_COM"}},
      {"permission denied",
       {Kind::AccessDenied, "/dev/ttyUSB0", EACCES, "Permission denied"},
       3,
       {"デバイス: /dev/ttyUSB0\n", "権限がありません", messages::PortAccessAdvice(), "Permission denied"},
       {"見つかりません"}},
      {"busy",
       {Kind::Busy, "/dev/ttyACM0", EWOULDBLOCK, ""},
       1,
       {"デバイス: /dev/ttyACM0\n", "他のプログラムが使用中"},
       {"dialout", "見つかりません"}},
      {"bad name behind COM4",
       {Kind::BadName, "/etc/passwd", ENOTTY, "Inappropriate ioctl for device"},
       4,
       {"デバイス: /etc/passwd\n", "シリアルポートとして使えません", "EEP25_COM4 の値", "Inappropriate ioctl"},
       {}},
      {"other",
       {Kind::Other, "/dev/ttyS0", EIO, "Input/output error"},
       1,
       {"デバイス: /dev/ttyS0\n", "拒みました", "Input/output error（エラー番号 5）"},
       {"dialout", "使用中"}},
      {"already open in this program",
       {Kind::None, "", 0, ""},
       3,
       {"すでにこのプログラムが開いています"},
       {"デバイス:", "OS のエラー"}},
      {"simulator folder missing",
       {Kind::NotFound, "sim:/no/such/chip.bin", ENOENT, "/no/such/chip.bin: cannot create the chip file", kSimulator},
       3,
       {"デバイス: sim:/no/such/chip.bin\n", "フォルダーがありません", "cannot create the chip file"},
       {"アダプター", "EEP25_COM3"}},
      {"simulator file of the wrong size",
       {Kind::BadName, "sim:/tmp/x.bin", 0, "/tmp/x.bin: holds 12 bytes", kSimulator,
        ChipFileSize(12, 256)},
       0,
       {"デバイス: sim:/tmp/x.bin\n", "256 バイト", "holds 12 bytes",
        "このファイルは 12 バイトですが、このチップには 256 バイトのファイルが必要です。"},
       {"（エラー番号"}},
      {"simulator held",
       {Kind::Busy, "sim", 0, "sim: already open", kSimulator},
       0,
       {"デバイス: sim\n", "シミュレーターはすでに開かれています"},
       {"他のプログラム"}},
      {"simulator file read-only",
       {Kind::AccessDenied, "sim:/ro/chip.bin", EACCES, "", kSimulator},
       0,
       {"チップファイルを読み書きする権限がありません", "（エラー番号 13）"},
       {"dialout"}},
      {"option unknown",
       {Kind::BadName, "/dev/ttyUSB0?speed=9600", 0, "", kDevice, Cause(What::OptionUnknown, "speed=9600")},
       3,
       {"デバイス: /dev/ttyUSB0?speed=9600\n", "「speed=9600」は使えません", "baud=N"},
       {"シリアルポートとして使えません", "EEP25_COM3 の値"}},
      {"option value not a speed",
       {Kind::BadName, "/dev/ttyUSB0?baud=fast", 0, "", kDevice,
        Cause(What::OptionBadValue, "baud=fast", "baud")},
       0,
       {"「baud=fast」の値が使えません", "baud=115200"},
       {"シリアルポートとして使えません"}},
      {"option without a value",
       {Kind::BadName, "/dev/ttyUSB0?baud", 0, "", kDevice, Cause(What::OptionsMalformed, "baud")},
       0,
       {"読めません", "「baud」", "NAME?baud=115200"},
       {}},
      {"option twice",
       {Kind::BadName, "/dev/ttyUSB0?baud=1&baud=2", 0, "", kDevice, Cause(What::OptionRepeated, "baud=2")},
       0,
       {"「baud=2」が 2 回以上"},
       {}},
      {"speed for the simulator",
       {Kind::BadName, "sim:/tmp/chip.bin?baud=9600", 0, "", kSimulator,
        Cause(What::OptionNotSupported, {}, "baud")},
       0,
       {"シミュレーターには通信速度（ボーレート、?baud=）"},
       {"256 バイト"}},
      {"a socket for a port that is no simulator",
       {Kind::BadName, "/dev/ttyUSB0?baud=9600&socket=in", 0, "", kDevice,
        Cause(What::OptionNotSupported, {}, "socket")},
       0,
       {"ソケット（?socket=）はシミュレーターだけのオプション"},
       {"通信速度", "応答の遅れ"}},
      {"a socket without a path",
       {Kind::BadName, "sim?socket=", 0, "", kSimulator, Cause(What::OptionBadValue, "socket=", "socket")},
       0,
       {"「socket=」の値が空です", "ファイルのパス"},
       {"10 進数"}},
      {"speed the port cannot run at",
       {Kind::Other, "/dev/ttyUSB0?baud=12345", kNoSuchSpeed, "Invalid argument", kDevice,
        SpeedRefused(12345)},
       3,
       {"デバイス: /dev/ttyUSB0?baud=12345\n", "通信速度（ボーレート）を 12345 に設定できません", "Invalid argument"},
       {"拒みました"}},
      {"another refusal of a port with a speed",
       {Kind::Other, "/dev/ttyUSB0?baud=9600", EIO, "Input/output error"},
       0,
       {"拒みました", "Input/output error"},
       {"設定できません"}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeOpenError(c.error, c.portNumber);
    support::ExpectParts(text, c.present, c.absent);
    EXPECT_NE(text.back(), '\n');
  }
}

// The chips a simulator can hold, as ports/ gives them with the cause.
std::vector<std::string> KnownChips() {
  return {"25x010", "25x020", "25x040", "25x080", "25x160", "25x320", "25x640", "25x128", "25x256", "25x512", "25x1024"};
}

TEST(DescribeOpenError, AMistypedSimulatorChipNamesTheKnownChips) {
  const std::string known = "25x010、25x020、25x040、25x080、25x160、25x320、25x640、25x128、25x256、25x512、25x1024";
  const OpenCase cases[] = {
      {"a chip and a file, on the command line",
       {Kind::BadName, "sim:25x64:chip.bin", 0, "sim:25x64:chip.bin: no chip of the family is named \"25x64\"",
        kSimulator, UnknownChip("25x64", KnownChips())},
       0,
       {"デバイス: sim:25x64:chip.bin\n", "シミュレーターに「25x64」というチップはありません。", known,
        "sim:./25x64 のようにパスで指定してください"},
       {"チップファイルとして使えません", "EEP25_COM"}},
      {"a chip alone, mapped to COM3",
       {Kind::BadName, "sim:25x999?latency=16", 0, "", kSimulator,
        UnknownChip("25x999", KnownChips())},
       3,
       {"「25x999」というチップはありません", known, "環境変数 EEP25_COM3 の値を確認してください。"},
       {"チップファイルとして使えません", "オプション"}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeOpenError(c.error, c.portNumber);
    support::ExpectParts(text, c.present, c.absent);
  }
}

TEST(DescribeOpenError, APrefixOneEditAwayGetsTheBackendsPrefix) {
  serial::OpenCause cause;
  cause.what = What::UnknownPrefix;
  cause.item = "serprg:/dev/ttyACM0";
  cause.option = "serprog:";
  const OpenCase cases[] = {
      {"on the command line", {Kind::BadName, "serprg:/dev/ttyACM0", 0, "", kDevice, cause}, 0,
       {"デバイス: serprg:/dev/ttyACM0\n", "名前の「serprg:」は、どの種類のポートの書き方でもありません。",
        "\nserprog: の誤りではありませんか？"},
       {"EEP25_COM", "シリアルポートとして使えません"}},
      {"mapped to COM3", {Kind::BadName, "serprg:/dev/ttyACM0?spi=1", 0, "", kDevice, cause}, 3,
       {"serprog: の誤りではありませんか？", "環境変数 EEP25_COM3 の値を確認してください。"},
       {"オプション"}},
  };
  for (const OpenCase& c : cases) {
    SCOPED_TRACE(c.name);
    support::ExpectParts(messages::DescribeOpenError(c.error, c.portNumber), c.present, c.absent);
  }
}

TEST(DescribeOpenError, TheSystemsTextComesFromTheCodeWhenNoMessageCame) {
  const std::string text = messages::DescribeOpenError({Kind::Other, "/dev/ttyS0", ENODEV, ""}, 1);
  EXPECT_NE(text.find(std::system_category().message(ENODEV)), std::string::npos) << text;
}

struct LinkCase {
  const char* name;
  LinkFailure failure;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(DescribeLinkFailure, TellsWhatCameBack) {
  const LinkCase cases[] = {
      {"no reply", {LinkResult::NoReply, 18, 0, 0}, {"応答がありません", "18 バイトを送りました", "電源"}, {"途中"}},
      {"short reply", {LinkResult::ShortReply, 18, 15, 0}, {"18 バイト中 15 バイト", "途切れました"}, {"応答がありません"}},
      {"short by one", {LinkResult::ShortReply, 2, 1, 0}, {"2 バイト中 1 バイト"}, {}},
      {"port error", {LinkResult::ReadFailed, 6, 3, EIO}, {"エラーを報告", "6 バイト中 3 バイト", "（エラー番号 5）"}, {}},
      {"send failed", {LinkResult::WriteFailed, 18, 0, EIO}, {"送信に失敗", "18 バイト", "（エラー番号 5）"}, {"応答"}},
      {"chip busy", {LinkResult::ChipBusy, 0, 0, 0}, {"書き込みサイクル", "200 ms", "ビット 0"}, {"バイト中"}},
      {"not open", {LinkResult::NotOpen, 18, 0, 0}, {"開かれていません"}, {}},
      {"one byte too many", {LinkResult::SurplusReply, 18, 19, 0},
       {"より多い応答が返ってきました", "送信 18 バイトに対し 19 バイト以上", "この応答は破棄しました"}, {"途切れました", "コード"}},
      {"no reply names the line speed", {LinkResult::NoReply, 18, 0, 0},
       {"違うときも応答は返ってこない", messages::LineSpeedExample(), "?baud=9600"}, {"チップの応答ではありません"}},
      {"short reply of a chip", {LinkResult::ShortReply, 18, 15, 0, false}, {"途切れました"}, {"stty", "速度"}},
      {"short reply that is no chip's", {LinkResult::ShortReply, 18, 2, 0, true},
       {"18 バイト中 2 バイト", "25 シリーズのチップの応答ではありません", messages::LineSpeedExample()}, {}},
      {"surplus that is no chip's", {LinkResult::SurplusReply, 18, 21, 0, true},
       {"より多い応答が返ってきました", "チップの応答ではありません", "速度"}, {}},
      {"chip file on a full disk", {LinkResult::WriteFailed, 1, 0, ENOSPC, false, serial::PortFault{serial::PortFault::What::FileNotSaved, "/mnt/full/chip.bin"}},
       {"チップファイルを保存できませんでした: /mnt/full/chip.bin", "ディスクに空きがありません",
        std::generic_category().message(ENOSPC), "（エラー番号 " + std::to_string(ENOSPC) + "）", "前の内容が残っています"},
       {"送信", "SPI ブリッジ"}},
      {"chip file in a read-only folder", {LinkResult::WriteFailed, 2, 0, EACCES, false, serial::PortFault{serial::PortFault::What::FileNotSaved, "/srv/chips/a.bin"}},
       {"/srv/chips/a.bin", "ファイルを作る権限がありません"}, {"空き", "送信"}},
      {"chip file on a read-only file system", {LinkResult::WriteFailed, 2, 0, EROFS, false, serial::PortFault{serial::PortFault::What::FileNotSaved, "c.bin"}},
       {"読み取り専用のファイルシステム"}, {"権限"}},
      {"chip file: another cause", {LinkResult::WriteFailed, 2, 0, EIO, false, serial::PortFault{serial::PortFault::What::FileNotSaved, "c.bin"}},
       {"保存を拒みました", std::generic_category().message(EIO)}, {"空き"}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeLinkFailure(c.failure);
    support::ExpectParts(text, c.present, c.absent);
  }
  EXPECT_EQ(messages::DescribeLinkFailure({LinkResult::Ok, 18, 18, 0}), "");
}

HexLoadReport NothingInside() {
  HexLoadReport report{HexLoadReport::Cause::NothingInBuffer, 0};
  report.lowestAddress = 0x100;
  report.highestAddress = 0x1FF;
  return report;
}

TEST(DescribeHexLoad, TellsTheLineAndWhatWasWrong) {
  struct Case {
    const char* name;
    HexLoadReport report;
    std::string expected;
  };
  const Case cases[] = {
      {"bad checksum", {HexLoadReport::Cause::BadChecksum, 2}, "2 行目: チェックサムが合いません。"},
      {"damaged record", {HexLoadReport::Cause::DamagedRecord, 17},
       "17 行目: レコードが壊れています（バイト数が示すデータの前で行が終わっています）。"},
      {"cannot open", {HexLoadReport::Cause::CannotOpen, 0},
       "ファイルを開けません。ファイルが存在するか、読み取り権限があるかを確認してください。"},
      {"not a hexadecimal digit", {HexLoadReport::Cause::NotHexDigit, 3},
       "3 行目: 16 進数の数字（0～9、A～F）ではない文字があります。その文字は 0 として読まれ、チェックサムが合いません。"},
      {"no record", {HexLoadReport::Cause::NoRecords, 0}, messages::DescribeHexNoRecords()},
      {"nothing inside the image", NothingInside(),
       "データレコードはすべて 256 バイトのイメージの外にあります（アドレス 0x0100～0x01FF）。"
       "イメージに読み込めるデータがありません。"},
      {"loaded", {HexLoadReport::Cause::None, 0}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messages::DescribeHexLoad(c.report), c.expected);
  }
}

TEST(DescribeHexSave, SaysTheOldFileIsKept) {
  const std::string text = messages::DescribeHexSave();
  EXPECT_NE(text.find("書き込み権限"), std::string::npos);
  EXPECT_NE(text.find("元のまま"), std::string::npos);
}

TEST(DescribeMismatch, NamesTheAddressAndBothBytesInHex) {
  struct Case {
    const char* name;
    int address;
    std::uint8_t chip;
    std::uint8_t image;
    std::string expected;
  };
  const Case cases[] = {
      {"first byte", 0x00, 0xFF, 0x5A, "最初に異なるアドレス: 0x00（チップ 0xFF、バッファ 0x5A）"},
      {"last byte, low digits", 0xFF, 0x00, 0x0B, "最初に異なるアドレス: 0xFF（チップ 0x00、バッファ 0x0B）"},
      {"a middle one", 0xC3, 0xA5, 0x3C, "最初に異なるアドレス: 0xC3（チップ 0xA5、バッファ 0x3C）"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messages::DescribeMismatch(c.address, c.chip, c.image), c.expected);
  }
}

TEST(DescribeWriteMismatch, TellsHowMuchDidNotTakeTheFirstAndTheLikelyCauses) {
  const std::string text = messages::DescribeWriteMismatch(64, 0xC0, 0xC0, 0x1A);
  const std::vector<std::string> lines = {
      "書き込み後の照合で、256 バイト中 64 バイトがバッファと一致しませんでした。",
      "最初に異なるアドレス: 0xC0（チップ 0xC0、バッファ 0x1A）",
      "考えられる原因:",
      "・チップが書き込み保護されている（WP ピンが Low になっている、またはステータスレジスタのブロック保護ビット BP1・BP0 "
      "が設定されている）",
      "・チップがソケットに正しく装着されていない、または配線が外れている",
  };
  std::string expected;
  for (const std::string& line : lines) expected += (expected.empty() ? "" : "\n") + line;
  EXPECT_EQ(text, expected);
  EXPECT_NE(messages::DescribeWriteMismatch(1, 0x00, 0x00, 0x01).find("256 バイト中 1 バイト"), std::string::npos);
}

TEST(DescribeHexLoad, NamesFilesThatAreNoPlainFileAndReadErrors) {
  struct Case {
    const char* name;
    HexLoadReport report;
    std::vector<std::string> parts;  // each must appear
  };
  HexLoadReport notRegular;
  notRegular.cause = HexLoadReport::Cause::NotRegularFile;
  HexLoadReport readError;
  readError.cause = HexLoadReport::Cause::ReadError;
  readError.line = 4000000000;
  readError.systemCode = EIO;
  HexLoadReport cannotOpen;
  cannotOpen.cause = HexLoadReport::Cause::CannotOpen;
  cannotOpen.systemCode = EACCES;
  const Case cases[] = {
      {"not a regular file", notRegular, {"通常のファイルではありません"}},
      {"read error", readError,
       {"4000000000 行目: ", "読み取りエラー", "最後まで読めていません", "（エラー番号 " + std::to_string(EIO) + "）"}},
      {"cannot open, with the system's reason", cannotOpen,
       {"ファイルを開けません。", "OS のエラー: ", "（エラー番号 " + std::to_string(EACCES) + "）"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeHexLoad(c.report);
    support::ExpectParts(text, c.parts, {});
  }
}

TEST(DescribeHexSave, NamesTheRealCause) {
  using Cause = HexSaveReport::Cause;
  struct Case {
    Cause cause;
    int systemCode;
    bool inPlace;
    std::string part;
  };
  const Case cases[] = {
      {Cause::NoSpace, ENOSPC, false, "ディスクに空きがありません。"},
      {Cause::NotRegularFile, 0, false, "通常のファイルではありません"},
      {Cause::NameTooLong, ENAMETOOLONG, false, "ファイル名が長すぎます。"},
      {Cause::NoPermission, EACCES, false, "ファイルまたは保存先フォルダーへの書き込み権限がありません。"},
      {Cause::ReadOnlyFileSystem, EROFS, false, "保存先は読み取り専用です（読み取り専用でマウントされたファイルシステム"},
      {Cause::ReadOnlyFile, 0, false, "ファイルが読み取り専用です。"},
      {Cause::FolderNotFound, ENOENT, false, "フォルダーがありません。"},
      {Cause::Other, EIO, false, "ファイルを書き込めませんでした。"},
      {Cause::NoSpace, ENOSPC, true, "ディスクに空きがありません。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.part + (c.inPlace ? " in place" : ""));
    HexSaveReport report;
    report.cause = c.cause;
    report.systemCode = c.systemCode;
    report.inPlace = c.inPlace;
    const std::string text = messages::DescribeHexSave(report);
    EXPECT_EQ(text.rfind(c.part, 0), 0u) << text;
    EXPECT_EQ(text.find("ファイルを作成できませんでした"), std::string::npos) << text;
    // Whether the old file is there to go back to.
    EXPECT_EQ(text.find("元のまま残っています") != std::string::npos, !c.inPlace) << text;
    EXPECT_EQ(text.find("壊れているかもしれません") != std::string::npos, c.inPlace) << text;
    const std::string code = "（エラー番号 " + std::to_string(c.systemCode) + "）";
    EXPECT_EQ(text.find(code) != std::string::npos, c.systemCode != 0) << text;
  }
}

TEST(DescribeHexOddities, OneLineForEachThingPassedOver) {
  struct Case {
    const char* name;
    std::int64_t strayColonLine;
    std::int64_t loneCrLine;
    std::vector<std::string> lines;  // the start of each line
  };
  const Case cases[] = {
      {"nothing", 0, 0, {}},
      {"a byte-order mark", 1, 0, {"1 行目: 行の途中に「:」があります。"}},
      {"CR-only line ends", 0, 3, {"3 行目: 改行が CR だけです。"}},
      {"both", 7, 2, {"7 行目: 行の途中に「:」", "2 行目: 改行が CR だけです。"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HexLoadReport report;
    report.records = 5;
    report.strayColonLine = c.strayColonLine;
    report.loneCrLine = c.loneCrLine;
    const std::string text = messages::DescribeHexOddities(report);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at < text.size();) {
      const std::size_t end = std::min(text.find('\n', at), text.size());
      lines.push_back(text.substr(at, end - at));
      at = end + 1;
    }
    ASSERT_EQ(lines.size(), c.lines.size()) << text;
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].rfind(c.lines[i], 0), 0u) << lines[i];
  }
  EXPECT_NE(messages::DescribeHexNoRecords().find("レコードが 1 つもありません"), std::string::npos);
}

// ---------------------------------------------------------------- files past the chip, endless streams

TEST(DataPastEnd, NamesTheHighestAddressAndTheChipAsWideAsNeeded) {
  struct Case {
    const char* name;
    std::int64_t highest;
    int chipSize;
    bool readToEnd;
    std::string expected;
  };
  const Case cases[] = {
      {"the byte after a 256-byte chip", 0x100, 256, true,
       "ファイルにはチップに収まらないデータがあります（最も大きいアドレス 0x100、チップは 256 バイトで、最後のアドレスは 0xFF）。"},
      {"past 128 KiB", 0x20000, 131072, true,
       "ファイルにはチップに収まらないデータがあります（最も大きいアドレス 0x20000、チップは 131072 バイトで、最後のアドレスは "
       "0x1FFFF）。"},
      // Linear 0xFFFF, segment 0xFFFF and a record at 0xFFFF: past 32 bits.
      {"the furthest a HEX file reaches", 0xFFFF0000LL + 0xFFFF0 + 0xFFFF + 254, 128, true,
       "ファイルにはチップに収まらないデータがあります（最も大きいアドレス 0x1001000ED、チップは 128 バイトで、最後のアドレスは 0x7F）。"},
      {"a stream cut at the first", 0x100, 256, false,
       "ファイルにはチップに収まらないデータがあります（アドレス 0x100 まで。チップは 256 バイトで、最後のアドレスは 0xFF）。\n"
       "標準入力は、そのデータのところで読むのをやめました。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(messages::DescribeDataPastEnd(c.highest, c.chipSize, c.readToEnd), c.expected);
  }
  EXPECT_EQ(messages::DescribeForcePastEnd(true), "--force を付けると、チップに収まる部分だけを書き込みます。");
  EXPECT_EQ(messages::DescribeForcePastEnd(false), "--force を付けると、チップに収まる部分だけを比較します。");
}

TEST(DataPastEnd, StreamsAndOptionsHaveTheirOwnWords) {
  EXPECT_TRUE(messages::DescribeHexStreamTooLong(std::int64_t{64} << 20)
                  .starts_with("標準入力の HEX テキストが 64 MiB を超えても終わらないため、読むのをやめました。\n"));
  EXPECT_EQ(messages::DescribeRepeatedOption("--chip"),
            "--chip が 2 回以上指定されています。どちらを使うか決められないため、1 回だけ指定してください。");
  // Causes a file never has, only a stream read under bounds.
  for (const HexLoadReport::Cause cause :
       {HexLoadReport::Cause::Stopped, HexLoadReport::Cause::TooLong, HexLoadReport::Cause::DataPastEnd}) {
    SCOPED_TRACE(static_cast<int>(cause));
    EXPECT_TRUE(messages::DescribeHexLoad(HexLoadReport{cause, 3, 0}).starts_with("3 行目: "));
  }
  EXPECT_STREQ(messages::kCompareRefused, "チップとの比較を中止しました。");
  EXPECT_STREQ(messages::kDataPastEndIgnored, "警告: チップに収まらないデータは使いません。");
}

}  // namespace
