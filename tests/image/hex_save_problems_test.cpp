// Why a save fails, named from the system's error; names as long as the
// system takes; the write in place where a folder refuses the new file; and
// the same text written to a stream.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#ifndef _WIN32
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "image/hex_file.h"
#include "image/hex_file_internal.h"
#include "image/image.h"
#include "tests/image/test_files.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using Cause = HexSaveReport::Cause;
using hex_testing::SaveStep;

const std::string kOldText = ":0100000055AA\r\n:00000001FF\r\n";

Bytes Pattern() {
  Bytes b(ImageSize);
  for (int i = 0; i < ImageSize; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i * 7 + 3);
  return b;
}

// The text SaveHexFile writes for `image`, by way of a file of its own.
std::string SavedText(const Bytes& image) {
  TempDir dir;
  EXPECT_EQ(SaveHexFile(dir / "x.hex", image.data(), static_cast<int>(image.size())), 1);
  return ReadWholeFile(dir / "x.hex");
}

class SaveCauses : public ::testing::Test {
 protected:
  void TearDown() override { hex_testing::InjectSaveFault(SaveStep::None); }
};

// The disk fills up, fails, or refuses at each step; the cause follows the
// error the system gave, and the old file stays.
TEST_F(SaveCauses, EachStepsErrorNamesTheCause) {
  struct Case {
    const char* name;
    SaveStep step;
    int code;
    Cause cause;
  };
#ifdef _WIN32
  const Case cases[] = {
      {"disk full while writing", SaveStep::Write, 112 /* ERROR_DISK_FULL */, Cause::NoSpace},
      {"write-protected medium", SaveStep::Write, 19 /* ERROR_WRITE_PROTECT */, Cause::ReadOnlyFileSystem},
      {"device error when flushing", SaveStep::Sync, 1117 /* ERROR_IO_DEVICE */, Cause::Other},
      {"disk full when closing", SaveStep::Close, 39 /* ERROR_HANDLE_DISK_FULL */, Cause::NoSpace},
      {"rename to another drive", SaveStep::Replace, 17 /* ERROR_NOT_SAME_DEVICE */, Cause::Other},
      {"no error code at all", SaveStep::Write, 0, Cause::Other},
  };
#else
  const Case cases[] = {
      {"no space left while writing", SaveStep::Write, ENOSPC, Cause::NoSpace},
      {"quota exceeded while writing", SaveStep::Write, EDQUOT, Cause::NoSpace},
      {"read-only file system", SaveStep::Write, EROFS, Cause::ReadOnlyFileSystem},
      {"permission taken away while writing", SaveStep::Write, EACCES, Cause::NoPermission},
      {"input/output error when flushing", SaveStep::Sync, EIO, Cause::Other},
      {"no space left when closing", SaveStep::Close, ENOSPC, Cause::NoSpace},
      {"rename across file systems", SaveStep::Replace, EXDEV, Cause::Other},
      {"no error code at all", SaveStep::Write, 0, Cause::Other},
  };
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto target = dir / "image.hex";
    WriteWholeFile(target, kOldText);
    const Bytes image = Pattern();
    hex_testing::InjectSaveFault(c.step, 0, c.code);
    HexSaveReport report;
    EXPECT_EQ(SaveHexFile(target, image.data(), ImageSize, &report), 0);
    EXPECT_EQ(report.cause, c.cause);
    EXPECT_EQ(report.systemCode, c.code);
    EXPECT_FALSE(report.inPlace);
    EXPECT_EQ(ReadWholeFile(target), kOldText);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{"image.hex"});
    hex_testing::InjectSaveFault(SaveStep::None);
  }
}

TEST(SaveHexFile, NamesWhatStandsInTheWay) {
  TempDir dir;
  fs::create_directory(dir / "folder.hex");
  WriteWholeFile(dir / "locked.hex", kOldText);
  fs::permissions(dir / "locked.hex", fs::perms::owner_read);
  struct Case {
    const char* name;
    fs::path target;
    Cause cause;
  };
  std::vector<Case> cases = {
      {"a folder that does not exist", dir / "no such folder" / "image.hex", Cause::FolderNotFound},
      {"a folder of that name", dir / "folder.hex", Cause::NotRegularFile},
      {"a read-only file", dir / "locked.hex", Cause::ReadOnlyFile},
  };
#ifndef _WIN32
  ASSERT_EQ(::mkfifo((dir / "fifo.hex").c_str(), 0600), 0) << std::strerror(errno);
  cases.push_back({"a FIFO", dir / "fifo.hex", Cause::NotRegularFile});
  cases.push_back({"a device", "/dev/null", Cause::NotRegularFile});
  cases.push_back({"a name longer than the system takes", dir / (std::string(252, 'n') + ".hex"), Cause::NameTooLong});
#endif
  const auto before = dir.Entries();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes image = Pattern();
    HexSaveReport report;
    EXPECT_EQ(SaveHexFile(c.target, image.data(), ImageSize, &report), 0);
    EXPECT_EQ(report.cause, c.cause);
    EXPECT_EQ(dir.Entries(), before);
  }
#ifndef _WIN32
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);
  EXPECT_EQ(fs::status(dir / "fifo.hex").type(), fs::file_type::fifo);
#endif
  HexSaveReport report;
  EXPECT_EQ(SaveHexFile(dir / "x.hex", Pattern().data(), MaxHexSaveLength + 1, &report), 0);
  EXPECT_EQ(report.cause, Cause::BadLength);
}

// The new file's name does not grow with the target's, so every name the
// system takes can be saved, up to the last byte of it.
TEST(SaveHexFile, NamesAsLongAsTheSystemTakesAreSaved) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows limits the whole path to 260 characters here, not one name";
#else
  for (std::size_t length : {std::size_t{241}, std::size_t{242}, std::size_t{250}, std::size_t{255}}) {
    SCOPED_TRACE(length);
    TempDir dir;
    const std::string leaf = std::string(length - 4, 'x') + ".hex";
    const Bytes image = Pattern();
    HexSaveReport report;
    ASSERT_EQ(SaveHexFile(dir / leaf, image.data(), ImageSize, &report), 1);
    EXPECT_EQ(report.cause, Cause::None);
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{leaf});
    // And it replaces such a file as well.
    ASSERT_EQ(SaveHexFile(dir / leaf, image.data(), ImageSize), 1);
    EXPECT_EQ(ReadWholeFile(dir / leaf), SavedText(image));
    EXPECT_EQ(dir.Entries(), std::vector<std::string>{leaf});
  }
#endif
}

// When the folder refuses the rename (as a sticky folder does for another
// user's file), the file is written in place: the same file, new contents.
TEST_F(SaveCauses, ARefusedRenameWritesAWritableFileInPlace) {
#ifdef _WIN32
  const int kRefused = 5;  // ERROR_ACCESS_DENIED
#else
  const int kRefused = EPERM;
#endif
  TempDir dir;
  const auto target = dir / "image.hex";
  WriteWholeFile(target, kOldText + std::string(3000, '#'));
#ifndef _WIN32
  struct stat before {};
  ASSERT_EQ(::stat(target.c_str(), &before), 0);
#endif
  const Bytes image = Pattern();
  const std::string expected = SavedText(image);
  hex_testing::InjectSaveFault(SaveStep::Replace, 0, kRefused);
  HexSaveReport report;
  ASSERT_EQ(SaveHexFile(target, image.data(), ImageSize, &report), 1);
  EXPECT_TRUE(report.inPlace);
  EXPECT_EQ(ReadWholeFile(target), expected);  // cut to its new length, too
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"image.hex"});
#ifndef _WIN32
  struct stat after {};
  ASSERT_EQ(::stat(target.c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);
#endif

  // Without a file to write in place the refusal is the cause.
  report = {};
  EXPECT_EQ(SaveHexFile(dir / "new.hex", image.data(), ImageSize, &report), 0);
  EXPECT_EQ(report.cause, Cause::NoPermission);
  EXPECT_FALSE(report.inPlace);
  EXPECT_EQ(dir.Entries(), std::vector<std::string>{"image.hex"});
}

#ifndef _WIN32

struct ChildSave {
  int result = -1;
  HexSaveReport report;
};

// Runs one save as a user without privileges: as ourselves when we are not
// root, else in a child process that has become "nobody" (root passes every
// permission check, so nothing would be refused). Empty when it ran; else why
// it could not be set up.
std::string SaveUnprivileged(const fs::path& target, const Bytes& image, ChildSave& out) {
  if (::geteuid() != 0) {
    out.result = SaveHexFile(target, image.data(), static_cast<int>(image.size()), &out.report);
    return {};
  }
  const passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return "there is no user \"nobody\" to run as";
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return "no pipe";
  const pid_t pid = ::fork();
  if (pid < 0) return "cannot fork";
  if (pid == 0) {
    ::close(pipeFds[0]);
    ChildSave save;
    if (::setgroups(0, nullptr) == 0 && ::setgid(nobody->pw_gid) == 0 && ::setuid(nobody->pw_uid) == 0) {
      save.result = SaveHexFile(target, image.data(), static_cast<int>(image.size()), &save.report);
    }
    const ssize_t put = ::write(pipeFds[1], &save, sizeof save);
    ::_exit(put == static_cast<ssize_t>(sizeof save) ? 0 : 1);
  }
  ::close(pipeFds[1]);
  ChildSave save;
  const ssize_t got = ::read(pipeFds[0], &save, sizeof save);
  ::close(pipeFds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (got != static_cast<ssize_t>(sizeof save) || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return "the child that runs as nobody failed";
  if (save.result < 0) return "cannot become nobody";
  out = save;
  return {};
}

TEST(SaveHexFile, WhereTheFolderRefusesANewFileAWritableFileIsWrittenInPlace) {
  struct Case {
    const char* name;
    fs::perms folderMode;
    fs::perms fileMode;  // none: no file there before the save
    bool needsOtherOwner;  // the file must belong to another user than the saver
    int result;
    Cause cause;
    bool inPlace;
  };
  const fs::perms all = fs::perms::all;
  const fs::perms rw = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                       fs::perms::group_write | fs::perms::others_read | fs::perms::others_write;
  const fs::perms readOnlyFolder = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                   fs::perms::others_read | fs::perms::others_exec;
  const fs::perms readable = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read;
  const Case cases[] = {
      {"sticky shared folder, another user's writable file", all | fs::perms::sticky_bit, rw, true, 1,
       Cause::None, true},
      {"folder without write permission, writable file", readOnlyFolder, rw, false, 1, Cause::None, true},
      {"folder without write permission, no file yet", readOnlyFolder, fs::perms::none, false, 0,
       Cause::NoPermission, false},
      {"folder without write permission, file not writable either", readOnlyFolder, readable, true, 0,
       Cause::NoPermission, false},
  };
  const bool root = ::geteuid() == 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsOtherOwner && !root) {
      std::cout << "skipped \"" << c.name << "\": needs root to give the file to another user\n";
      continue;
    }
    TempDir dir;
    const fs::path folder = dir / "shared";
    fs::create_directory(folder);
    const fs::path target = folder / "image.hex";
    if (c.fileMode != fs::perms::none) {
      WriteWholeFile(target, kOldText + std::string(2000, '#'));
      fs::permissions(target, c.fileMode);
    }
    // As ourselves the folder is our own: no write permission at all stops
    // us. As root the folder belongs to root and "nobody" saves into it.
    fs::permissions(folder, root ? c.folderMode : c.folderMode & ~fs::perms::owner_write);
    fs::permissions(dir.path(), all);
    const Bytes image = Pattern();
    ChildSave save;
    const std::string problem = SaveUnprivileged(target, image, save);
    fs::permissions(folder, all);
    if (!problem.empty()) GTEST_SKIP() << problem;
    EXPECT_EQ(save.result, c.result);
    EXPECT_EQ(save.report.cause, c.cause);
    EXPECT_EQ(save.report.inPlace, c.inPlace);
    std::vector<std::string> expected;
    if (c.fileMode != fs::perms::none) expected.push_back("shared/image.hex");
    std::vector<std::string> entries;
    for (const auto& e : fs::recursive_directory_iterator(dir.path()))
      if (!fs::is_directory(e.status())) entries.push_back(fs::relative(e.path(), dir.path()).generic_string());
    EXPECT_EQ(entries, expected);  // no temporary file left behind
    if (c.fileMode != fs::perms::none) {
      EXPECT_EQ(ReadWholeFile(target), c.result == 1 ? SavedText(image) : kOldText + std::string(2000, '#'));
    }
  }
}

#endif  // !_WIN32

// A stream buffer that takes `room` bytes and then fails, as a full disk
// under a redirected standard output does.
class FullStreamBuf : public std::streambuf {
 public:
  explicit FullStreamBuf(std::size_t room) : room_(room) {}
  std::string taken;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    const auto take = static_cast<std::streamsize>(std::min<std::size_t>(room_ - taken.size(), static_cast<std::size_t>(n)));
    taken.append(s, static_cast<std::size_t>(take));
    return take;
  }
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof()) || taken.size() >= room_) return traits_type::eof();
    taken.push_back(traits_type::to_char_type(c));
    return c;
  }

 private:
  std::size_t room_;
};

TEST(WriteHexStream, WritesWhatSaveHexFileWritesAndNoticesAFullStream) {
  for (int len : {0, 20, ImageSize, 65552, MaxHexSaveLength}) {
    SCOPED_TRACE(len);
    Bytes image(static_cast<std::size_t>(len));
    for (int i = 0; i < len; ++i) image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i % 251);
    if (len > 0) image[0] = ErasedByte;
    std::ostringstream out;
    ASSERT_TRUE(WriteHexStream(out, image.data(), len));
    EXPECT_EQ(out.str(), SavedText(image));

    if (len == 0) continue;
    FullStreamBuf full(out.str().size() - 1);
    std::ostream toFull(&full);
    EXPECT_FALSE(WriteHexStream(toFull, image.data(), len));
  }
  std::ostringstream out;
  EXPECT_FALSE(WriteHexStream(out, nullptr, -1));
  EXPECT_EQ(out.str(), "");
}

}  // namespace
