// What eep25-cli does when its output cannot be delivered: FinishOutput over
// streams that fail, as a full disk, a closed pipe or a closed standard
// output make them. The real program against /dev/full and a closed
// descriptor is run by cli_streams.sh.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "cli/cli.h"
#include "tests/support/text_parts.h"

namespace {

// A stream buffer that takes nothing, as a file on a full disk does.
class FullBuffer : public std::streambuf {
 protected:
  int_type overflow(int_type) override {
    errno = ENOSPC;
    return traits_type::eof();
  }
  std::streamsize xsputn(const char*, std::streamsize) override {
    errno = ENOSPC;
    return 0;
  }
};

TEST(FinishOutput, UndeliveredOutputIsToldAndFailsASuccessfulRun) {
  enum class Out { Good, Full, ClosedWithOutput, ClosedWithout };
  struct Case {
    std::string name;
    Out out;
    int status;
    bool systemFlushes;  // what the C library's flush says
    int finalStatus;
    std::vector<std::string> says;  // empty: nothing is said
  };
  const std::vector<Case> cases = {
      {"delivered", Out::Good, cli::kExitOk, true, cli::kExitOk, {}},
      {"delivered, a failure to keep", Out::Good, cli::kExitDiffers, true, cli::kExitDiffers, {}},
      // The stream failed before the end; its reason is not known any more.
      {"a full disk", Out::Full, cli::kExitOk, true, cli::kExitFileFailed, {"標準出力に書き込めませんでした。", "出力先を確認して"}},
      {"the C library could not flush", Out::Good, cli::kExitOk, false, cli::kExitFileFailed,
       {"標準出力に書き込めませんでした。", "（エラー番号 " + std::to_string(EPIPE) + "）"}},
      {"a full disk after a failure", Out::Full, cli::kExitLinkFailed, true, cli::kExitLinkFailed,
       {"標準出力に書き込めませんでした。"}},
      {"a failed write to it, told already", Out::Full, cli::kExitFileFailed, true, cli::kExitFileFailed, {}},
      {"an interrupted run stays interrupted", Out::Full, cli::kExitInterrupted, true, cli::kExitInterrupted,
       {"標準出力に書き込めませんでした。"}},
      {"closed, with output", Out::ClosedWithOutput, cli::kExitOk, true, cli::kExitFileFailed,
       {"標準出力が閉じられているため"}},
      {"closed, nothing to write", Out::ClosedWithout, cli::kExitOk, true, cli::kExitOk, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FullBuffer full;
    std::ostream fullStream(&full);
    std::ostringstream good, collected, err;
    std::ostream* out = &good;
    if (c.out == Out::Full) out = &fullStream;
    if (c.out == Out::ClosedWithOutput || c.out == Out::ClosedWithout) out = &collected;
    if (c.out != Out::ClosedWithout) *out << "00: FF FF FF FF\n";
    const bool closed = c.out == Out::ClosedWithOutput || c.out == Out::ClosedWithout;
    const int status = cli::FinishOutput(c.status, *out, closed, err, [&c] {
      if (!c.systemFlushes) errno = EPIPE;
      return c.systemFlushes;
    });
    EXPECT_EQ(status, c.finalStatus);
    if (c.says.empty()) {
      EXPECT_EQ(err.str(), "");
    } else {
      EXPECT_TRUE(err.str().starts_with("eep25-cli: 標準出力に書き込めませんでした。\n")) << err.str();
      support::ExpectParts(err.str(), c.says, {});
    }
  }
}

}  // namespace
