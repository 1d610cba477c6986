// The command line read against its tables (cli/options.h), without running
// anything: which verbs each option goes with, and which standard streams a
// command uses as its file, which the program switches to binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/options.h"

namespace {

using cli::Verb;

TEST(Parse, AnOptionGoesWithItsVerbsOnly) {
  struct Case {
    std::vector<std::string> option;
    std::vector<Verb> verbs;  // the verbs it is accepted with; the error names the first option
  };
  const Case cases[] = {
      {{"--no-verify"}, {Verb::Read, Verb::Write, Verb::Dump}},
      {{"--all"}, {Verb::Write}},
      {{"--unprotect"}, {Verb::Write}},
      {{"--force"}, {Verb::Write, Verb::Compare}},
      {{"--diff"}, {Verb::Compare}},
      {{"--diff", "--color", "never"}, {Verb::Compare}},
      {{"--color=always"}, {}},  // only with --diff
      {{"--format", "hex"}, {Verb::Read, Verb::Write, Verb::Compare}},
      {{"--no-probe", "--verbose", "--port", "sim", "--chip", "25x640", "--page=16"},
       {Verb::Read, Verb::Write, Verb::Compare, Verb::Dump}},
  };
  for (const Case& c : cases) {
    for (const cli::VerbRow& verb : cli::kVerbs) {
      std::vector<std::string> args = c.option;
      args.emplace_back(verb.name);
      if (verb.file != cli::FileRole::None) args.emplace_back("x.hex");
      SCOPED_TRACE(testing::PrintToString(args));
      const bool accepted = std::find(c.verbs.begin(), c.verbs.end(), verb.verb) != c.verbs.end();
      const cli::Parsed parsed = cli::Parse(args);
      EXPECT_EQ(parsed.problem.empty(), accepted) << parsed.problem;
      if (!accepted) {
        const std::string named = c.option.front().substr(0, c.option.front().find('='));
        EXPECT_TRUE(parsed.problem.starts_with(named + " は ")) << parsed.problem;
      } else {
        EXPECT_EQ(parsed.command.verb, verb.verb);
      }
    }
  }
}

TEST(Parse, ReportsTheStandardStreamsTheCommandUsesAsItsFile) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool input;
    bool output;
  };
  const Case cases[] = {
      {"write -", {"--format", "bin", "write", "-"}, true, false},
      {"compare -", {"compare", "--format=hex", "-"}, true, false},
      {"read -", {"--format", "hex", "read", "-"}, false, true},
      {"read into a file", {"read", "x.hex"}, false, false},
      {"a file named after a dash", {"--format", "hex", "write", "--", "-x"}, false, false},
      {"dump", {"--no-verify", "dump"}, false, false},
      {"- as a second file", {"--format", "hex", "read", "x.hex", "-"}, false, false},
      {"- without --format", {"write", "-"}, false, false},
      {"--help", {"--help", "--format", "bin", "write", "-"}, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const cli::Parsed parsed = cli::Parse(c.args);
    EXPECT_EQ(parsed.streams.input, c.input);
    EXPECT_EQ(parsed.streams.output, c.output);
  }
}

}  // namespace
