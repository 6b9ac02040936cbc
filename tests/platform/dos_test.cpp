// Tests of the platform layer: drives and DOS paths, streams, sharing locks,
// attributes and searches, processes and the generator.
#include "platform/dos.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/support/temp_drive.h"

namespace {

using kestrel_test::TempDrive;
namespace fs = std::filesystem;

// Changes the working directory for the life of the object.
class WorkingDir {
 public:
  explicit WorkingDir(const std::string& dir) : old_(fs::current_path()) { fs::current_path(dir); }
  ~WorkingDir() { fs::current_path(old_); }

 private:
  fs::path old_;
};

// Copies a host file's bytes into a new file with ordinary data permissions.
int File_CopyForTest(const std::string& from, const std::string& to) {
  std::error_code ec;
  fs::copy_file(from, to, ec);
  if (ec) return 1;
  fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, ec);
  return ec ? 1 : 0;
}

std::string Resolve(const char* dos) {
  char out[4096];
  int16_t rc = Dos_ResolvePath(dos, out, sizeof out);
  return rc == 0 ? std::string(out) : "error " + std::to_string(rc);
}

TEST(Dos_ResolvePath, MapsDrivesAndKeepsInsideThem) {
  TempDrive drive({{'C', "c"}, {'M', "mail"}});
  drive.MakeDir("c/GW/Sub");
  drive.MakeDir("mail/SMTP");
  drive.Write("c/GW/File.Txt", "x");
  WorkingDir cwd(drive.host("c/GW"));
  const std::string c = drive.host("c");
  const std::string m = drive.host("mail");
  struct Case {
    const char* dos;
    std::string host;
  } cases[] = {
      {"C:\\GW\\FILE.TXT", c + "/GW/File.Txt"},              // case-insensitive lookup
      {"c:/gw/sub", c + "/GW/Sub"},                          // either separator, either case
      {"M:\\SMTP\\ADDR_MAP.CFG", m + "/SMTP/ADDR_MAP.CFG"},  // a new name keeps its spelling
      {"M:SMTP\\X", m + "/SMTP/X"},                          // drive-relative, other drive: its root
      {"C:SUB", c + "/GW/Sub"},                              // drive-relative, current drive: cwd
      {"\\GW", c + "/GW"},                                   // rooted: current drive
      {"file.txt", c + "/GW/File.Txt"},                      // relative: working directory
      {"..\\..\\..\\..\\GW", c + "/GW"},                     // ".." stops at the drive's root
      {"M:\\..\\..\\etc\\passwd", m + "/etc/passwd"},
      {"C:\\.\\GW\\.\\Sub\\..\\FILE.TXT", c + "/GW/File.Txt"},
      {"C:\\GW\\FILE.TXT.", c + "/GW/File.Txt"},  // a trailing dot ...
      {"C:\\GW\\SUB.", c + "/GW/Sub"},            // ... is no part of the name
      {"Q:\\X", "error 3"},                       // unmapped drive
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dos);
    EXPECT_EQ(k.host, Resolve(k.dos));
  }
}

TEST(Dos_HostToDos, LongestDrivePrefixHoldsThePath) {
  TempDrive drive({{'C', "c"}, {'M', "c/mail"}});
  drive.MakeDir("c/GW");
  WorkingDir cwd(drive.host("c/GW"));
  const std::string c = drive.host("c");
  struct Case {
    std::string host;
    const char* dos;
    int16_t result;
  } cases[] = {
      {c + "/GW/SMTPGET.INI", "C:\\GW\\SMTPGET.INI", kDosOk},
      {c + "/mail/OUTBOX", "M:\\OUTBOX", kDosOk},  // the longer prefix wins
      {c + "/mail", "M:\\", kDosOk},
      {"SUB/../X.INI", "C:\\GW\\X.INI", kDosOk},  // relative: against the working directory
      {"/nowhere/at/all", "", kDosErrPathNotFound},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.host);
    char out[128];
    EXPECT_EQ(k.result, Dos_HostToDos(k.host.c_str(), out, sizeof out));
    EXPECT_STREQ(k.dos, out);
  }
  char small[4];
  EXPECT_EQ(kDosErrInvalidFunction, Dos_HostToDos((c + "/GW").c_str(), small, sizeof small));
}

TEST(Dos_ResolvePath, ExactMatchWinsThenFirstInByteOrder) {
  TempDrive drive;
  drive.Write("abc", "1");
  drive.Write("ABC", "2");
  drive.Write("Abc", "3");
  EXPECT_EQ(drive.host("Abc"), Resolve("C:\\Abc"));
  EXPECT_EQ(drive.host("ABC"), Resolve("C:\\aBC"));  // "ABC" < "Abc" < "abc" in byte order
}

// Look-ups answered from a directory's index must follow every change to the
// directory: the program's own creates, deletes and renames, and another
// process's changes (seen through the directory's stamps).
class DirectoryIndex : public ::testing::Test {
 protected:
  DirectoryIndex() { drive_.MakeDir("D"); }
  // Another process's change, on the host. The directory's time is moved on
  // as the clock would be by the next tick, so that its stamps tell.
  void Outside(void (*change)(const std::string& dir)) {
    change(drive_.host("D"));
    const auto later = fs::last_write_time(drive_.host("D")) + std::chrono::seconds(10);
    fs::last_write_time(drive_.host("D"), later);
  }
  std::string In(const std::string& name) const { return drive_.host("D/" + name); }
  void Create(const char* dos) {
    DosFile* f = nullptr;
    ASSERT_EQ(kDosOk, Dos_Open(&f, dos, "wb"));
    ASSERT_EQ(kDosOk, Dos_Close(f));
  }

  TempDrive drive_;
};

TEST_F(DirectoryIndex, FollowsTheProgramsOwnChanges) {
  EXPECT_EQ(In("NEW"), Resolve("C:\\D\\NEW"));  // indexes the empty directory
  Create("C:\\D\\Made");
  EXPECT_EQ(In("Made"), Resolve("C:\\D\\MADE"));
  ASSERT_EQ(kDosOk, Dos_Rename("C:\\D\\MADE", "C:\\D\\Moved"));
  EXPECT_EQ(In("MADE"), Resolve("C:\\D\\MADE"));
  EXPECT_EQ(In("Moved"), Resolve("C:\\D\\MOVED"));
  EXPECT_EQ(1, Dos_Exists("C:\\D\\moved", 0));
  ASSERT_EQ(kDosOk, Dos_Delete("C:\\D\\MOVED"));
  EXPECT_EQ(In("MOVED"), Resolve("C:\\D\\MOVED"));
  EXPECT_EQ(0, Dos_Exists("C:\\D\\moved", 0));
  ASSERT_EQ(kDosOk, Dos_MkDir("C:\\D\\Sub"));
  EXPECT_EQ(In("Sub"), Resolve("C:\\D\\SUB"));
  ASSERT_EQ(kDosOk, Dos_RmDir("C:\\D\\SUB"));
  EXPECT_EQ(In("SUB"), Resolve("C:\\D\\SUB"));
  // A rename over a file of another spelling keeps the one that stays.
  Create("C:\\D\\Kept");
  Create("C:\\D\\Gone");
  ASSERT_EQ(kDosOk, Dos_Rename("C:\\D\\GONE", "C:\\D\\KEPT"));
  EXPECT_EQ(In("Kept"), Resolve("C:\\D\\KEPT"));
  EXPECT_EQ(In("GONE"), Resolve("C:\\D\\GONE"));
}

TEST_F(DirectoryIndex, SeesAnotherProcessesChanges) {
  drive_.Write("D/Old", "x");
  EXPECT_EQ(In("Old"), Resolve("C:\\D\\OLD"));
  EXPECT_EQ(In("NEW"), Resolve("C:\\D\\NEW"));
  Outside([](const std::string& dir) {
    fs::remove(dir + "/Old");
    std::ofstream(dir + "/nEw") << "y";
  });
  EXPECT_EQ(In("OLD"), Resolve("C:\\D\\OLD"));
  EXPECT_EQ(In("nEw"), Resolve("C:\\D\\NEW"));
  EXPECT_EQ(1, Dos_Exists("C:\\D\\NEW", 0));
  // The same when the program changed the directory too since it looked.
  Create("C:\\D\\Mine");
  Outside([](const std::string& dir) { std::ofstream(dir + "/theirs") << "z"; });
  Create("C:\\D\\MINE2");
  EXPECT_EQ(In("theirs"), Resolve("C:\\D\\THEIRS"));
  EXPECT_EQ(In("Mine"), Resolve("C:\\D\\MINE"));
}

TEST_F(DirectoryIndex, AttributesOfTheDirectoryFollowEveryChange) {
  if (::setxattr(drive_.host("D").c_str(), "user.DOSATTRIB", "0x0", 3, 0) != 0) {
    GTEST_SKIP() << "the file system keeps no extended attributes";
  }
  ::removexattr(drive_.host("D").c_str(), "user.DOSATTRIB");
  const auto attributes = [] {
    uint8_t attr = 0;
    EXPECT_EQ(kDosOk, Dos_GetAttributes("C:\\D", &attr));
    return attr;
  };
  EXPECT_EQ(In("NEW"), Resolve("C:\\D\\NEW"));  // indexes the directory
  EXPECT_EQ(kDosAttrDirectory, attributes());
  Create("C:\\D\\Mine");  // the program's own change
  EXPECT_EQ(kDosAttrDirectory, attributes());
  Outside([](const std::string& dir) { ::setxattr(dir.c_str(), "user.DOSATTRIB", "0x2", 3, 0); });
  EXPECT_EQ(In("OTHER"), Resolve("C:\\D\\OTHER"));  // reads the directory anew
  EXPECT_EQ(kDosAttrDirectory | kDosAttrHidden, attributes());
  EXPECT_EQ(0, Dos_Exists("C:\\D", kDosAttrDirectory));
  // The program's own attribute changes are seen at once.
  ASSERT_EQ(kDosOk, Dos_SetAttributes("C:\\D", 0));
  EXPECT_EQ(kDosAttrDirectory, attributes());
  ASSERT_EQ(kDosOk, Dos_SetAttributes("C:\\D", kDosAttrSystem));
  EXPECT_EQ(kDosAttrDirectory | kDosAttrSystem, attributes());
}

// Inside one operation the directory is asked for once; the program's own
// changes are still followed, and another process's are seen once the
// operation is over.
TEST_F(DirectoryIndex, OneOperationFollowsItsOwnChangesAndForgetsAtItsEnd) {
  Dos_BeginOperation();
  EXPECT_EQ(0, Dos_NameTaken("C:\\D\\MADE"));
  Create("C:\\D\\Made");
  EXPECT_EQ(1, Dos_NameTaken("C:\\D\\MADE"));
  ASSERT_EQ(kDosOk, Dos_MkDir("C:\\D\\Sub"));
  Create("C:\\D\\SUB\\In");
  EXPECT_EQ(In("Sub/In"), Resolve("C:\\D\\sub\\IN"));
  ASSERT_EQ(kDosOk, Dos_Delete("C:\\D\\SUB\\IN"));
  ASSERT_EQ(kDosOk, Dos_RmDir("C:\\D\\SUB"));
  DosFile* f = nullptr;
  EXPECT_EQ(kDosErrPathNotFound, Dos_Open(&f, "C:\\D\\SUB\\X", "wbx"));
  // A link to a directory is looked through, and stays a link of its own.
  fs::create_directory_symlink(In("Sub2"), In("Link"));
  ASSERT_EQ(kDosOk, Dos_MkDir("C:\\D\\Sub2"));
  EXPECT_EQ(0, Dos_NameTaken("C:\\D\\Link\\X"));
  EXPECT_EQ(kDosOk, Dos_Delete("C:\\D\\Link"));
  EXPECT_FALSE(fs::is_symlink(In("Link")));
  EXPECT_TRUE(fs::is_directory(In("Sub2")));
  Dos_BeginOperation();  // brackets nest
  Dos_EndOperation();
  Outside([](const std::string& dir) { std::ofstream(dir + "/Twin") << "t"; });
  Dos_EndOperation();
  EXPECT_EQ(In("Twin"), Resolve("C:\\D\\TWIN"));
  EXPECT_EQ(kDosErrFileExists, Dos_Open(&f, "C:\\D\\twin", "wbx"));
}

// Inside an operation, a change another process makes in the directory
// before the program's own create there is not taken for part of it: the
// index asks the host just before the create, so the other name is found
// (in any spelling) after the operation as well as during it.
TEST_F(DirectoryIndex, AnotherProcessesChangeInsideAnOperationIsNotTakenForTheProgramsOwn) {
  EXPECT_EQ(0, Dos_NameTaken("C:\\D\\FIRST"));  // indexes the empty directory
  Dos_BeginOperation();
  EXPECT_EQ(0, Dos_NameTaken("C:\\D\\MINE"));  // the operation's look at the directory
  Outside([](const std::string& dir) { std::ofstream(dir + "/theirs") << "t"; });
  DosFile* f = nullptr;
  ASSERT_EQ(kDosOk, Dos_Open(&f, "C:\\D\\MINE", "wbx"));
  ASSERT_EQ(kDosOk, Dos_Close(f));
  Dos_EndOperation();
  EXPECT_EQ(In("theirs"), Resolve("C:\\D\\THEIRS"));
  EXPECT_EQ(1, Dos_Exists("C:\\D\\Theirs", 0));
  EXPECT_EQ(kDosErrFileExists, Dos_Open(&f, "C:\\D\\THEIRS", "wbx"));
}

TEST_F(DirectoryIndex, ManyEntriesAndManyChanges) {
  for (int i = 0; i < 3000; ++i) drive_.Write("D/f" + std::to_string(i), "");
  EXPECT_EQ(In("f1234"), Resolve("C:\\D\\F1234"));
  EXPECT_EQ(In("F3000"), Resolve("C:\\D\\F3000"));
  // Own files made and removed in turn, more than the index has room for
  // between rebuilds; the leftovers stay found throughout.
  for (int i = 0; i < 5000; ++i) {
    const std::string name = "C:\\D\\n" + std::to_string(i % 700);
    Create(name.c_str());
    ASSERT_EQ(kDosOk, Dos_Delete(name.c_str()));
    if (i % 500 == 0) {
      SCOPED_TRACE(i);
      ASSERT_EQ(In("f" + std::to_string(i % 3000)), Resolve(("C:\\D\\F" + std::to_string(i % 3000)).c_str()));
      ASSERT_EQ(0, Dos_Exists(name.c_str(), 0));
    }
  }
  Create("C:\\D\\n5");
  EXPECT_EQ(In("n5"), Resolve("C:\\D\\N5"));
  EXPECT_EQ(In("N6"), Resolve("C:\\D\\N6"));
}

TEST(Dos_ResolvePath, RefusesPathsLongerThan127) {
  TempDrive drive;
  std::string path = "C:\\" + std::string(124, 'A');
  EXPECT_EQ(127u, path.size());
  EXPECT_NE(std::string::npos, Resolve(path.c_str()).find(drive.root()));
  path += "A";
  EXPECT_EQ("error 3", Resolve(path.c_str()));
  DosFile* f = reinterpret_cast<DosFile*>(1);
  EXPECT_EQ(kDosErrPathNotFound, Dos_Open(&f, path.c_str(), "wb"));
  EXPECT_EQ(nullptr, f);
  char small[8];
  EXPECT_EQ(kDosErrPathNotFound, Dos_ResolvePath("C:\\ABCDEFGHIJ", small, sizeof small));
}

TEST(Dos_GetCwd, GivesCurrentDriveAndDirectory) {
  TempDrive drive({{'C', ""}, {'D', "d"}});
  drive.MakeDir("d/Work/Deep");
  {
    WorkingDir cwd(drive.host("d/Work/Deep"));
    char out[128];
    ASSERT_EQ(0, Dos_GetCwd(out, sizeof out));
    EXPECT_STREQ("D:\\Work\\Deep", out);  // the longest prefix wins over C:
    EXPECT_EQ('D', Dos_CurrentDrive());
    char tiny[5];
    EXPECT_NE(0, Dos_GetCwd(tiny, sizeof tiny));
    EXPECT_STREQ("", tiny);
  }
  {
    WorkingDir cwd(drive.host(""));
    char out[128];
    ASSERT_EQ(0, Dos_GetCwd(out, sizeof out));
    EXPECT_STREQ("C:\\", out);
  }
}

TEST(Dos_SetDrives, RejectsMalformedTables) {
  const char* bad[] = {"C", "C=", "C=relative", "1=/tmp", "C=/;C=/tmp", "CC=/"};
  for (const char* table : bad) {
    SCOPED_TRACE(table);
    EXPECT_EQ(kDosErrInvalidDrive, Dos_SetDrives(table));
  }
  EXPECT_EQ(0, Dos_SetDrives("c=/tmp;;M=/"));
  EXPECT_EQ(1, Dos_DriveExists('C'));
  EXPECT_EQ(1, Dos_DriveExists('m'));
  EXPECT_EQ(0, Dos_DriveExists('A'));
  EXPECT_EQ(0, Dos_SetDrives(nullptr));
}

TEST(Dos_Open, TextModeWritesAndReadsCrLf) {
  TempDrive drive;
  DosFile* f = nullptr;
  ASSERT_EQ(0, Dos_Open(&f, "C:\\T.TXT", "wt"));
  EXPECT_EQ(9u, Dos_Write(f, "a\nbc\n\rd\n", 8) + 1);
  ASSERT_EQ(0, Dos_Close(f));
  EXPECT_EQ(std::string("a\r\nbc\r\n\rd\r\n"), drive.Read("T.TXT"));

  drive.Write("R.TXT", "x\r\ny\rz\n\r\n");
  ASSERT_EQ(0, Dos_Open(&f, "C:\\R.TXT", "rt"));
  char line[32];
  EXPECT_EQ(2u, Dos_Gets(f, line, sizeof line));
  EXPECT_STREQ("x\n", line);
  EXPECT_EQ(4u, Dos_Gets(f, line, sizeof line));
  EXPECT_STREQ("y\rz\n", line);  // a lone CR is kept
  EXPECT_EQ(1u, Dos_Gets(f, line, sizeof line));
  EXPECT_EQ(0u, Dos_Gets(f, line, sizeof line));
  EXPECT_EQ(1, Dos_Eof(f));
  ASSERT_EQ(0, Dos_Close(f));

  ASSERT_EQ(0, Dos_Open(&f, "C:\\R.TXT", "rb"));
  EXPECT_EQ(3u, Dos_Gets(f, line, sizeof line));
  EXPECT_STREQ("x\r\n", line);  // binary passes bytes unchanged
  ASSERT_EQ(0, Dos_Close(f));
}

// Text mode across the stream's blocks: a CR LF whose halves lie in
// different reads from the host is still one LF, a lone CR stays, and a CR
// that ends the file is given as it is.
TEST(Dos_Open, TextModeCrLfAcrossBlocks) {
  TempDrive drive;
  std::string disk;
  for (size_t boundary : {4096u, 8192u, 12288u, 24576u}) {
    disk.append(boundary - 1 - disk.size(), 'x');
    disk += "\r\n";
  }
  disk += "y\rz\r";
  drive.Write("T.TXT", disk);
  std::string want = disk;
  for (size_t at = want.find("\r\n"); at != std::string::npos; at = want.find("\r\n", at)) want.erase(at, 1);
  struct Case {
    const char* label;
    size_t piece;  // 0: Dos_Gets
  } cases[] = {{"lines", 0}, {"bytes", 1}, {"odd pieces", 1000}, {"large pieces", 70000}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    DosFile* f = nullptr;
    ASSERT_EQ(0, Dos_Open(&f, "C:\\T.TXT", "rt"));
    std::string got;
    std::string piece(std::max<size_t>(c.piece, 80000), '\0');
    for (;;) {
      const size_t n = c.piece == 0 ? Dos_Gets(f, piece.data(), piece.size()) : Dos_Read(f, piece.data(), c.piece);
      if (n == 0) break;
      got.append(piece.data(), n);
    }
    EXPECT_EQ(1, Dos_Eof(f));
    EXPECT_EQ(0, Dos_Error(f));
    ASSERT_EQ(0, Dos_Close(f));
    EXPECT_EQ(want, got);
  }
}

TEST(Dos_Open, ReportsDosErrors) {
  TempDrive drive;
  drive.MakeDir("DIR");
  drive.Write("FILE", "abc");
  DosFile* f = nullptr;
  EXPECT_EQ(kDosErrFileNotFound, Dos_Open(&f, "C:\\NOPE", "rb"));
  EXPECT_EQ(kDosErrPathNotFound, Dos_Open(&f, "C:\\NODIR\\X", "wb"));
  EXPECT_EQ(kDosErrAccessDenied, Dos_Open(&f, "C:\\DIR", "rb"));
  EXPECT_EQ(kDosErrFileExists, Dos_Open(&f, "C:\\FILE", "w+bx"));
  EXPECT_EQ("abc", drive.Read("FILE"));
  EXPECT_EQ(nullptr, f);
  ASSERT_EQ(0, Dos_Open(&f, "C:\\NEW", "w+bx"));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write,
            fs::status(drive.host("NEW")).permissions() & fs::perms::all);
  ASSERT_EQ(0, Dos_Close(f));
  fs::create_symlink(drive.host("FILE"), drive.host("LINK"));
  EXPECT_NE(0, Dos_Open(&f, "C:\\LINK", "w+bx"));  // never through a symbolic link
  EXPECT_EQ("abc", drive.Read("FILE"));
}

TEST(Dos_Open, ExclusiveCreateRefusesEveryEntryOfTheName) {
  TempDrive drive;
  drive.Write("FILE", "abc");
  drive.MakeDir("DIR");
  fs::create_symlink(drive.host("NOWHERE"), drive.host("Gone"));
  struct Case {
    const char* label;
    const char* path;
  } cases[] = {
      {"a file as spelled", "C:\\FILE"},
      {"a file in another case", "C:\\file"},
      {"a directory", "C:\\Dir"},
      {"a dangling link as spelled", "C:\\Gone"},
      {"a dangling link in another case", "C:\\GONE"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    DosFile* f = nullptr;
    EXPECT_EQ(kDosErrFileExists, Dos_Open(&f, k.path, "wbx"));
    EXPECT_EQ(nullptr, f);
  }
  EXPECT_EQ("abc", drive.Read("FILE"));
  EXPECT_EQ(3, std::distance(fs::directory_iterator(drive.root()), fs::directory_iterator()));
  // A name made by an exclusive create is found at once by a look-up in
  // another case, and refuses a second exclusive create.
  DosFile* f = nullptr;
  ASSERT_EQ(kDosOk, Dos_Open(&f, "C:\\Made", "wbx"));
  ASSERT_EQ(kDosOk, Dos_Close(f));
  EXPECT_EQ(1, Dos_NameTaken("C:\\MADE"));
  EXPECT_EQ(kDosErrFileExists, Dos_Open(&f, "C:\\MADE", "wbx"));
}

TEST(Dos_Open, OpensAnExistingNameInAnyCase) {
  TempDrive drive;
  struct Case {
    const char* mode;
    const char* path;
    const char* want;  // the file's bytes afterwards
  } cases[] = {
      {"rb", "C:\\DATA\\MIXED.TXT", "abc"},  {"rt", "C:\\data\\mixed.txt", "abc"},
      {"r+b", "C:\\Data\\MIXED.txt", "xbc"}, {"ab", "C:\\DATA\\Mixed.Txt", "abcx"},
      {"rb", "C:\\Data\\Mixed.Txt", "abc"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.mode) + " " + k.path);
    drive.Write("Data/Mixed.Txt", "abc");
    DosFile* f = nullptr;
    ASSERT_EQ(kDosOk, Dos_Open(&f, k.path, k.mode));
    if (k.mode[0] == 'r' && k.mode[1] != '+') {
      char got[8] = "";
      EXPECT_EQ(3u, Dos_Read(f, got, sizeof got));
      EXPECT_EQ("abc", std::string(got, 3));
    } else {
      EXPECT_EQ(1u, Dos_Write(f, "x", 1));
    }
    ASSERT_EQ(kDosOk, Dos_Close(f));
    EXPECT_EQ(k.want, drive.Read("Data/Mixed.Txt"));
    EXPECT_EQ(1, std::distance(fs::directory_iterator(drive.host("Data")), fs::directory_iterator()));
  }
}

// A child process tries the open; its exit code is the DOS result.
int OpenInChild(const char* path, const char* mode, int share) {
  pid_t pid = ::fork();
  if (pid == 0) {
    DosFile* f = nullptr;
    int16_t rc = Dos_Open(&f, path, mode, share);
    if (rc == 0) (void)Dos_Close(f);
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(Dos_Open, SharingLockRefusesSecondProcessAndKeepsContents) {
  TempDrive drive;
  drive.Write("LOG.TXT", "earlier run\r\n");
  DosFile* held = nullptr;
  ASSERT_EQ(0, Dos_Open(&held, "C:\\LOG.TXT", "ab", kDosShareDenyWrite));
  EXPECT_EQ(kDosErrSharingViolation, OpenInChild("C:\\LOG.TXT", "wt", kDosShareDenyAll));
  EXPECT_EQ(kDosErrSharingViolation, OpenInChild("C:\\LOG.TXT", "ab", kDosShareDenyWrite));
  EXPECT_EQ("earlier run\r\n", drive.Read("LOG.TXT"));            // "wt" emptied nothing
  EXPECT_EQ(0, OpenInChild("C:\\LOG.TXT", "rb", kDosShareNone));  // no mode, no lock
  ASSERT_EQ(0, Dos_Close(held));
  EXPECT_EQ(0, OpenInChild("C:\\LOG.TXT", "wt", kDosShareDenyAll));
  EXPECT_EQ("", drive.Read("LOG.TXT"));
}

TEST(Dos_Truncate, CutsAndKeepsWriting) {
  TempDrive drive;
  DosFile* f = nullptr;
  ASSERT_EQ(0, Dos_Open(&f, "C:\\A", "w+b"));
  EXPECT_EQ(6u, Dos_Write(f, "abcdef", 6));
  EXPECT_EQ(0, Dos_Truncate(f, 2));
  EXPECT_EQ(2, Dos_Tell(f));
  EXPECT_EQ(1u, Dos_Write(f, "Z", 1));
  EXPECT_EQ(3, Dos_FileSize(f));
  ASSERT_EQ(0, Dos_Close(f));
  EXPECT_EQ("abZ", drive.Read("A"));
}

TEST(Dos_ReadAtWriteAt, OneTransferAtAnOffsetOfAnExistingFile) {
  TempDrive drive;
  drive.Write("Rec.Bin", "0123456789");
  ASSERT_EQ(kDosOk, Dos_WriteAt("C:\\REC.BIN", 4, "ab", 2, false));  // found in another spelling
  ASSERT_EQ(kDosOk, Dos_WriteAt("C:\\Rec.Bin", 10, "XYZ", 3, true));
  EXPECT_EQ("0123ab6789XYZ", drive.Read("Rec.Bin"));
  struct Case {
    int64_t offset;
    size_t n;
    std::string want;
  } cases[] = {{0, 4, "0123"}, {11, 8, "YZ"}, {13, 4, ""}, {40, 4, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    char buf[16] = {};
    size_t got = 99;
    ASSERT_EQ(kDosOk, Dos_ReadAt("C:\\rec.bin", c.offset, buf, c.n, &got));
    EXPECT_EQ(c.want, std::string(buf, got));
  }
  size_t got = 0;
  char buf[4];
  EXPECT_EQ(kDosErrFileNotFound, Dos_ReadAt("C:\\NONE.BIN", 0, buf, 4, &got));
  EXPECT_EQ(kDosErrFileNotFound, Dos_WriteAt("C:\\NONE.BIN", 0, "x", 1, false));
  EXPECT_FALSE(drive.Exists("NONE.BIN"));
  EXPECT_EQ(kDosErrPathNotFound, Dos_WriteAt("C:\\NODIR\\NONE.BIN", 0, "x", 1, false));
  ASSERT_EQ(kDosOk, Dos_SetAttributes("C:\\REC.BIN", kDosAttrReadOnly));
  EXPECT_EQ(kDosErrAccessDenied, Dos_WriteAt("C:\\REC.BIN", 0, "x", 1, false));
  EXPECT_EQ(kDosOk, Dos_ReadAt("C:\\REC.BIN", 0, buf, 4, &got));
  ASSERT_EQ(kDosOk, Dos_SetAttributes("C:\\REC.BIN", 0));
  EXPECT_EQ("0123ab6789XYZ", drive.Read("Rec.Bin"));
}

TEST(Dos_ReadAtWriteAt, FaultsOfTheOpenTheTransferAndTheClose) {
  TempDrive drive;
  struct Case {
    const char* label;
    DosFault fault;
    int16_t want;
    std::string after;  // the file after an append of "NEW" with cut_on_failure
  } cases[] = {
      {"open", DosFault::kOpen, kDosErrAccessDenied, "old"},
      {"write", DosFault::kWrite, kDosErrWriteFault, "old"},
      {"close", DosFault::kClose, kDosErrWriteFault, "oldNEW"},  // the bytes went before the close failed
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    drive.Write("F.BIN", "old");
    Dos_FailAfter(c.fault, 1);
    EXPECT_EQ(c.want, Dos_WriteAt("C:\\F.BIN", 3, "NEW", 3, true));
    Dos_FailAfter(c.fault, 0);
    EXPECT_EQ(c.after, drive.Read("F.BIN"));
  }
  char buf[8];
  size_t got = 9;
  Dos_FailAfter(DosFault::kRead, 1);
  EXPECT_EQ(kDosErrReadFault, Dos_ReadAt("C:\\F.BIN", 0, buf, sizeof buf, &got));
  EXPECT_EQ(0u, got);
  Dos_FailAfter(DosFault::kRead, 0);
}

// A failed write with cut_on_failure takes back only what it may have added
// past the file's old end: a record rewritten in the middle of a file keeps
// everything after it, and a write past the end does not leave the file
// longer.
TEST(Dos_ReadAtWriteAt, FailedWriteCutsOnlyWhatItAdded) {
  TempDrive drive;
  for (const int64_t offset : {0, 1, 8, 10, 12}) {
    SCOPED_TRACE(offset);
    drive.Write("F.BIN", "0123456789");
    Dos_FailAfter(DosFault::kWrite, 1);
    EXPECT_EQ(kDosErrWriteFault, Dos_WriteAt("C:\\F.BIN", offset, "NEW", 3, true));
    DosBlockFile* f = nullptr;
    ASSERT_EQ(kDosOk, Dos_BlockOpen(&f, "C:\\F.BIN"));
    Dos_FailAfter(DosFault::kWrite, 1);
    EXPECT_EQ(kDosErrWriteFault, Dos_BlockWrite(f, offset, "NEW", 3, true));
    Dos_FailAfter(DosFault::kWrite, 0);
    EXPECT_EQ(kDosOk, Dos_BlockClose(f));
    EXPECT_EQ("0123456789", drive.Read("F.BIN"));
  }
}

// A block file stays open across transfers; the file sees every write at
// once, a failed write cut back off when asked, and truncation in place.
TEST(Dos_BlockFile, TransfersOnOneHandleUntilClosed) {
  TempDrive drive;
  drive.Write("Rec.Bin", "0123");
  DosBlockFile* f = reinterpret_cast<DosBlockFile*>(&drive);  // must be set to nullptr
  EXPECT_EQ(kDosErrFileNotFound, Dos_BlockOpen(&f, "C:\\NONE.BIN"));
  EXPECT_EQ(nullptr, f);
  Dos_FailAfter(DosFault::kOpen, 1);
  EXPECT_EQ(kDosErrAccessDenied, Dos_BlockOpen(&f, "C:\\REC.BIN"));
  Dos_FailAfter(DosFault::kOpen, 0);
  ASSERT_EQ(kDosOk, Dos_SetAttributes("C:\\REC.BIN", kDosAttrReadOnly));
  EXPECT_EQ(kDosErrAccessDenied, Dos_BlockOpen(&f, "C:\\REC.BIN"));
  ASSERT_EQ(kDosOk, Dos_SetAttributes("C:\\REC.BIN", 0));

  ASSERT_EQ(kDosOk, Dos_BlockOpen(&f, "C:\\rec.bin"));
  ASSERT_EQ(kDosOk, Dos_BlockWrite(f, 4, "abc", 3, true));
  ASSERT_EQ(kDosOk, Dos_BlockWrite(f, 1, "X", 1, false));
  EXPECT_EQ("0X23abc", drive.Read("Rec.Bin")) << "written before the close";
  char buf[8] = {};
  size_t got = 0;
  ASSERT_EQ(kDosOk, Dos_BlockRead(f, 5, buf, sizeof buf, &got));
  EXPECT_EQ("bc", std::string(buf, got));

  Dos_FailAfter(DosFault::kWrite, 1);
  EXPECT_EQ(kDosErrWriteFault, Dos_BlockWrite(f, 7, "NEW", 3, true));
  Dos_FailAfter(DosFault::kRead, 1);
  EXPECT_EQ(kDosErrReadFault, Dos_BlockRead(f, 0, buf, 4, &got));
  EXPECT_EQ(0u, got);
  Dos_FailAfter(DosFault::kRead, 0);
  EXPECT_EQ("0X23abc", drive.Read("Rec.Bin"));

  ASSERT_EQ(kDosOk, Dos_BlockTruncate(f, 2));
  EXPECT_EQ("0X", drive.Read("Rec.Bin"));
  Dos_FailAfter(DosFault::kClose, 1);
  EXPECT_EQ(kDosErrWriteFault, Dos_BlockClose(f));
  Dos_FailAfter(DosFault::kClose, 0);
}

// Each stream buffers on its own: streams open at the same time, writing and
// reading well past a buffer's size in uneven pieces, keep their own bytes,
// and a write between reads of an update stream lands where it was sought.
TEST(Dos_Open, StreamsKeepTheirOwnBytesPastTheBuffer) {
  TempDrive drive;
  auto pattern = [](char seed, size_t size) {
    std::string s(size, '\0');
    for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>(seed + i * 7 % 251);
    return s;
  };
  const std::string a = pattern('a', 300000);
  const std::string b = pattern('b', 200001);
  DosFile* fa = nullptr;
  DosFile* fb = nullptr;
  ASSERT_EQ(0, Dos_Open(&fa, "C:\\A.BIN", "wb"));
  ASSERT_EQ(0, Dos_Open(&fb, "C:\\B.BIN", "w+b"));
  for (size_t at = 0; at < a.size(); at += 999) {
    const size_t n = std::min<size_t>(999, a.size() - at);
    ASSERT_EQ(n, Dos_Write(fa, a.data() + at, n));
    if (at < b.size()) {
      const size_t m = std::min<size_t>(999, b.size() - at);
      ASSERT_EQ(m, Dos_Write(fb, b.data() + at, m));
    }
  }
  ASSERT_EQ(0, Dos_Close(fa));
  EXPECT_EQ(a, drive.Read("A.BIN"));

  // Read across the buffer's end, overwrite a range that straddles it, read
  // on.
  ASSERT_EQ(0, Dos_Seek(fb, 65000, 0));
  std::string got(2000, '\0');
  ASSERT_EQ(2000u, Dos_Read(fb, got.data(), got.size()));
  EXPECT_EQ(b.substr(65000, 2000), got);
  ASSERT_EQ(0, Dos_Seek(fb, 65530, 0));
  ASSERT_EQ(12u, Dos_Write(fb, "OVERWRITTEN!", 12));
  ASSERT_EQ(0, Dos_Seek(fb, 0, 1));
  ASSERT_EQ(100u, Dos_Read(fb, got.data(), 100));
  EXPECT_EQ(b.substr(65542, 100), got.substr(0, 100));
  ASSERT_EQ(0, Dos_Close(fb));
  std::string want = b;
  want.replace(65530, 12, "OVERWRITTEN!");
  EXPECT_EQ(want, drive.Read("B.BIN"));
}

// The stream against a plain model of its file (a string, a position and
// the end-of-file indicator): random reads, writes, seeks, flushes and cuts
// of every size from a byte to more than the largest buffer, on an update
// stream and on an append stream, must give what the model gives, and the
// file on disk must hold the model's bytes whenever the stream has been
// flushed.
TEST(Dos_Open, StreamsAgreeWithAModelOfTheFileUnderRandomUse) {
  TempDrive drive;
  const size_t sizes[] = {1, 2, 7, 130, 4095, 4096, 4097, 9000, 65535, 65536, 70000};
  for (const char* mode : {"w+b", "a+b"}) {
    SCOPED_TRACE(mode);
    const bool append = mode[0] == 'a';
    (void)Dos_Delete("C:\\MODEL.BIN");
    DosFile* f = nullptr;
    ASSERT_EQ(0, Dos_Open(&f, "C:\\MODEL.BIN", mode));
    std::string model;
    int64_t pos = 0;
    bool eof = false;
    unsigned seed = 12345;
    auto next = [&seed](unsigned bound) {
      seed = seed * 1103515245u + 12345u;
      return (seed >> 8) % bound;
    };
    std::string got(80000, '\0');
    for (int step = 0; step < 3000; ++step) {
      SCOPED_TRACE("step " + std::to_string(step));
      const size_t n = sizes[next(sizeof sizes / sizeof sizes[0])];
      switch (next(8)) {
        case 0:
        case 1: {  // write
          std::string bytes(n, '\0');
          for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>(next(256));
          ASSERT_EQ(n, Dos_Write(f, bytes.data(), n));
          if (append) pos = static_cast<int64_t>(model.size());
          if (static_cast<size_t>(pos) > model.size()) model.resize(static_cast<size_t>(pos), '\0');
          model.replace(static_cast<size_t>(pos), std::min(n, model.size() - static_cast<size_t>(pos)), bytes);
          pos += static_cast<int64_t>(n);
          break;
        }
        case 2:
        case 3: {  // read
          const size_t left = static_cast<size_t>(pos) < model.size() ? model.size() - static_cast<size_t>(pos) : 0;
          const size_t want = eof ? 0 : std::min(n, left);
          ASSERT_EQ(want, Dos_Read(f, got.data(), n));
          ASSERT_EQ(model.substr(static_cast<size_t>(pos), want), got.substr(0, want));
          pos += static_cast<int64_t>(want);
          if (want < n) eof = true;
          break;
        }
        case 4: {  // one byte
          const int c = Dos_Getc(f);
          if (eof || static_cast<size_t>(pos) >= model.size()) {
            ASSERT_EQ(-1, c);
            eof = true;
          } else {
            ASSERT_EQ(static_cast<unsigned char>(model[static_cast<size_t>(pos)]), c);
            ++pos;
          }
          break;
        }
        case 5: {  // seek, sometimes before the start, past the end or to a page boundary
          const int origin = static_cast<int>(next(3));
          const int64_t from = origin == 0 ? 0 : origin == 1 ? pos : static_cast<int64_t>(model.size());
          int64_t target = static_cast<int64_t>(next(static_cast<unsigned>(model.size()) + 200)) - 50;
          if (next(3) == 0) target = target / 4096 * 4096;
          const int64_t offset = target - from;
          if (from + offset < 0) {
            ASSERT_EQ(-1, Dos_Seek(f, offset, origin));
          } else {
            ASSERT_EQ(0, Dos_Seek(f, offset, origin));
            pos = from + offset;
            eof = false;
          }
          break;
        }
        case 6: {  // flush, and the file holds the model
          ASSERT_EQ(0, Dos_Flush(f));
          ASSERT_EQ(model, drive.Read("MODEL.BIN"));
          ASSERT_EQ(static_cast<int64_t>(model.size()), Dos_FileSize(f));
          break;
        }
        default: {  // cut, now and then
          if (next(10) != 0) break;
          const size_t size = next(static_cast<unsigned>(model.size()) + 100);
          ASSERT_EQ(0, Dos_Truncate(f, static_cast<int64_t>(size)));
          model.resize(size, '\0');
          pos = static_cast<int64_t>(size);
          eof = false;
          break;
        }
      }
      ASSERT_EQ(pos, Dos_Tell(f));
      ASSERT_EQ(eof ? 1 : 0, Dos_Eof(f));
      ASSERT_EQ(0, Dos_Error(f));
    }
    ASSERT_EQ(0, Dos_Close(f));
    EXPECT_EQ(model, drive.Read("MODEL.BIN"));
  }
}

// A directory read that fails part-way is no complete answer: a search
// fails, and the index of names is not kept, so that a name in another
// spelling is still found by asking the host.
TEST(Dos_FindFirst, ReadErrorOfTheDirectoryIsNoCompleteAnswer) {
  TempDrive drive;
  drive.Write("D/ABC.txt", "x");
  drive.Write("D/OTHER.TXT", "y");
  DosFind* find = Dos_FindOpen();
  ASSERT_NE(nullptr, find);
  DosFindEntry entry{};
  Dos_FailAfter(DosFault::kDirectoryRead, 1);
  EXPECT_EQ(kDosErrReadFault, Dos_FindFirst(find, "C:\\D\\*.TXT", 0, &entry));
  Dos_FailAfter(DosFault::kDirectoryRead, 1);
  EXPECT_EQ(1, Dos_Exists("C:\\D\\abc.TXT", 0)) << "the index read failed; the host is asked";
  EXPECT_EQ(1, Dos_Exists("C:\\D\\abc.TXT", 0));
  Dos_FailAfter(DosFault::kDirectoryRead, 0);
  Dos_FindClose(find);
}

TEST(Dos_FindFirst, AttributeMasksAndWildcards) {
  TempDrive drive;
  drive.Write("PLAIN.TXT", "");
  drive.Write("HIDDEN.TXT", "");
  drive.Write("NOEXT", "");
  drive.Write("readme.md", "");
  drive.MakeDir("SUBDIR");
  ASSERT_EQ(0, Dos_SetAttributes("C:\\HIDDEN.TXT", kDosAttrHidden | kDosAttrArchive));
  uint8_t attr = 0;
  ASSERT_EQ(0, Dos_GetAttributes("C:\\HIDDEN.TXT", &attr));
  bool xattrs = (attr & kDosAttrHidden) != 0;  // some file systems keep no hidden bit
  struct Case {
    const char* pattern;
    uint8_t mask;
    int found;
  } cases[] = {
      {"C:\\PLAIN.TXT", 0, 1},  {"C:\\plain.txt", 0, 1}, {"C:\\SUBDIR", 0, 0}, {"C:\\SUBDIR", 16, 1},
      {"C:\\*.TXT", 0, 1},      {"C:\\P?AIN.*", 0, 1},   {"C:\\P?AIN", 0, 0},  {"C:\\NOEXT.*", 0, 1},
      {"C:\\*.", 0, 1},         {"C:\\R*.MD", 0, 1},     {"C:\\*.T", 0, 0},    {"C:\\MISSING\\*.*", 16, 0},
      {"C:\\HIDDEN.TXT", 2, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.pattern);
    EXPECT_EQ(k.found, Dos_Exists(k.pattern, k.mask));
  }
  if (xattrs) {
    EXPECT_EQ(0, Dos_Exists("C:\\HIDDEN.TXT", 0));  // hidden needs the mask's hidden bit
    EXPECT_EQ(0, Dos_Exists("C:\\HIDDEN.TXT", 16));
  }
  DosFind* find = Dos_FindOpen();
  DosFindEntry e;
  ASSERT_EQ(0, Dos_FindFirst(find, "C:\\*.*", 16, &e));
  int count = 1;
  while (Dos_FindNext(find, &e) == 0) ++count;
  EXPECT_EQ(xattrs ? 4 : 5, count);
  EXPECT_EQ(kDosErrPathNotFound, Dos_FindFirst(find, "C:\\MISSING\\*.*", 0, &e));
  Dos_FindClose(find);
}

void CreateExclusively(const char* dos) {
  DosFile* f = nullptr;
  ASSERT_EQ(kDosOk, Dos_Open(&f, dos, "wbx"));
  ASSERT_EQ(kDosOk, Dos_Close(f));
}

// Hidden and system bits given by another program are seen at the next
// look, also on a name this run has created before; only a file the run
// created itself and still has is taken to have none without asking.
TEST(Dos_GetAttributes, SeesAttributesGivenOnTheHost) {
  TempDrive drive;
  const auto hide_on_host = [&drive](const std::string& name) {
    return ::setxattr(drive.host(name).c_str(), "user.DOSATTRIB", "0x22", 4, 0) == 0;
  };
  drive.Write("PROBE", "");
  if (!hide_on_host("PROBE")) GTEST_SKIP() << "the file system keeps no extended attributes";
  struct Case {
    const char* label;
    void (*before)(const TempDrive& drive);  // what the run did with the name first
  } cases[] = {
      {"a file the host made", [](const TempDrive& d) { d.Write("F", "x"); }},
      {"a file the run made and deleted, made again on the host",
       [](const TempDrive& d) {
         CreateExclusively("C:\\F");
         ASSERT_EQ(kDosOk, Dos_Delete("C:\\F"));
         d.Write("F", "x");
       }},
      {"a file the run made and the host replaced",
       [](const TempDrive& d) {
         CreateExclusively("C:\\F");
         d.Write("G", "x");
         fs::rename(d.host("G"), d.host("F"));
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    k.before(drive);
    uint8_t attr = 0;
    ASSERT_EQ(kDosOk, Dos_GetAttributes("C:\\F", &attr));
    EXPECT_EQ(kDosAttrArchive, attr);
    ASSERT_TRUE(hide_on_host("F"));
    ASSERT_EQ(kDosOk, Dos_GetAttributes("C:\\F", &attr));
    EXPECT_EQ(kDosAttrHidden | kDosAttrArchive, attr);
    EXPECT_EQ(0, Dos_Exists("C:\\F", 0));
    fs::remove(drive.host("F"));
  }
  // The run's own file, given attributes by the run.
  CreateExclusively("C:\\OWN");
  uint8_t attr = 0;
  ASSERT_EQ(kDosOk, Dos_GetAttributes("C:\\OWN", &attr));
  EXPECT_EQ(kDosAttrArchive, attr);
  ASSERT_EQ(kDosOk, Dos_SetAttributes("C:\\OWN", kDosAttrSystem));
  ASSERT_EQ(kDosOk, Dos_GetAttributes("C:\\OWN", &attr));
  EXPECT_EQ(kDosAttrSystem, attr);
}

TEST(Dos_SetAttributes, ReadOnlyIsTheOwnerWriteBit) {
  TempDrive drive;
  drive.Write("F", "x");
  uint8_t attr = 0;
  ASSERT_EQ(0, Dos_GetAttributes("C:\\F", &attr));
  EXPECT_EQ(kDosAttrArchive, attr);  // no extended attribute: a normal file with archive
  ASSERT_EQ(0, Dos_SetAttributes("C:\\F", kDosAttrReadOnly | kDosAttrArchive));
  EXPECT_EQ(fs::perms::none, fs::status(drive.host("F")).permissions() & fs::perms::owner_write);
  ASSERT_EQ(0, Dos_GetAttributes("C:\\F", &attr));
  EXPECT_EQ(kDosAttrReadOnly, attr & kDosAttrReadOnly);
  DosFile* f = nullptr;
  EXPECT_EQ(kDosErrAccessDenied, Dos_Open(&f, "C:\\F", "wb"));  // refused even to root
  EXPECT_EQ(kDosErrAccessDenied, Dos_Open(&f, "C:\\F", "ab"));
  EXPECT_EQ(kDosErrAccessDenied, Dos_Delete("C:\\F"));
  EXPECT_EQ("x", drive.Read("F"));
  ASSERT_EQ(0, Dos_Open(&f, "C:\\F", "rb"));
  ASSERT_EQ(0, Dos_Close(f));
  ASSERT_EQ(0, Dos_SetAttributes("C:\\F", kDosAttrArchive));
  ASSERT_EQ(0, Dos_GetAttributes("C:\\F", &attr));
  EXPECT_EQ(0, attr & kDosAttrReadOnly);
  EXPECT_EQ(0, Dos_Delete("C:\\F"));
}

// Only a file system without extended attributes may leave hidden and
// system unset without a word; any other refusal to store them (no
// permission, no space, a quota) fails the call and leaves the
// permissions as they were.
TEST(Dos_SetAttributes, FailedStoreOfTheExtendedAttributeIsAFailure) {
  TempDrive drive;
  drive.Write("F", "x");
  Dos_FailAfter(DosFault::kAttribute, 1);
  EXPECT_NE(kDosOk, Dos_SetAttributes("C:\\F", kDosAttrHidden | kDosAttrReadOnly));
  Dos_FailAfter(DosFault::kAttribute, 0);
  uint8_t attr = 0;
  ASSERT_EQ(0, Dos_GetAttributes("C:\\F", &attr));
  EXPECT_EQ(kDosAttrArchive, attr) << "neither hidden nor read-only";
  EXPECT_NE(fs::perms::none, fs::status(drive.host("F")).permissions() & fs::perms::owner_write);
}

// The setters act on the entry under the name: a link there (a scratch
// copy swapped for one by another account of the group) is refused, and
// the file it points to keeps its mode, attributes and time.
TEST(Dos_SetAttributes, SettersRefuseALinkAndLeaveItsTargetAlone) {
  TempDrive drive;
  drive.Write("TARGET", "x");
  drive.Write("FROM", "y");
  fs::permissions(drive.host("FROM"), fs::perms::owner_all | fs::perms::group_all | fs::perms::others_all);
  fs::permissions(drive.host("TARGET"), fs::perms::owner_read | fs::perms::owner_write);
  fs::create_symlink(drive.host("TARGET"), drive.host("LINK"));
  const int64_t mtime = fs::last_write_time(drive.host("TARGET")).time_since_epoch().count();
  struct Case {
    const char* label;
    std::function<int16_t()> call;
  };
  const Case cases[] = {
      {"attributes", [] { return Dos_SetAttributes("C:\\LINK", kDosAttrReadOnly | kDosAttrHidden); }},
      {"host mode", [] { return Dos_CopyHostMode("C:\\FROM", "C:\\LINK"); }},
      {"ownership", [] { return Dos_KeepHostOwnership("C:\\FROM", "C:\\LINK"); }},
      {"time", [] { return Dos_SetFileTime("C:\\LINK", 741780000); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(kDosErrAccessDenied, c.call());
    EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(drive.host("TARGET")).permissions());
    EXPECT_EQ(mtime, fs::last_write_time(drive.host("TARGET")).time_since_epoch().count());
    char value[16];
    EXPECT_LT(::getxattr(drive.host("TARGET").c_str(), "user.DOSATTRIB", value, sizeof value), 0);
  }
  // A file itself is still served, also one its owner may not read.
  fs::permissions(drive.host("FROM"), fs::perms::none);
  EXPECT_EQ(kDosOk, Dos_SetFileTime("C:\\FROM", 741780000));
  EXPECT_EQ(kDosOk, Dos_SetAttributes("C:\\FROM", kDosAttrReadOnly));
  fs::permissions(drive.host("FROM"), fs::perms::owner_read);
  EXPECT_EQ(kDosOk, Dos_CopyHostMode("C:\\TARGET", "C:\\FROM"));
  EXPECT_EQ(fs::perms::owner_read | fs::perms::owner_write, fs::status(drive.host("FROM")).permissions());
}

TEST(Dos_SetFileTime, KeepsTheGivenTime) {
  TempDrive drive;
  drive.Write("F", "x");
  ASSERT_EQ(0, Dos_SetFileTime("C:\\F", 741780000));
  int64_t t = 0;
  ASSERT_EQ(0, Dos_GetFileTime("C:\\F", &t));
  EXPECT_EQ(741780000, t);
}

TEST(Dos_CopyHostMode, ACopiedProgramCanStillBeStarted) {
  TempDrive drive;
  ASSERT_EQ(0, File_CopyForTest(kestrel_test::BuiltProgram("show_program_path"), drive.host("PROG.EXE")));
  const char* argv[] = {"C:\\PROG.EXE", "exit=3", nullptr};
  EXPECT_NE(3, Dos_Spawn(argv));  // a plain copy has no execute permission
  std::string from = "C:\\SRC";
  fs::copy_file(kestrel_test::BuiltProgram("show_program_path"), drive.host("SRC"));
  ASSERT_EQ(0, Dos_CopyHostMode("C:\\SRC", "C:\\PROG.EXE"));
  EXPECT_EQ(3, Dos_Spawn(argv));
  EXPECT_EQ(kDosErrFileNotFound, Dos_CopyHostMode("C:\\NONE", "C:\\PROG.EXE"));
}

TEST(Dos_Rename, ReplacesTheOldFileInOneStep) {
  TempDrive drive;
  drive.Write("OLD", "old");
  drive.Write("NEW", "new");
  ASSERT_EQ(0, Dos_Rename("C:\\NEW", "C:\\old"));
  EXPECT_EQ("new", drive.Read("OLD"));
  EXPECT_FALSE(drive.Exists("NEW"));
  Dos_FailAfter(DosFault::kRename, 1);
  drive.Write("NEW", "again");
  EXPECT_EQ(kDosErrAccessDenied, Dos_Rename("C:\\NEW", "C:\\OLD"));
  EXPECT_EQ("new", drive.Read("OLD"));
}

TEST(Dos_FailAfter, FailsTheNthWrite) {
  TempDrive drive;
  DosFile* f = nullptr;
  ASSERT_EQ(0, Dos_Open(&f, "C:\\W", "wb"));
  Dos_FailAfter(DosFault::kWrite, 2);
  EXPECT_EQ(1u, Dos_Write(f, "a", 1));
  EXPECT_EQ(0u, Dos_Write(f, "b", 1));
  EXPECT_EQ(1, Dos_Error(f));
  EXPECT_EQ(1u, Dos_Write(f, "c", 1));
  ASSERT_EQ(0, Dos_Close(f));
  EXPECT_EQ("ac", drive.Read("W"));
}

TEST(Dos_FreeSpace, ReportsClustersOfTheDrive) {
  TempDrive drive;
  DosDiskFree free{};
  ASSERT_EQ(0, Dos_FreeSpace('c', &free));
  EXPECT_EQ(512u, free.bytes_per_sector);
  EXPECT_GE(free.sectors_per_cluster, 1u);
  EXPECT_GE(free.total_clusters, free.available_clusters);
  EXPECT_EQ(kDosErrInvalidDrive, Dos_FreeSpace('Q', &free));
}

TEST(Dos_Rand, IsTheStandardExampleGeneratorFromOne) {
  Dos_SRand(1);
  const int expected[] = {16838, 5758, 10113, 17515, 31051, 5627, 23010, 7419};
  for (int want : expected) EXPECT_EQ(want, Dos_Rand());
  Dos_SRand(1);
}

TEST(Dos_Spawn, RunsChildWithArgumentsAndExitStatus) {
  TempDrive drive;
  std::string prog = kestrel_test::BuiltProgram("show_program_path");
  fs::create_symlink(prog, drive.host("CHILD"));
  const char* argv[] = {"C:\\CHILD", "A B", "exit=7", nullptr};
  EXPECT_EQ(7, Dos_Spawn(argv));
  const char* missing[] = {"C:\\NOT-THERE", nullptr};
  EXPECT_EQ(-1, Dos_Spawn(missing));
}

TEST(Dos_Spawn, SaysWhyAChildDidNotStart) {
  TempDrive drive;
  fs::copy_file(kestrel_test::BuiltProgram("show_program_path"), drive.host("PLAIN"));
  fs::permissions(drive.host("PLAIN"), fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                  fs::perm_options::remove);
  drive.Write("TEXT", "no program\r\n");
  fs::permissions(drive.host("TEXT"), fs::perms::owner_exec, fs::perm_options::add);
  drive.MakeDir("DIR");
  struct Case {
    const char* program;
    int16_t why;
  };
  const Case cases[] = {
      {"C:\\NOT-THERE", kDosErrFileNotFound}, {"C:\\PLAIN", kDosErrAccessDenied},
      {"C:\\DIR", kDosErrAccessDenied},       {"C:\\TEXT", kDosErrBadFormat},
      {"Q:\\PROG", kDosErrPathNotFound},      {"kestrel-no-such-program", kDosErrFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    const char* argv[] = {c.program, nullptr};
    int16_t why = 0;
    EXPECT_EQ(-1, Dos_Spawn(argv, &why));
    EXPECT_EQ(c.why, why);
  }
  fs::create_symlink(kestrel_test::BuiltProgram("show_program_path"), drive.host("CHILD"));
  const char* started[] = {"C:\\CHILD", "exit=4", nullptr};
  int16_t why = -1;
  EXPECT_EQ(4, Dos_Spawn(started, &why));
  EXPECT_EQ(0, why);
}

TEST(Dos_Init, ProgramPathKeepsTheSymbolicLinkName) {
  TempDrive drive;
  drive.MakeDir("GW");
  fs::create_symlink(kestrel_test::BuiltProgram("show_program_path"), drive.host("GW/SMTPGET.EXE"));
  auto run = kestrel_test::RunProgram(drive.host("GW/SMTPGET.EXE"), {}, drive.host("GW"), "C=" + drive.root());
  ASSERT_EQ(0, run.status) << run.err;
  EXPECT_EQ("C:\\GW\\SMTPGET.EXE\nC:\\GW\n", run.out.substr(0, run.out.find('\n', run.out.find('\n') + 1) + 1));

  // Found along PATH.
  auto via_path = kestrel_test::RunProgram("/bin/sh", {"-c", "SMTPGET.EXE"}, drive.host(""), "C=" + drive.root(), 60,
                                           {"PATH=" + drive.host("GW") + ":/usr/bin:/bin"});
  ASSERT_EQ(0, via_path.status) << via_path.err;
  EXPECT_EQ("C:\\GW\\SMTPGET.EXE\n", via_path.out.substr(0, via_path.out.find('\n') + 1));
}

TEST(Dos_Init, MalformedDriveTableIsOneLineOnStandardError) {
  TempDrive drive;
  auto run =
      kestrel_test::RunProgram(kestrel_test::BuiltProgram("show_program_path"), {}, drive.root(), "C=/tmp;M:oops");
  EXPECT_EQ(2, run.status);
  EXPECT_EQ("", run.out);
  EXPECT_NE(std::string::npos, run.err.find("\"M:oops\""));
  EXPECT_EQ(1, std::count(run.err.begin(), run.err.end(), '\n'));
}

TEST(Dos_LockHolder, NamesTheProcessHoldingASharingLockWithoutTakingIt) {
  TempDrive drive;
  drive.Write("KSTRL.LCK", "");
  int32_t pid = -1;
  char program[256];
  EXPECT_EQ(0, Dos_LockHolder("C:\\KSTRL.LCK", &pid, program, sizeof program));
  {
    // A record lock of another kind keeps no run out, so it names no holder.
    const int fd = ::open((drive.root() + "/KSTRL.LCK").c_str(), O_RDWR);
    ASSERT_LE(0, fd);
    struct flock record = {};
    record.l_type = F_WRLCK;
    record.l_whence = SEEK_SET;
    ASSERT_EQ(0, ::fcntl(fd, F_SETLK, &record));
    EXPECT_EQ(0, Dos_LockHolder("C:\\KSTRL.LCK", &pid, program, sizeof program));
    ::close(fd);
  }
  DosFile* f = nullptr;
  ASSERT_EQ(kDosOk, Dos_Open(&f, "C:\\KSTRL.LCK", "r+b", kDosShareDenyAll));
  EXPECT_EQ(1, Dos_LockHolder("C:\\KSTRL.LCK", &pid, program, sizeof program));
  EXPECT_EQ(static_cast<int32_t>(::getpid()), pid);
  EXPECT_NE(std::string::npos, std::string(program).find("test_platform")) << program;
  // The probe took nothing: another opener is still refused.
  DosFile* g = nullptr;
  EXPECT_NE(kDosOk, Dos_Open(&g, "C:\\KSTRL.LCK", "r+b", kDosShareDenyAll));
  ASSERT_EQ(kDosOk, Dos_Close(f));
  EXPECT_EQ(0, Dos_LockHolder("C:\\KSTRL.LCK", &pid, program, sizeof program));
  EXPECT_EQ(kDosErrFileNotFound, Dos_LockHolder("C:\\NONE.LCK", &pid, program, sizeof program));
}

TEST(Dos_CanExecute, ProgramFilesAndModes) {
  TempDrive drive;
  drive.Write("RUN.BIN", "#!/bin/sh\n");
  drive.Write("DATA.BIN", "x");
  fs::permissions(drive.host("RUN.BIN"), fs::perms::owner_all);
  fs::permissions(drive.host("DATA.BIN"),
                  fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::others_read);
  EXPECT_EQ(1, Dos_CanExecute("C:\\RUN.BIN"));
  EXPECT_EQ(0, Dos_CanExecute("C:\\DATA.BIN"));
  EXPECT_EQ(0, Dos_CanExecute("C:\\NONE.BIN"));
  EXPECT_EQ(0, Dos_CanExecute("C:\\"));  // a directory is no program
  uint16_t mode = 1;
  ASSERT_EQ(kDosOk, Dos_GetHostMode("C:\\DATA.BIN", &mode));
  EXPECT_EQ(0644, mode);
  ASSERT_EQ(kDosOk, Dos_GetHostMode("C:\\RUN.BIN", &mode));
  EXPECT_EQ(0700, mode);
  EXPECT_EQ(kDosErrFileNotFound, Dos_GetHostMode("C:\\NONE.BIN", &mode));
  EXPECT_EQ(0, mode);
}

}  // namespace

// Every sync reaches the host through one counted function: a stream, a
// block file, a file by name and the directory of a name (which need not
// exist). An injected sync fault fails whichever comes next.
TEST(Dos_Sync, EveryKindIsCountedAndCanBeMadeToFail) {
  TempDrive drive;
  drive.MakeDir("D");
  drive.Write("D/F.BIN", "data");
  DosFile* stream = nullptr;
  ASSERT_EQ(kDosOk, Dos_Open(&stream, "C:\\D\\F.BIN", "r+b"));
  DosBlockFile* block = nullptr;
  ASSERT_EQ(kDosOk, Dos_BlockOpen(&block, "C:\\D\\F.BIN"));
  struct Case {
    const char* label;
    std::function<bool()> sync;  // true when it succeeded
  } cases[] = {
      {"stream", [&] { return Dos_Sync(stream) == 0; }},
      {"block file", [&] { return Dos_BlockSync(block) == kDosOk; }},
      {"file by name", [&] { return Dos_SyncFile("c:\\d\\f.bin") == kDosOk; }},
      {"directory of a file", [&] { return Dos_SyncDirectoryOf("C:\\D\\F.BIN") == kDosOk; }},
      {"directory of a gone name", [&] { return Dos_SyncDirectoryOf("C:\\D\\GONE.BIN") == kDosOk; }},
      {"drive root", [&] { return Dos_SyncDirectoryOf("C:\\F.BIN") == kDosOk; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const uint32_t before = Dos_SyncCount();
    EXPECT_TRUE(c.sync());
    EXPECT_EQ(before + 1, Dos_SyncCount());
    Dos_FailAfter(DosFault::kSync, 1);
    EXPECT_FALSE(c.sync());
    EXPECT_TRUE(c.sync());  // the fault fired once
  }
  Dos_FailAfter(DosFault::kSync, 0);
  EXPECT_EQ(kDosErrFileNotFound, Dos_SyncFile("C:\\D\\NONE.BIN"));
  EXPECT_EQ(kDosErrAccessDenied, Dos_SyncFile("C:\\D"));
  EXPECT_EQ(kDosErrPathNotFound, Dos_SyncDirectoryOf("C:\\NODIR\\F.BIN"));
  EXPECT_EQ(0, Dos_Close(stream));
  EXPECT_EQ(kDosOk, Dos_BlockClose(block));
  EXPECT_EQ("data", drive.Read("D/F.BIN"));
}

// A created file's permissions: a scratch file ('x') is its run's own, a
// drop file ('x' with 'g') and every other file the programs make may be
// shared by the two gateways' accounts through their group. A drop file made
// owner-only would lock the other gateway's account out of its own queue.
TEST(Dos_Open, CreatedFilesAreOwnerOnlyOrGroupSharedAsTheModeSays) {
  TempDrive drive;
  const mode_t mask = ::umask(0);
  ::umask(mask);
  struct Case {
    const char* mode;
    const char* name;
    mode_t want;
  };
  const Case cases[] = {{"w+bx", "C:\\SCRATCH", 0600}, {"w+bxg", "C:\\DROP", 0660}, {"wb", "C:\\PLAIN", 0660}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    DosFile* f = nullptr;
    ASSERT_EQ(0, Dos_Open(&f, c.name, c.mode));
    ASSERT_EQ(0, Dos_Close(f));
    struct stat st {};
    ASSERT_EQ(0, ::stat(drive.host(c.name + 3).c_str(), &st));
    EXPECT_EQ(c.want & ~mask, st.st_mode & 0777);
  }
  DosFile* f = nullptr;
  EXPECT_NE(0, Dos_Open(&f, "C:\\SHARED", "w+bg")) << "'g' only goes with an exclusive create";
  EXPECT_EQ(nullptr, f);
  EXPECT_FALSE(drive.Exists("SHARED"));
  DosFile* again = nullptr;
  EXPECT_EQ(kDosErrFileExists, Dos_Open(&again, "C:\\DROP", "w+bxg"));
}
