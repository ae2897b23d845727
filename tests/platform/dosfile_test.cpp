#include "platform/dosfile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <ostream>
#include <string>

#include "tempdir.h"
#include "users.h"

namespace {

std::string Upper(std::string s) {
  for (char& c : s) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return s;
}

// Replaces every "{T}" with the temporary directory and "{U}" with its upper-case form.
std::string Expand(std::string s, const std::string& dir) {
  for (auto [mark, with] : {std::pair<std::string, std::string>{"{T}", dir}, {"{U}", Upper(dir)}}) {
    for (std::size_t at; (at = s.find(mark)) != std::string::npos;) s.replace(at, 3, with);
  }
  return s;
}

class DosFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_.Write("srv/bbs/node1/DOOR.SYS", "door");
    dir_.Write("srv/bbs/Mixed.txt", "m1");
    dir_.Write("srv/bbs/MIXED.TXT", "m2");
    dir_.Write("FILE.TXT", "hello");
    // "srv/hop/.." is srv/bbs to the kernel, and srv to DOS.
    dir_.Write("srv/FILE.TXT", "above");
    dir_.Write("srv/bbs/FILE.TXT", "below");
    ASSERT_EQ(symlink("bbs/node1", dir_.File("srv/hop").c_str()), 0);
    setenv("DOS_DRIVE_K", dir_.path.c_str(), 1);
    unsetenv("DOS_DRIVE_Q");
  }
  void TearDown() override { unsetenv("DOS_DRIVE_K"); }
  TempDir dir_;
};

struct PathCase {
  const char* dos;
  const char* host;
};
void PrintTo(const PathCase& c, std::ostream* os) {
  *os << c.dos;
}

class DosPaths : public DosFileTest, public ::testing::WithParamInterface<PathCase> {};

TEST_P(DosPaths, MapToHostPaths) {
  EXPECT_EQ(plat::DosToHostPath(Expand(GetParam().dos, dir_.path)),
            Expand(GetParam().host, dir_.path));
}

// Opens and attribute queries find what the mapping names, however they get there.
TEST_P(DosPaths, OpensAndAttributesFindTheMappedFile) {
  const std::string dos = Expand(GetParam().dos, dir_.path);
  const std::string host = Expand(GetParam().host, dir_.path);
  std::uint8_t byDos = 0xFF, byHost = 0xEE;
  EXPECT_EQ(plat::DosGetAttributes(dos, byDos), plat::DosGetAttributes(host, byHost));
  EXPECT_EQ(byDos, byHost);
  plat::DosFile viaDos, viaHost;
  const int rc = plat::DosOpen(dos, plat::kOpenRead, viaDos);
  EXPECT_EQ(rc, plat::DosOpen(host, plat::kOpenRead, viaHost));
  if (rc == plat::kDosOk) {
    EXPECT_EQ(viaDos.hostPath, host);
    char a[16] = {}, b[16] = {};
    std::size_t gotA = 0, gotB = 0;
    plat::DosRead(viaDos, a, sizeof a, gotA);
    plat::DosRead(viaHost, b, sizeof b, gotB);
    EXPECT_EQ(std::string(a, gotA), std::string(b, gotB));
  }
  plat::DosClose(viaDos);
  plat::DosClose(viaHost);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DosPaths,
    ::testing::Values(
        // Relative names stay relative to the current directory.
        PathCase{"SRV\\BBS\\NODE1\\DOOR.SYS", "srv/bbs/node1/DOOR.SYS"},
        PathCase{"srv/bbs/node1/door.sys", "srv/bbs/node1/DOOR.SYS"},
        PathCase{"Srv\\bbs/NODE1\\Door.Sys", "srv/bbs/node1/DOOR.SYS"},
        PathCase{"srv\\.\\bbs\\..\\bbs\\\\node1\\DOOR.SYS", "srv/bbs/node1/DOOR.SYS"},
        PathCase{"srv\\\\bbs\\node1\\DOOR.SYS", "srv/bbs/node1/DOOR.SYS"},
        PathCase{"{T}\\srv\\bbs\\node1\\DOOR.SYS", "{T}/srv/bbs/node1/DOOR.SYS"},
        // ".." takes the name back, whatever the link before it points to.
        PathCase{"srv\\hop\\..\\FILE.TXT", "srv/FILE.TXT"},
        PathCase{"SRV\\HOP\\..\\FILE.TXT", "srv/FILE.TXT"}, PathCase{"FILE.TXT", "FILE.TXT"},
        PathCase{"file.txt", "FILE.TXT"}, PathCase{".\\FILE.TXT", "FILE.TXT"},
        // An exact name wins over one that differs in case.
        PathCase{"srv\\bbs\\MIXED.TXT", "srv/bbs/MIXED.TXT"},
        PathCase{"srv\\bbs\\Mixed.txt", "srv/bbs/Mixed.txt"},
        // What does not exist is kept as written, below the part that does.
        PathCase{"SRV\\NEW\\LOG.TXT", "srv/NEW/LOG.TXT"}, PathCase{"EXITINFO.BBS", "EXITINFO.BBS"},
        PathCase{"..\\KORVANE-NONE.ZZZ", "../KORVANE-NONE.ZZZ"},
        PathCase{"..\\..\\NONE", "../../NONE"}, PathCase{"", ""},
        // Absolute names: the upper-cased whole path finds the real one.
        PathCase{"{U}/SRV/BBS/NODE1/\\DOOR.SYS", "{T}/srv/bbs/node1/DOOR.SYS"},
        PathCase{"{T}\\srv\\bbs\\node1\\", "{T}/srv/bbs/node1"}, PathCase{"\\..\\..\\", "/"},
        // Drive letters: the directory named in the environment, else the root.
        PathCase{"K:\\SRV\\BBS\\NODE1\\DOOR.SYS", "{T}/srv/bbs/node1/DOOR.SYS"},
        PathCase{"k:/srv/BBS", "{T}/srv/bbs"}, PathCase{"K:file.txt", "{T}/FILE.TXT"},
        PathCase{"K:\\..\\..\\SRV", "{T}/srv"}, PathCase{"K:", "{T}"}, PathCase{"Q:\\", "/"},
        PathCase{"Q:{U}\\SRV", "{T}/srv"}));

TEST(DosErrors, ErrnoNumbers) {
  struct Case {
    int err;
    bool writing;
    int dos;
  } cases[] = {
      {0, false, plat::kDosOk},
      {ENOENT, false, plat::kDosFileNotFound},
      {ENOTDIR, false, plat::kDosPathNotFound},
      {ENAMETOOLONG, false, plat::kDosPathNotFound},
      {EACCES, false, plat::kDosAccessDenied},
      {EPERM, true, plat::kDosAccessDenied},
      {EROFS, true, plat::kDosAccessDenied},
      {EISDIR, false, plat::kDosAccessDenied},
      {EWOULDBLOCK, false, plat::kDosAccessDenied},
      {EMFILE, false, 4},
      {EIO, false, plat::kDosReadError},
      {EIO, true, plat::kDosWriteError},
      {ENOSPC, true, plat::kDosWriteError},
      {EFBIG, true, plat::kDosWriteError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plat::ErrnoToDos(c.err, c.writing), c.dos) << "errno " << c.err << " " << c.writing;
  }
}

TEST_F(DosFileTest, OpenFailuresCarryDosNumbers) {
  struct Case {
    const char* name;
    std::uint8_t mode;
    int dos;
  } cases[] = {
      {"MISSING.TXT", plat::kOpenRead, plat::kDosFileNotFound},
      {"SRV\\MISSING.TXT", plat::kOpenReadWrite, plat::kDosFileNotFound},
      {"NODIR\\MISSING.TXT", plat::kOpenRead, plat::kDosPathNotFound},
      {"FILE.TXT\\X", plat::kOpenRead, plat::kDosPathNotFound},
      {"SRV", plat::kOpenRead, plat::kDosAccessDenied},  // a directory is no file
      {"SRV", plat::kOpenReadWriteDenyNone, plat::kDosAccessDenied},
      {"FILE.TXT", 0x03, plat::kDosAccessDenied},  // no such access code
  };
  for (const Case& c : cases) {
    plat::DosFile f;
    EXPECT_EQ(plat::DosOpen(c.name, c.mode, f), c.dos) << c.name;
    EXPECT_EQ(f.fd, -1) << c.name;
  }
  plat::DosFile f;
  EXPECT_EQ(plat::DosCreate("NODIR\\NEW.TXT", f), plat::kDosPathNotFound);
  EXPECT_EQ(plat::DosCreate("SRV", f), plat::kDosAccessDenied);
  EXPECT_EQ(plat::DosCreateNew("file.txt", f), plat::kDosAccessDenied);
  EXPECT_EQ(f.fd, -1);
  EXPECT_EQ(dir_.Read("FILE.TXT"), "hello");
}

TEST_F(DosFileTest, AttributesOfDirectoriesAndFiles) {
  dir_.Write(".HIDDEN", "h");
  dir_.Write("RDONLY.TXT", "r");
  ASSERT_EQ(chmod(dir_.File("RDONLY.TXT").c_str(), 0444), 0);
  struct Case {
    const char* name;
    int dos;
    std::uint8_t attributes;
  } cases[] = {
      {"SRV", plat::kDosOk, plat::kAttrDirectory},
      {"srv\\bbs\\node1\\door.sys", plat::kDosOk, plat::kAttrArchive},
      {".hidden", plat::kDosOk, plat::kAttrArchive | plat::kAttrHidden},
      {"RDONLY.TXT", plat::kDosOk, plat::kAttrArchive | plat::kAttrReadOnly},
      {"NONE.TXT", plat::kDosFileNotFound, 0},
      {"NONE\\NONE.TXT", plat::kDosPathNotFound, 0},
  };
  for (const Case& c : cases) {
    std::uint8_t a = 0xFF;
    EXPECT_EQ(plat::DosGetAttributes(c.name, a), c.dos) << c.name;
    EXPECT_EQ(a, c.attributes) << c.name;
  }
}

TEST_F(DosFileTest, SharingModesAsLocks) {
  // Each case: the mode one open holds, the mode a second open asks, whether it gets in.
  // flock conflicts between separate opens even within one process, as between nodes.
  struct Case {
    std::uint8_t held, asked;
    int dos;
  } cases[] = {
      {plat::kOpenRead, plat::kOpenRead, plat::kDosOk},
      {plat::kOpenRead, plat::kOpenReadWrite, plat::kDosAccessDenied},
      {plat::kOpenReadWrite, plat::kOpenRead, plat::kDosAccessDenied},
      {plat::kOpenReadWrite, plat::kOpenReadWrite, plat::kDosAccessDenied},
      {0x01, plat::kOpenRead, plat::kDosAccessDenied},
      {plat::kOpenReadWrite, plat::kOpenReadWriteDenyNone, plat::kDosOk},
      {plat::kOpenRead, plat::kOpenReadWriteDenyNone, plat::kDosOk},
      {plat::kOpenReadWriteDenyNone, plat::kOpenReadWrite, plat::kDosOk},
      {plat::kOpenReadWriteDenyNone, plat::kOpenReadWriteDenyNone, plat::kDosOk},
  };
  for (const Case& c : cases) {
    plat::DosFile first, second;
    ASSERT_EQ(plat::DosOpen("FILE.TXT", c.held, first), plat::kDosOk);
    EXPECT_EQ(plat::DosOpen("FILE.TXT", c.asked, second), c.dos)
        << int(c.held) << " then " << int(c.asked);
    plat::DosClose(second);
    plat::DosClose(first);
    EXPECT_EQ(first.fd, -1);
  }
  // Closing releases the lock.
  plat::DosFile a, b;
  ASSERT_EQ(plat::DosOpen("FILE.TXT", plat::kOpenReadWrite, a), plat::kDosOk);
  ASSERT_EQ(plat::DosClose(a), plat::kDosOk);
  EXPECT_EQ(plat::DosOpen("FILE.TXT", plat::kOpenReadWrite, b), plat::kDosOk);
  plat::DosClose(b);
}

TEST_F(DosFileTest, ReadWriteSeekAndTruncate) {
  plat::DosFile f;
  ASSERT_EQ(plat::DosCreate("new.dat", f), plat::kDosOk);
  EXPECT_EQ(f.hostPath, "new.dat");
  // Not handed on to programs the door starts.
  EXPECT_NE(fcntl(f.fd, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(plat::DosWrite(f, "0123456789", 10), plat::kDosOk);
  std::int64_t pos = -1;
  ASSERT_EQ(plat::DosSeek(f, 4, SEEK_SET, pos), plat::kDosOk);
  EXPECT_EQ(pos, 4);
  char buf[16] = {};
  std::size_t got = 0;
  ASSERT_EQ(plat::DosRead(f, buf, 3, got), plat::kDosOk);
  EXPECT_EQ(std::string(buf, got), "456");
  ASSERT_EQ(plat::DosTruncateHere(f), plat::kDosOk);
  // Asking past the end is no error: fewer bytes come.
  ASSERT_EQ(plat::DosSeek(f, 0, SEEK_SET, pos), plat::kDosOk);
  ASSERT_EQ(plat::DosRead(f, buf, sizeof buf, got), plat::kDosOk);
  EXPECT_EQ(std::string(buf, got), "0123456");
  ASSERT_EQ(plat::DosClose(f), plat::kDosOk);
  EXPECT_EQ(dir_.Read("new.dat"), "0123456");

  // The mapped name is used for the file DOS would have found.
  ASSERT_EQ(plat::DosCreate("NEW.DAT", f), plat::kDosOk);
  EXPECT_EQ(f.hostPath, "new.dat");
  plat::DosClose(f);
  EXPECT_EQ(dir_.Read("new.dat"), "");
  EXPECT_FALSE(dir_.Exists("NEW.DAT"));
}

TEST_F(DosFileTest, ReadAndWriteFailuresCarryDosNumbers) {
  plat::DosFile writeOnly, readOnly;
  ASSERT_EQ(plat::DosOpen("FILE.TXT", 0x01, writeOnly), plat::kDosOk);
  char buf[8];
  std::size_t got = 9;
  EXPECT_EQ(plat::DosRead(writeOnly, buf, sizeof buf, got), plat::kDosReadError);
  EXPECT_EQ(got, 0u);
  plat::DosClose(writeOnly);
  ASSERT_EQ(plat::DosOpen("FILE.TXT", plat::kOpenRead, readOnly), plat::kDosOk);
  EXPECT_EQ(plat::DosWrite(readOnly, "x", 1), plat::kDosWriteError);
  plat::DosClose(readOnly);

  // A full disk.
  plat::DosFile full;
  ASSERT_EQ(plat::DosOpen("FILE.TXT", plat::kOpenReadWriteDenyNone, full), plat::kDosOk);
  plat::gFileWrite = [](int, const void*, std::size_t) -> ssize_t {
    errno = ENOSPC;
    return -1;
  };
  EXPECT_EQ(plat::DosWrite(full, "x", 1), plat::kDosWriteError);
  plat::gFileWrite = ::write;
  plat::DosClose(full);
  EXPECT_EQ(dir_.Read("FILE.TXT"), "hello");
}

// Only regular files are opened: a FIFO would hold the open (or the read) up for good and a
// device such as /dev/zero never ends, so both are refused at once, with the reason, and a
// name that is a FIFO opens nothing that waits. A directory stays access denied, as in DOS.
TEST_F(DosFileTest, OnlyRegularFilesAreOpened) {
  ASSERT_EQ(mkfifo(dir_.File("PIPE.TXT").c_str(), 0644), 0);
  symlink("/dev/zero", dir_.File("ZERO.TXT").c_str());
  const struct {
    const char* name;
    const char* refusal;  // empty: access denied without one
  } cases[] = {
      {"PIPE.TXT", "PIPE.TXT\" is a FIFO, not a regular file"},
      {"ZERO.TXT", "/dev/zero\" is a character device, not a regular file"},
      {"/dev/full", "/dev/full\" is a character device, not a regular file"},
      {"SRV", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (std::uint8_t mode :
         {plat::kOpenRead, plat::kOpenReadWrite, plat::kOpenReadWriteDenyNone}) {
      plat::DosFile f;
      EXPECT_EQ(plat::DosOpen(c.name, mode, f), plat::kDosAccessDenied);
      EXPECT_EQ(f.fd, -1);
      const std::string& refusal = plat::DosRefusal();
      if (*c.refusal) {
        ASSERT_GE(refusal.size(), std::strlen(c.refusal));
        EXPECT_EQ(refusal.substr(refusal.size() - std::strlen(c.refusal)), c.refusal);
      } else {
        EXPECT_EQ(refusal, "");
      }
    }
    plat::DosFile f;
    EXPECT_EQ(plat::DosCreate(c.name, f), plat::kDosAccessDenied);
  }
  plat::DosFile f;
  ASSERT_EQ(plat::DosOpen("FILE.TXT", plat::kOpenRead, f), plat::kDosOk);
  EXPECT_EQ(plat::DosRefusal(), "");
  plat::DosClose(f);
}

}  // namespace

namespace {

// Planted links: the door follows a symbolic link only when it belongs to the owner of the
// directory that holds it and that owner is the door's user or root; any other is refused with
// access denied and a reason, in every operation that takes a name. Links of other users can be
// made only by root, so those cases need it.
class PlantedLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    stranger_ = UnusedUid();
    // What a planted link points at: a file only its owner may read, outside the node.
    secret_.Write("SECRET.TXT", "secret bytes");
    chmod(secret_.path.c_str(), 0700);
  }
  // N/SUB with LINK.TXT -> the secret, and N/SUB/DIRLINK -> the secret's directory.
  void Plant(bool strangerDir, bool strangerLink) {
    const std::string sub = dir_.File("N/SUB");
    std::filesystem::create_directories(sub);
    symlink(secret_.File("SECRET.TXT").c_str(), (sub + "/LINK.TXT").c_str());
    symlink(secret_.path.c_str(), (sub + "/DIRLINK").c_str());
    if (strangerDir) chown(sub.c_str(), stranger_, stranger_);
    if (strangerLink) {
      lchown((sub + "/LINK.TXT").c_str(), stranger_, stranger_);
      lchown((sub + "/DIRLINK").c_str(), stranger_, stranger_);
    }
  }
  TempDir dir_;
  TempDir secret_{false};
  uid_t stranger_ = 0;
};

TEST_F(PlantedLinks, AreFollowedOnlyWhenTheirDirectorysOwnerIsTheDoorsUserOrRoot) {
  const struct {
    const char* what;
    bool strangerDir, strangerLink, followed;
  } cases[] = {
      {"our link in our directory", false, false, true},
      {"a stranger's link in a stranger's directory", true, true, false},
      {"our link in a stranger's directory", true, false, false},
      {"a stranger's link in our directory", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.strangerDir || c.strangerLink) && geteuid() != 0)
      GTEST_SKIP() << "only root can give links and directories to another user";
    std::filesystem::remove_all(dir_.File("N"));
    Plant(c.strangerDir, c.strangerLink);
    for (const char* name : {"N\\SUB\\LINK.TXT", "N\\SUB\\DIRLINK\\SECRET.TXT"}) {
      SCOPED_TRACE(name);
      plat::DosFile f;
      const int opened = plat::DosOpen(name, plat::kOpenRead, f);
      std::uint8_t attributes = 0;
      const int queried = plat::DosGetAttributes(name, attributes);
      if (c.followed) {
        EXPECT_EQ(opened, plat::kDosOk);
        char buf[32] = {};
        std::size_t got = 0;
        plat::DosRead(f, buf, sizeof buf, got);
        EXPECT_EQ(std::string(buf, got), "secret bytes");
        plat::DosClose(f);
        EXPECT_EQ(queried, plat::kDosOk);
        EXPECT_EQ(plat::DosRefusal(), "");
        continue;
      }
      EXPECT_EQ(opened, plat::kDosAccessDenied);
      EXPECT_EQ(f.fd, -1);
      EXPECT_NE(plat::DosRefusal().find("is a symbolic link of user"), std::string::npos)
          << plat::DosRefusal();
      // The name is there, so a caller that asks first goes on to the open and its refusal.
      EXPECT_EQ(queried, plat::kDosOk);
      EXPECT_EQ(attributes & plat::kAttrDirectory, 0);
      for (int (*make)(std::string_view, plat::DosFile&) : {plat::DosCreate, plat::DosCreateNew}) {
        EXPECT_EQ(make(name, f), plat::kDosAccessDenied);
        EXPECT_EQ(f.fd, -1);
      }
      EXPECT_EQ(secret_.Read("SECRET.TXT"), "secret bytes");
    }
  }
}

// A link of the door's own user that leads on to a stranger's link is refused at the second.
TEST_F(PlantedLinks, EveryLinkOnTheWayIsChecked) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give links to another user";
  Plant(true, true);
  symlink("N/SUB/LINK.TXT", dir_.File("OURS.TXT").c_str());
  plat::DosFile f;
  EXPECT_EQ(plat::DosOpen("OURS.TXT", plat::kOpenRead, f), plat::kDosAccessDenied);
  EXPECT_NE(plat::DosRefusal().find("/N/SUB/LINK.TXT\" is a symbolic link of user"),
            std::string::npos)
      << plat::DosRefusal();
}

}  // namespace
