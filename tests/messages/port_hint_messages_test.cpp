// The hint about the line speed after a failed transaction, written for the
// port the window had chosen: its EEP25_COMn and the device it resolves to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/advice.h"
#include "messages/messages.h"
#include "ports/ports.h"
#include "tests/support/scoped_env.h"
#include "tests/support/text_parts.h"

namespace {

// Sets EEP25_COMn for one case (nullptr: removes it) and puts the old value
// back.
class ScopedMapping : public support::ScopedEnv {
 public:
  ScopedMapping(int n, const char* value) : support::ScopedEnv("EEP25_COM" + std::to_string(n), value) {}
};

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

// COM`n` as the window names it when a transaction failed: the device it is
// mapped to now, without its options, and the backend that serves it.
messages::ChosenPort Chosen(int n) {
  messages::ChosenPort port;
  port.number = n;
  const ports::ResolvedName resolved = ports::Resolve(ports::ComPortPath(n));
  port.device = resolved.name;
  port.backend = resolved.backend;
  port.network = resolved.network;
  return port;
}

const LinkFailure kNoReply{LinkResult::NoReply, 18, 0, 0};
const LinkFailure kNotAChip{LinkResult::ShortReply, 18, 2, 0, true};
const LinkFailure kShortReply{LinkResult::ShortReply, 18, 15, 0, false};

TEST(DescribeLinkFailureOnPort, NamesTheChosenPortAndItsDevice) {
  struct Case {
    const char* name;
    int port;
    const char* mapping;  // EEP25_COM<port>; nullptr: not set
    LinkFailure failure;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"COM5 mapped to an adapter, no reply", 5, "/dev/ttyUSB1", kNoReply,
       {"stty -F /dev/ttyUSB1 9600", "EEP25_COM5=/dev/ttyUSB1?baud=9600"}, {"COM3", "ttyUSB0"}},
      {"the mapping's own speed gives way to the example", 5, "/dev/ttyUSB1?baud=115200", kNotAChip,
       {"チップの応答ではありません", "stty -F /dev/ttyUSB1 9600", "EEP25_COM5=/dev/ttyUSB1?baud=9600"},
       {"115200", "COM3"}},
      {"a port on another machine takes no stty", 2, "rfc2217://pi.local:2217?baud=115200", kNoReply,
       {"EEP25_COM2=rfc2217://pi.local:2217?baud=9600"}, {"stty", "COM3"}},
      {"a Windows port takes no stty", 4, "COM7", kNoReply, {"EEP25_COM4=COM7?baud=9600"}, {"stty", "COM3"}},
      {"the simulator has no line speed", 1, "sim", kNoReply,
       {"ポートと SPI ブリッジのファームウェアで通信速度（ボーレート）が違うときも応答は返ってこないので、"
        "速度が合っているかも確認してください。"},
       {"例", "stty", "baud", "COM3"}},
#ifndef _WIN32
      {"COM10 unmapped", 10, nullptr, kNotAChip,
       {"stty -F /dev/ttyS9 9600", "EEP25_COM10=/dev/ttyS9?baud=9600"}, {"COM3", "ttyUSB0"}},
#endif
      {"a failure without the hint", 5, "/dev/ttyUSB1", kShortReply, {"途切れました"}, {"stty", "EEP25_COM"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ScopedMapping mapping(c.port, c.mapping);
    const std::string text = messages::DescribeLinkFailure(c.failure, Chosen(c.port));
    support::ExpectParts(text, c.present, c.absent);
  }
}

TEST(DescribeLinkFailureOnPort, ChangesNothingButTheHint) {
  const ScopedMapping mapping(5, "/dev/ttyUSB1");
  // The general hint gives the platform's own example (messages/advice.h)
  // at the end of its sentence, the chosen port's on a line of its own.
  const std::string general = messages::LineSpeedExample() + "。";
  const std::string chosen = "。\n例: stty -F /dev/ttyUSB1 9600、または EEP25_COM5=/dev/ttyUSB1?baud=9600";
  for (const LinkFailure& failure : {kNoReply, kNotAChip, kShortReply}) {
    SCOPED_TRACE(failure.received);
    EXPECT_EQ(messages::DescribeLinkFailure(failure, Chosen(5)),
              ReplaceAll(messages::DescribeLinkFailure(failure), general, chosen));
  }
  EXPECT_NE(messages::DescribeLinkFailure(kNoReply, Chosen(5)).find("速度が合っているかも確認してください" + chosen),
            std::string::npos);
}

// A bridge that answers nothing is told of the line speed once, in one
// sentence with its example, whichever port the example names.
TEST(DescribeLinkFailureOnPort, ASilentBridgeHearsOfTheSpeedOnce) {
  const ScopedMapping mapping(5, "/dev/ttyUSB1");
  const auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
  };
  for (const std::string& text : {messages::DescribeLinkFailure(kNoReply), messages::DescribeLinkFailure(kNoReply, Chosen(5))}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(count(text, "速度"), 2);  // 通信速度（ボーレート） and 速度が合っているか, in one sentence
    EXPECT_EQ(count(text, "。\n"), 2 + (text.find("\n例: ") != std::string::npos ? 1 : 0));
    EXPECT_EQ(count(text, "例: "), 1);
  }
}

// eep25-cli names a port by its path as well as by COMn: the example then
// puts ?baud= after the name given with --port, as no EEP25_COMn is involved.
TEST(DescribeLinkFailureOnPort, APortNamedByItsPathGetsThatNameInTheExample) {
  using serial::Backend;
  struct Case {
    const char* name;
    messages::ChosenPort port;
    LinkFailure failure;
    std::vector<std::string> present;
    std::vector<std::string> absent;
  };
  const Case cases[] = {
      {"an adapter", {0, "/dev/ttyUSB1", Backend::Device}, kNoReply,
       {"\n例: stty -F /dev/ttyUSB1 9600、または --port /dev/ttyUSB1?baud=9600"}, {"EEP25_COM", "ttyUSB0"}},
      {"no chip's answer from an adapter", {0, "/dev/ttyACM0", Backend::Device}, kNotAChip,
       {"チップの応答ではありません", "stty -F /dev/ttyACM0 9600、または --port /dev/ttyACM0?baud=9600"}, {"EEP25_COM"}},
      {"a port on another machine", {0, "rfc2217://pi.local:2217", Backend::Rfc2217}, kNoReply,
       {"\n例: --port rfc2217://pi.local:2217?baud=9600"}, {"stty", "EEP25_COM"}},
      {"a Windows port", {0, "\\\\.\\COM12", Backend::Device}, kNoReply,
       {"\n例: --port \\\\.\\COM12?baud=9600"}, {"stty", "EEP25_COM"}},
      {"the simulator", {0, "sim", Backend::Simulator}, kNoReply, {"速度が合っているかも確認してください。"},
       {"例", "stty", "baud"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = messages::DescribeLinkFailure(c.failure, c.port);
    support::ExpectParts(text, c.present, c.absent);
  }
}

TEST(DescribeLinkFailureOnPort, APortOutsideTheSelectorGetsTheGeneralHint) {
  for (const int port : {0, 11, -1}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(messages::DescribeLinkFailure(kNoReply, Chosen(port)), messages::DescribeLinkFailure(kNoReply));
  }
}

}  // namespace
