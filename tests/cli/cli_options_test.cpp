// The command line read against its tables (cli/options.h), without running
// anything: which verbs each option goes with, and which standard streams a
// command uses as its file, which the program switches to binary.
#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "cli/options.h"

namespace {

using cli::Verb;

TEST(Parse, AnOptionGoesWithItsVerbsOnly) {
  struct Case {
    std::vector<std::string> option;
    std::vector<Verb> verbs;  // the verbs it is accepted with; the error names the first option
    std::vector<Verb> skip = {};  // verbs that take the option with other values
  };
  const Case cases[] = {
      {{"--no-verify"}, {Verb::Read, Verb::Write, Verb::Dump}},
      {{"--all"}, {Verb::Write}},
      {{"--unprotect"}, {Verb::Write}},
      {{"--force"}, {Verb::Write, Verb::Compare}},
      {{"--diff"}, {Verb::Compare}},
      {{"--diff", "--color", "never"}, {Verb::Compare}},
      {{"--color=always"}, {Verb::JobRun}},  // compare only with --diff
      {{"--format", "hex"}, {Verb::Read, Verb::Write, Verb::Compare}, {Verb::JobLog}},
      {{"--format", "jsonl"}, {Verb::JobLog}, {Verb::Read, Verb::Write, Verb::Compare}},
      {{"--no-probe"}, {Verb::Read, Verb::Write, Verb::Compare, Verb::Dump}},
      {{"--chip", "25x640", "--page=16"}, {Verb::Read, Verb::Write, Verb::Compare, Verb::Dump}},
      {{"--port", "sim"}, {Verb::Read, Verb::Write, Verb::Compare, Verb::Dump, Verb::JobRun}},
      {{"--verbose"}, {Verb::Read, Verb::Write, Verb::Compare, Verb::Dump}},
      {{"--station", "bench-1", "--count", "5", "--once"}, {Verb::JobRun}},
      {{"--db", "sqlite:x.db"}, {Verb::JobCheck, Verb::JobRun, Verb::JobLog}},
  };
  for (const Case& c : cases) {
    for (const cli::VerbRow& verb : cli::kVerbs) {
      if (std::find(c.skip.begin(), c.skip.end(), verb.verb) != c.skip.end()) continue;
      std::vector<std::string> args = c.option;
      // "job run" is two words.
      std::istringstream words{std::string(verb.name)};
      for (std::string word; words >> word;) args.push_back(word);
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

TEST(Parse, APartWithAFactoryIdBringsItsPageAndPermanentBlock) {
  struct Case {
    std::vector<std::string> chip;
    std::string part;  // empty: no row of the parts' table
    int size;
    int page;
    std::optional<ChipRange> permanent;
    bool accepted = true;
  };
  const ChipRange quarter{0xC0, 0xFF};
  const Case cases[] = {
      {{"--chip", "25AA02E48"}, "25AA02E48", 256, 16, quarter},
      {{"--chip=25aa02e48t-i/sn"}, "25AA02E48", 256, 16, quarter},
      {{"--chip", "25AA02E64-I/MS"}, "25AA02E64", 256, 16, quarter},
      {{"--chip", "25AA02UID"}, "25AA02UID", 256, 16, quarter},
      {{"--chip", "25AA02UID", "--page", "8"}, "25AA02UID", 256, 8, quarter},
      {{"--chip", "25AA02E48", "--page", "64"}, "25AA02E48", 256, 64, quarter},
      // A page past the block's first address would write into it from outside.
      {{"--chip", "25AA02E48", "--page", "128"}, "", 0, 0, std::nullopt, false},
      // A maker's series with a page of its own brings that page; another
      // maker's number its family's smallest; --page still wins.
      {{"--chip", "25AA020A"}, "25AA020A", 256, 16, std::nullopt},
      {{"--chip", "CAT25640VI-GT3"}, "CAT25640", 8192, 64, std::nullopt},
      {{"--chip", "25LC080D", "--page", "16"}, "25LC080D", 1024, 16, std::nullopt},
      {{"--chip", "25LC640A"}, "", 8192, 32, std::nullopt},
      {{"--chip", "25AA02E49"}, "", 0, 0, std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.chip));
    std::vector<std::string> args = c.chip;
    args.emplace_back("dump");
    const cli::Parsed parsed = cli::Parse(args);
    EXPECT_EQ(parsed.problem.empty(), c.accepted) << parsed.problem;
    if (!c.accepted) continue;
    EXPECT_EQ(parsed.command.part, c.part);
    EXPECT_EQ(parsed.command.chip.size, c.size);
    EXPECT_EQ(parsed.command.chip.page, c.page);
    EXPECT_EQ(parsed.command.chip.permanent, c.permanent);
  }
  // A mistyped part is answered with the part it is nearest to.
  EXPECT_NE(cli::Parse(std::vector<std::string>{"--chip", "25AA02E4", "dump"}).problem.find("25AA02E48"),
            std::string::npos);
  // auto leaves the chip to be found when the command runs; --page beside
  // it is held to the largest chip now and to the chip found then.
  for (const char* word : {"auto", "AUTO"}) {
    const cli::Parsed parsed = cli::Parse(std::vector<std::string>{"--chip", word, "--page", "64", "dump"});
    EXPECT_EQ(parsed.problem, "");
    EXPECT_TRUE(parsed.command.detectChip);
    EXPECT_EQ(parsed.command.autoPage, 64);
  }
  EXPECT_NE(cli::Parse(std::vector<std::string>{"--chip", "auto", "--page", "262144", "dump"}).problem, "");
  EXPECT_FALSE(cli::Parse(std::vector<std::string>{"--chip", "25x640", "dump"}).command.detectChip);
  // So is a maker's number one edit away, in the words of the chips' hint.
  for (const char* typo : {"25LC64", "25LC460"}) {
    SCOPED_TRACE(typo);
    EXPECT_NE(cli::Parse(std::vector<std::string>{"--chip", typo, "dump"}).problem.find("25LC640 の誤りではありませんか？"),
              std::string::npos);
  }
}

TEST(Parse, TheJobVerbsAreTwoWordsAndTheirOptionsAreReadForThem) {
  struct Case {
    std::vector<std::string> args;
    std::string problem;  // empty: accepted
  };
  const Case cases[] = {
      {{"job"}, "job の後に check、run、log のいずれかを指定してください。"},
      {{"job", "frob", "x.toml"}, "不明なコマンドです: job frob"},
      {{"job", "run"}, "job run にはジョブファイル（.toml）を指定してください。"},
      {{"job", "run", "-"}, "ジョブファイルに - は使えません（イメージとリストはジョブファイルのフォルダーから探すため）。"},
      {{"job", "check", "x.toml", "y.toml"}, "余分な引数があります: y.toml"},
      {{"--port", "sim:a", "--port", "sim:b", "dump"}, "--port が 2 回以上指定されています。どちらを使うか決められないため、1 回だけ指定してください。"},
      {{"job", "log", "x.toml", "--format", "hex"}, "ログの形式が正しくありません: \"hex\"（csv または jsonl）"},
      {{"job", "run", "x.toml", "--count", "0"}, "個数が正しくありません: \"0\"（1〜1000000000 の整数）"},
      {{"job", "run", "x.toml", "--station", "a", "--station", "b"}, "--station が 2 回以上指定されています。どちらを使うか決められないため、1 回だけ指定してください。"},
      {{"job", "check", "x.toml", "--chip", "25x640"}, "--chip は read、write、compare、dump でのみ使えます。"},
      {{"--color", "always", "compare", "x.hex"}, "--color は compare --diff でのみ使えます。"},
      {{"--color", "always", "write", "x.hex"}, "--color は compare --diff と job run でのみ使えます。"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(cli::Parse(c.args).problem, c.problem);
  }

  const cli::Parsed run = cli::Parse(std::vector<std::string>{"job", "run", "board.toml", "--port", "COM4", "--port",
                                                              "sim:b", "--count", "7", "--db", "sqlite:x.db"});
  ASSERT_EQ(run.problem, "");
  EXPECT_EQ(run.command.verb, Verb::JobRun);
  EXPECT_EQ(run.command.file, "board.toml");
  ASSERT_EQ(run.command.ports.size(), 2u);
  EXPECT_EQ(run.command.ports[0].comNumber, 4);
  EXPECT_EQ(run.command.ports[1].name, "sim:b");
  EXPECT_EQ(run.command.count, 7);
  EXPECT_EQ(run.command.db, "sqlite:x.db");
  const cli::Parsed log = cli::Parse(std::vector<std::string>{"job", "log", "board.toml", "--format=jsonl"});
  ASSERT_EQ(log.problem, "");
  EXPECT_EQ(log.command.logFormat, cli::LogFormat::Jsonl);
}

}  // namespace
