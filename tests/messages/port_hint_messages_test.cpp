// The hint about the line speed after a failed transaction, written for the
// port the window had chosen: its EEP25_COMn and the device it resolves to.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "messages/advice.h"
#include "messages/messages.h"
#include "ports/ports.h"
#include "tests/support/scoped_env.h"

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
  port.device = ports::SplitPortOptions(ports::ResolvePortName(ports::ComPortPath(n))).name;
  port.backend = ports::BackendOf(port.device);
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
       {"ポートの速度が SPIブリッジのファームウェアの速度と合っているかを確かめてください。"},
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
    for (const std::string& part : c.present) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
    for (const std::string& part : c.absent) EXPECT_EQ(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(DescribeLinkFailureOnPort, ChangesNothingButTheHint) {
  const ScopedMapping mapping(5, "/dev/ttyUSB1");
  const std::string check = "ポートの速度が SPIブリッジのファームウェアの速度と合っているかを確かめてください";
  // The general hint gives the platform's own example (messages/advice.h).
  const std::string general = check + messages::LineSpeedExample() + "。";
  const std::string chosen = check + "。\n例: stty -F /dev/ttyUSB1 9600、または EEP25_COM5=/dev/ttyUSB1?baud=9600";
  for (const LinkFailure& failure : {kNoReply, kNotAChip, kShortReply}) {
    SCOPED_TRACE(failure.received);
    EXPECT_EQ(messages::DescribeLinkFailure(failure, Chosen(5)),
              ReplaceAll(messages::DescribeLinkFailure(failure), general, chosen));
  }
  EXPECT_NE(messages::DescribeLinkFailure(kNoReply, Chosen(5)).find(chosen), std::string::npos);
}

TEST(DescribeLinkFailureOnPort, APortOutsideTheSelectorGetsTheGeneralHint) {
  for (const int port : {0, 11, -1}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(messages::DescribeLinkFailure(kNoReply, Chosen(port)), messages::DescribeLinkFailure(kNoReply));
  }
}

}  // namespace
