// The causes told for serprog programmers: a failed handshake, a connection
// that failed, options a name cannot take, and a transaction the programmer
// refused.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <vector>

#include "messages/messages.h"
#include "tests/messages/open_causes.h"
#include "tests/support/text_parts.h"

namespace {

using namespace open_causes;
using Kind = serial::OpenError::Kind;

struct Case {
  const char* name;
  serial::OpenError error;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

serial::OpenError Serprog(Kind kind, const std::string& device, serial::OpenCause cause, int systemCode = 0,
                          const std::string& message = {}) {
  serial::OpenError error{kind, device, systemCode, message};
  error.backend = serial::Backend::Serprog;
  error.cause = std::move(cause);
  return error;
}

serial::OpenCause Silent() {
  serial::OpenCause cause = Cause(What::ProgrammerSilent);
  cause.bound = std::chrono::milliseconds(2500);
  return cause;
}

serial::OpenCause Version(long long have) {
  serial::OpenCause cause = Cause(What::ProtocolVersion);
  cause.have = have;
  return cause;
}

serial::OpenCause ClockRefused(std::uint32_t hz) {
  serial::OpenCause cause = Cause(What::SpiClockRefused);
  cause.speed = hz;
  return cause;
}

TEST(SerprogMessages, EachFailedOpenHasItsCause) {
  const Case cases[] = {
      {"silent", Serprog(Kind::Other, "serprog:/dev/ttyACM0", Silent()),
       {"デバイス: serprog:/dev/ttyACM0\n", "2.5 秒以内に応答がありません", "?baud="},
       {"OS のエラー"}},
      {"silent over TCP", Serprog(Kind::Other, "serprog://pi.local:5000", [] {
         serial::OpenCause cause = Silent();
         cause.host = "pi.local";
         cause.port = 5000;
         return cause;
       }()),
       {"2.5 秒以内に応答がありません", "接続先（pi.local:5000）"}, {"?baud=", "baud"}},
      {"slow after its sync", Serprog(Kind::Other, "serprog:/dev/ttyACM0", [] {
         serial::OpenCause cause = Cause(What::ProgrammerSlow);
         cause.have = 0x02;
         cause.bound = std::chrono::milliseconds(1000);
         return cause;
       }()),
       {"同期コマンドには答えましたが、その後のコマンド 0x02 に 1.0 秒以内に答えませんでした"},
       {"serprog 対応ライターの応答ではありません", "OS のエラー"}},
      {"not serprog over TCP", Serprog(Kind::Other, "serprog://pi.local:5000", [] {
         serial::OpenCause cause = Cause(What::NotSerprog);
         cause.host = "pi.local";
         cause.port = 5000;
         return cause;
       }()),
       {"serprog 対応ライターの応答ではありません（pi.local:5000）"}, {"baud", "serprog: を外して"}},
      {"not serprog", Serprog(Kind::Other, "serprog:/dev/ttyUSB0?baud=115200", Cause(What::NotSerprog)),
       {"serprog 対応ライターの応答ではありません", "serprog: を外してください"},
       {"OS のエラー"}},
      {"version", Serprog(Kind::Other, "serprog://pi:5000", Version(2)),
       {"バージョンが 2 です", "バージョン 1 だけ"}, {"接続"}},
      {"no SPI", Serprog(Kind::Other, "serprog:COM5", Cause(What::NoSpi)), {"SPI バスに対応していません"}, {}},
      {"clock refused", Serprog(Kind::Other, "serprog:COM5?spi=1000000", ClockRefused(1000000)),
       {"SPI クロックの設定（?spi=1000000）"}, {}},
      {"refused connection",
       Serprog(Kind::NotFound, "serprog://127.0.0.1:4000", At(What::ConnectionRefused, "127.0.0.1", 4000), ECONNREFUSED,
               "Connection refused"),
       {"接続が拒否されました（127.0.0.1:4000）", "ser2net の tcp の accepter", "Connection refused"},
       {"RFC 2217"}},
      {"unknown host", Serprog(Kind::NotFound, "serprog://nohost:4000", At(What::HostNotFound, "nohost", 4000)),
       {"ホスト「nohost」が見つかりません"}, {"拒否"}},
      {"no answer from the host",
       Serprog(Kind::Other, "serprog://10.0.0.9:4000", At(What::NoAnswer, "10.0.0.9", 4000)),
       {"ホスト「10.0.0.9」から 2.0 秒以内に応答がありません"}, {}},
      {"a malformed TCP name", Serprog(Kind::BadName, "serprog://nohost", Cause(What::BadAddress)),
       {"serprog:// の後にはホストとポート番号"}, {"rfc2217://"}},
      {"a missing local device",
       Serprog(Kind::NotFound, "serprog:/dev/ttyACM9", Cause(What::None), ENOENT, "No such file or directory"),
       {"デバイスが見つかりません", "No such file or directory"}, {"serprog 対応ライターの応答"}},
      {"a line speed over TCP",
       Serprog(Kind::BadName, "serprog://pi:5000?baud=115200", Cause(What::OptionNotSupported, {}, "baud")),
       {"通信速度（ボーレート、?baud=）は指定できません", "ser2net"}, {}},
      {"a clock for the bridge",
       [] {
         serial::OpenError e{Kind::BadName, "/dev/ttyUSB0?spi=1000000", 0, ""};
         e.cause = Cause(What::OptionNotSupported, {}, "spi");
         return e;
       }(),
       {"serprog 対応ライター（serprog:DEVICE、serprog://HOST:PORT）と"}, {}},
      {"a clock that is no number",
       Serprog(Kind::BadName, "serprog:COM5?spi=1MHz", Cause(What::OptionBadValue, "spi=1MHz", "spi")),
       {"「spi=1MHz」の値が使えません", "spi=1000000"}, {"baud には"}},
      {"an unknown option lists spi",
       Serprog(Kind::BadName, "serprog:COM5?speed=1", Cause(What::OptionUnknown, "speed=1")),
       {"serprog の spi=HZ"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeOpenError(c.error);
    support::ExpectParts(text, c.present, c.absent);
  }
}

TEST(SerprogMessages, ARefusedOrGarbledAnswerIsTheProgrammers) {
  LinkFailure nak{LinkResult::WriteFailed, 2, 1, 0};
  nak.fault.what = serial::PortFault::What::CommandRefused;
  const std::string refused = messages::DescribeLinkFailure(nak);
  EXPECT_NE(refused.find("ライターがコマンドを拒みました（NAK）"), std::string::npos) << refused;
  EXPECT_EQ(refused.find("送信に失敗"), std::string::npos) << refused;
  LinkFailure garbled{LinkResult::ReadFailed, 2, 1, 0};
  garbled.fault.what = serial::PortFault::What::NotAnAnswer;
  const std::string text = messages::DescribeLinkFailure(garbled);
  EXPECT_NE(text.find("ACK でも NAK でもない"), std::string::npos) << text;
  // The programmer's own port failing is still the port's.
  const std::string port = messages::DescribeLinkFailure({LinkResult::ReadFailed, 2, 0, EIO});
  EXPECT_NE(port.find("エラーを報告"), std::string::npos) << port;
}

}  // namespace
