// What the user is told about a port on another machine (rfc2217://): why
// it did not open, and a connection lost in the middle of a command.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "messages/messages.h"
#include "tests/messages/open_causes.h"
#include "tests/support/text_parts.h"

namespace {

using Kind = serial::OpenError::Kind;
using Fault = serial::PortFault::What;
constexpr serial::Backend kRemote = serial::Backend::Rfc2217;

using namespace open_causes;

// The system's codes for the failures, as the backend reports them.
#ifdef _WIN32
constexpr int kRefused = 10061;      // WSAECONNREFUSED
constexpr int kTimedOut = 10060;     // WSAETIMEDOUT
constexpr int kReset = 10054;        // WSAECONNRESET
constexpr int kUnreachable = 10065;  // WSAEHOSTUNREACH
constexpr int kNoComPort = 10043;    // WSAEPROTONOSUPPORT
constexpr int kNoNegotiation = 10041;  // WSAEPROTOTYPE
#else
constexpr int kRefused = ECONNREFUSED;
constexpr int kTimedOut = ETIMEDOUT;
constexpr int kReset = ECONNRESET;
constexpr int kUnreachable = EHOSTUNREACH;
constexpr int kNoComPort = EPROTONOSUPPORT;
constexpr int kNoNegotiation = EPROTO;
#endif

struct Case {
  const char* name;
  serial::OpenError error;
  int portNumber;
  std::vector<std::string> present;
  std::vector<std::string> absent;
};

TEST(DescribeOpenError, SaysWhyAPortOnAnotherMachineDidNotOpen) {
  const Case cases[] = {
      {"host not found",
       {Kind::NotFound, "rfc2217://pi.local:2217", 0, "Name or service not known", kRemote,
        At(What::HostNotFound, "pi.local", 2217)},
       3,
       {"デバイス: rfc2217://pi.local:2217\n", "ホスト「pi.local」が見つかりません", "ネットワーク", "EEP25_COM3 の値",
        "Name or service not known"},
       {"アダプター", "dialout", "（エラー番号"}},
      {"refused",
       {Kind::NotFound, "rfc2217://192.168.1.20:2217", kRefused, "Connection refused", kRemote,
        At(What::ConnectionRefused, "192.168.1.20", 2217)},
       0,
       {"ホスト「192.168.1.20」のポート 2217 への接続が拒否されました", "ser2net", "ポート番号",
        "Connection refused"},
       {"見つかりません", "EEP25_COM"}},
      {"no answer in time, with options and an IPv6 address",
       {Kind::Other, "rfc2217://[fe80::2]:7000?baud=115200", kTimedOut, "", kRemote,
        At(What::NoAnswer, "fe80::2", 7000)},
       0,
       {"ホスト「fe80::2」から 2 秒以内に応答がありません", "ファイアウォール"},
       {"拒否"}},
      {"another failure",
       {Kind::Other, "rfc2217://pi.local:2217", kUnreachable, "No route to host", kRemote,
        At(What::None, "pi.local", 2217)},
       0,
       {"ホスト「pi.local」に接続できませんでした", "No route to host"},
       {"拒みました"}},
      {"not host and port",
       {Kind::BadName, "rfc2217://pi.local", 0, "", kRemote, Cause(What::BadAddress)},
       4,
       {"rfc2217://pi.local:2217", "rfc2217://[::1]:2217", "EEP25_COM4 の値"},
       {"シリアルポートとして使えません"}},
      {"a speed that is not one",
       {Kind::BadName, "rfc2217://pi.local:2217?baud=0", 0, "", kRemote,
        Cause(What::OptionBadValue, "baud=0", "baud")},
       0,
       {"「baud=0」の値が使えません"},
       {"ホストとポート番号"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeOpenError(c.error, c.portNumber);
    support::ExpectParts(text, c.present, c.absent);
    EXPECT_NE(text.back(), '\n');
  }
}

// A server that took the connection but gave no port: what it said, in its
// own words, and never as the system's information.
TEST(DescribeOpenError, SaysWhatAServerThatGaveNoPortSaid) {
  const Case cases[] = {
      {"a port in use",
       {Kind::Busy, "rfc2217://pi.local:2217", kReset, "Port already in use", kRemote, At(What::ServerBusy, "pi.local", 2217)},
       0,
       {"他のクライアントが使用中です", "サーバーからのメッセージ: Port already in use\n", "接続を閉じてから"},
       {"OS のエラー", "（エラー番号"}},
      {"closed with a text",
       {Kind::Other, "rfc2217://pi.local:2217", kReset, "Too many connections", kRemote,
        At(What::ServerClosed, "pi.local", 2217)},
       0,
       {"ネゴシエーションの前に接続を閉じました", "サーバーからのメッセージ: Too many connections", "ログ"},
       {"OS のエラー", "使用中"}},
      {"closed without a word",
       {Kind::Other, "rfc2217://pi.local:2217", kReset, "", kRemote, At(What::ServerClosed, "pi.local", 2217)},
       0,
       {"ネゴシエーションの前に接続を閉じました"},
       {"サーバーからのメッセージ", "OS のエラー"}},
      {"never negotiated",
       {Kind::Other, "rfc2217://pi.local:2000", kNoNegotiation, "", kRemote,
        At(What::NoNegotiation, "pi.local", 2000, std::chrono::milliseconds(5000))},
       0,
       {"5 秒以内に Telnet のネゴシエーションに応答しません", "telnet(rfc2217)"},
       {"サーバーからのメッセージ", "OS のエラー", "ホスト「pi.local」から"}},
      {"never negotiated, but spoke",
       {Kind::Other, "rfc2217://pi.local:2000", kNoNegotiation, "login:", kRemote,
        At(What::NoNegotiation, "pi.local", 2000, std::chrono::milliseconds(5000))},
       0,
       {"ネゴシエーションに応答しません", "サーバーからのメッセージ: login:"},
       {"OS のエラー"}},
      {"sent without end and never negotiated",
       {Kind::Other, "rfc2217://pi.local:2000", kNoNegotiation, "", kRemote,
        Flooded("pi.local", 2000, std::chrono::milliseconds(5000), 4194304)},
       0,
       {"サーバーが 5 秒の間、止まらずに送り続け（4194304 バイト）、Telnet のネゴシエーションには一度も応答しませんでした。"},
       {"以内に Telnet のネゴシエーションに応答しません", "OS のエラー", "telnet(rfc2217)"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeOpenError(c.error, c.portNumber);
    support::ExpectParts(text, c.present, c.absent);
    EXPECT_NE(text.back(), '\n');
  }
}

// Text where the chip's reply was expected: the server's message, told as
// such; bytes that are no message keep the causes they always had.
TEST(DescribeLinkFailure, ShowsAServersTextInPlaceOfTheReplyAsItsMessage) {
  const auto bytes = [](const std::string& s) { return std::vector<std::uint8_t>(s.begin(), s.end()); };
  struct LinkCase {
    const char* name;
    LinkFailure failure;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const LinkCase cases[] = {
      {"a port in use, with bytes to spare",
       {.result = LinkResult::SurplusReply, .expected = 2, .received = 21, .notEcho = true,
        .reply = bytes("Port already in use\r\n")},
       {"文字のメッセージが返ってきました（2 バイトを送りました）", "サーバーからのメッセージ: Port already in use\n",
        "他のクライアントが使用中です"},
       {"ノイズ", "速度", "25 シリーズ"}},
      {"another text, and the connection closed",
       {.result = LinkResult::ReadFailed, .expected = 18, .received = 7, .systemCode = kReset, .notEcho = true,
        .reply = bytes("Go away")},
       {"サーバーからのメッセージ: Go away", "SPI ブリッジではありません"},
       {"使用中", "速度"}},
      {"a few printable bytes are no message",
       {.result = LinkResult::SurplusReply, .expected = 2, .received = 3, .notEcho = true, .reply = bytes("(A")},
       {"多い応答が返ってきました", "速度"},
       {"サーバーからのメッセージ"}},
      {"bytes that are not text",
       {.result = LinkResult::ShortReply, .expected = 18, .received = 5, .notEcho = true,
        .reply = {0x50, 0x6F, 0x00, 0x72, 0x74}},
       {"途中で途切れました", "速度"},
       {"サーバーからのメッセージ"}},
      {"a chip's answer is never a message",
       {.result = LinkResult::ShortReply, .expected = 18, .received = 5, .notEcho = false},
       {"途中で途切れました"},
       {"サーバーからのメッセージ"}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeLinkFailure(c.failure);
    support::ExpectParts(text, c.present, c.absent);
    EXPECT_EQ(messages::SaysPortInUse(c.failure), text.find("使用中") != std::string::npos);
  }
}

TEST(DescribeLinkFailure, SaysWhenTheConnectionToTheServerWasLost) {
  struct LinkCase {
    const char* name;
    LinkFailure failure;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const LinkCase cases[] = {
      {"lost while the reply came",
       {LinkResult::ReadFailed, 18, 5, kReset, false, serial::PortFault{Fault::ConnectionLost, {}}},
       {"ネットワーク接続が切れました", "18 バイト中 5 バイト受信", "ser2net"},
       {"アダプターが抜けていないか"}},
      {"lost before the frame went",
       {LinkResult::WriteFailed, 18, 0, kReset, false, serial::PortFault{Fault::ConnectionLost, {}}},
       {"送信中にネットワーク接続が切れました", "18 バイト"},
       {"アダプターが抜けていないか"}},
      {"a server without the COM port option",
       {LinkResult::ReadFailed, 2, 0, kNoComPort, false, serial::PortFault{Fault::NotRfc2217Server, {}}},
       {"RFC 2217 の COM ポート制御に応じません", "telnet(rfc2217)"},
       {"切れました"}},
      {"a local port's error stays as it was",
       {LinkResult::ReadFailed, 6, 3, EIO},
       {"ポートがエラーを報告しました", "アダプターが抜けていないか"},
       {"ネットワーク"}},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeLinkFailure(c.failure);
    support::ExpectParts(text, c.present, c.absent);
  }
}

}  // namespace
