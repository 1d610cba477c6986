// The causes told for serprog programmers: a failed handshake, a connection
// that failed, options a name cannot take, and a transaction the programmer
// refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "serprog/serprog_bus.h"
#include "serprog/serprog_open.h"

namespace {

using Kind = serial::OpenError::Kind;
using serprog::OpenFailure;

struct Case {
  const char* name;
  serial::OpenError error;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

serial::OpenError Handshake(const std::string& device, OpenFailure failure) {
  return {Kind::Other, device, serprog::OpenFailureCode(failure), ""};
}

TEST(SerprogMessages, EachFailedOpenHasItsCause) {
  const Case cases[] = {
      {"silent", Handshake("serprog:/dev/ttyACM0", OpenFailure::NoAnswer),
       {"デバイス: serprog:/dev/ttyACM0\n", "2.5 秒以内に応答がありません", "?baud="},
       {"システムからの情報"}},
      {"not serprog", Handshake("serprog:/dev/ttyUSB0?baud=115200", OpenFailure::NotSerprog),
       {"serprog のプログラマーの応答ではありません", "serprog: を外してください"},
       {"システムからの情報"}},
      {"version", Handshake("serprog://pi:5000", OpenFailure::Version), {"バージョンが 1 ではありません"}, {"接続"}},
      {"no SPI", Handshake("serprog:COM5", OpenFailure::NoSpi), {"SPI バスに対応していません"}, {}},
      {"clock refused", Handshake("serprog:COM5?spi=1000000", OpenFailure::SpiFreqRefused),
       {"SPI クロックの設定（?spi=）"}, {}},
      {"refused connection", {Kind::NotFound, "serprog://127.0.0.1:4000", ECONNREFUSED, "Connection refused"},
       {"接続が拒否されました（127.0.0.1:4000）", "ser2net の tcp の accepter", "Connection refused"}, {}},
      {"unknown host", {Kind::NotFound, "serprog://nohost:4000", 0, "Name or service not known"},
       {"ホストが見つかりません（nohost:4000）"}, {"拒否"}},
      {"a malformed TCP name", {Kind::BadName, "serprog://nohost", 0, ""}, {"serprog:// の後にはホストとポート番号"}, {}},
      {"a missing local device", {Kind::NotFound, "serprog:/dev/ttyACM9", ENOENT, "No such file or directory"},
       {"デバイスが見つかりません", "No such file or directory"}, {"serprog のプログラマーの応答"}},
      {"a line speed over TCP", {Kind::BadName, "serprog://pi:5000?baud=115200", 0, ""},
       {"回線速度（?baud=）は指定できません", "ser2net"}, {}},
      {"a clock for the bridge", {Kind::BadName, "/dev/ttyUSB0?spi=1000000", 0, ""},
       {"serprog のプログラマー（serprog:DEVICE、serprog://HOST:PORT）だけのオプション"}, {}},
      {"a clock that is no number", {Kind::BadName, "serprog:COM5?spi=1MHz", 0, ""},
       {"「spi=1MHz」の値が使えません", "spi=1000000"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeOpenError(c.error);
    for (const std::string& part : c.present) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    for (const std::string& part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(SerprogMessages, ARefusedOrGarbledAnswerIsTheProgrammers) {
  const std::string nak = messages::DescribeLinkFailure({LinkResult::WriteFailed, 2, 1, serprog::kRefusedCode});
  EXPECT_NE(nak.find("プログラマーがコマンドを拒みました（NAK）"), std::string::npos) << nak;
  EXPECT_EQ(nak.find("コード"), std::string::npos) << nak;
  const std::string garbled = messages::DescribeLinkFailure({LinkResult::ReadFailed, 2, 1, serprog::kNotAnAnswerCode});
  EXPECT_NE(garbled.find("ACK でも NAK でもない"), std::string::npos) << garbled;
  // The programmer's own port failing is still the port's.
  const std::string port = messages::DescribeLinkFailure({LinkResult::ReadFailed, 2, 0, EIO});
  EXPECT_NE(port.find("エラーを報告"), std::string::npos) << port;
}

TEST(SerprogMessages, TheUnknownOptionListsSpi) {
  const std::string text = messages::DescribeOpenError({Kind::BadName, "serprog:COM5?speed=1", 0, ""});
  EXPECT_NE(text.find("serprog の spi=HZ"), std::string::npos) << text;
}

}  // namespace
