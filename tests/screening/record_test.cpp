/*
 * Checks how the caller's record in EXITINFO.BBS is read, changed and written back, on real files
 * in a temporary node directory. ReadUserRecord loads the file into the global UserRecord, the
 * setters change that copy, and WriteUserRecord puts a new file in place of the old one, so a read
 * has to come before any change. Expected bytes are built apart from the setters, by patching the
 * original image at the test's own offsets. Failures end the program with a DOS error number,
 * which HaltCode catches. The last tests drive the same path through RestrictAccess, which also
 * writes the log.
 */
#include "screening/record.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <functional>

#include "halt_code.h"
#include "platform/atomic_file.h"
#include "platform/dosfile.h"
#include "platform/halt.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening/config.h"
#include "screening/state.h"
#include "screening_node.h"
#include "users.h"

namespace {

class RecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    InstallRecordingDriver();
    // The configured directory is in DOS form and ends in a backslash; it stands for BBS/ under
    // the node directory.
    ScreeningConfig.exitInfoDir.assign("BBS\\");
    image = BuildExitInfo(user);
    node.WriteBytes("BBS/EXITINFO.BBS", image);
  }
  // The write hook is global. Restoring it here, not in the test that swaps it, also covers a test
  // that stops early.
  void TearDown() override { plat::gReplaceWrite = ::write; }

  // The directory's entries, to see that no temporary file stays behind.
  std::vector<std::string> Entries(const std::string& dir) const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(node.File(dir)))
      names.push_back(e.path().filename().string());
    return names;
  }

  NodeDir node;
  UserRecordValues user;
  std::string image;
};

TEST_F(RecordTest, AccessorsReadTheFieldsAtTheirOffsets) {
  ReadUserRecord();
  const ExitInfoRecord& r = UserRecord.record;
  EXPECT_EQ(GetRecordText(r, kUserNameField).str(), user.name);
  EXPECT_EQ(GetRecordText(r, kLocationField).str(), user.location);
  EXPECT_EQ(GetRecordText(r, kHandleField).str(), user.handle);
  EXPECT_EQ(GetRecordText(r, kCommentField).str(), user.comment);
  EXPECT_EQ(GetRecordText(r, kVoicePhoneField).str(), user.voicePhone);
  EXPECT_EQ(GetRecordText(r, kDataPhoneField).str(), user.dataPhone);
  EXPECT_EQ(GetRecordWord(r, kSecurityLevelOffset), user.level);
  EXPECT_EQ(GetRecordWord(r, kCallCountOffset), user.calls);
}

TEST_F(RecordTest, TextSettersCutToTheFieldAndLeaveTheRestOfTheField) {
  ReadUserRecord();
  // The field holds 15 characters, so of these 19 digits the last four are dropped.
  SetRecordText(UserRecord.record, kVoicePhoneField, "1234567890123456789");
  // A shorter text changes the length byte and one character. The old handle's remaining letters
  // stay behind it, and the comparison of the whole record below expects them.
  SetRecordText(UserRecord.record, kHandleField, "X");
  SetRecordWord(UserRecord.record, kCallCountOffset, 0x1234);
  std::string expected = PutRecordText(image, exitinfo::kVoicePhone, "123456789012345");
  expected = PutRecordText(expected, exitinfo::kHandle, "X");
  expected = PutRecordWord(expected, exitinfo::kCalls, 0x1234);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(UserRecord.record.bytes), kExitInfoSize),
            expected);
}

TEST_F(RecordTest, LengthByteBeyondTheFieldReadsOnlyTheField) {
  // The length byte claims 200 characters in a field of 15. The getter must stop at the field's
  // end instead of running into the fields after it.
  image[exitinfo::kDataPhone] = static_cast<char>(200);
  node.WriteBytes("BBS/EXITINFO.BBS", image);
  ReadUserRecord();
  EXPECT_EQ(GetRecordText(UserRecord.record, kDataPhoneField).str(),
            image.substr(exitinfo::kDataPhone + 1, 15));
}

TEST_F(RecordTest, ReadFailuresEndWithTheirDosNumbers) {
  const struct {
    const char* what;
    std::string dir;
    std::string bytes;  // written as BBS/EXITINFO.BBS unless empty
    int code;
  } cases[] = {
      {"short by one byte", "BBS\\", std::string(kExitInfoSize - 1, 'x'), 100},
      {"empty", "BBS\\", std::string(), 100},
      {"missing", "OTHER\\", std::string(), 2},
      {"directory missing", "NODIR\\", std::string(), 3},
  };
  // OTHER exists without a record, which gives 2, file not found; NODIR is not created, which
  // gives 3, path not found. A record that is too short gives 100, the disk read error.
  std::filesystem::create_directories(node.File("OTHER"));
  for (const auto& c : cases) {
    ScreeningConfig.exitInfoDir.assign(c.dir);
    // The "empty" case is written too, as a file of no bytes. The two cases with other directories
    // write nothing.
    if (c.dir == "BBS\\") node.WriteBytes("BBS/EXITINFO.BBS", c.bytes);
    EXPECT_EQ(HaltCode(ReadUserRecord), c.code) << c.what;
  }
}

TEST_F(RecordTest, WriteKeepsTheBytesAfterTheRecord) {
  std::string tail = "\x01\x02 more data after the record\xFF";
  node.WriteBytes("BBS/EXITINFO.BBS", image + tail);
  ReadUserRecord();
  SetRecordWord(UserRecord.record, kSecurityLevelOffset, 5);
  WriteUserRecord();
  EXPECT_EQ(node.Read("BBS/EXITINFO.BBS"), PutRecordWord(image, exitinfo::kLevel, 5) + tail);
}

TEST_F(RecordTest, WriteReplacesTheFileKeepingItsMode) {
  // 0640 differs from the 0600 of a mkstemp file and from the 0644 of the usual umask, so a
  // replacement that did not copy the mode would show.
  ASSERT_EQ(chmod(node.File("BBS/EXITINFO.BBS").c_str(), 0640), 0);
  ReadUserRecord();
  SetRecordText(UserRecord.record, kCommentField, "changed");
  WriteUserRecord();
  struct stat st {};
  ASSERT_EQ(stat(node.File("BBS/EXITINFO.BBS").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(node.Read("BBS/EXITINFO.BBS"), PutRecordText(image, exitinfo::kComment, "changed"));
  EXPECT_EQ(Entries("BBS"), std::vector<std::string>{"EXITINFO.BBS"});
}

// A BBS that keeps the record elsewhere and links it into the door's directory reads the change
// through the link: the link stays and its target is what is replaced.
TEST_F(RecordTest, RecordBehindASymbolicLinkIsReplacedWhereTheLinkPoints) {
  node.WriteBytes("DATA/EXITINFO.BBS", image);
  std::filesystem::remove(node.File("BBS/EXITINFO.BBS"));
  std::filesystem::create_symlink(node.File("DATA/EXITINFO.BBS"), node.File("BBS/EXITINFO.BBS"));
  ReadUserRecord();
  SetRecordText(UserRecord.record, kCommentField, "through the link");
  WriteUserRecord();
  // A rename onto the link's own name would have turned the link into a plain file and left DATA
  // with the old record.
  EXPECT_TRUE(std::filesystem::is_symlink(node.File("BBS/EXITINFO.BBS")));
  EXPECT_EQ(node.Read("DATA/EXITINFO.BBS"),
            PutRecordText(image, exitinfo::kComment, "through the link"));
  EXPECT_EQ(Entries("DATA"), std::vector<std::string>{"EXITINFO.BBS"});
}

TEST_F(RecordTest, RewriteKeepsTheOwnerOfTheRecord) {
  if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  // The test runs as root here, so a new file would belong to user 0 unless the owner is carried
  // over.
  ASSERT_EQ(chown(node.File("BBS/EXITINFO.BBS").c_str(), 65534, 65534), 0);
  ReadUserRecord();
  SetRecordWord(UserRecord.record, kSecurityLevelOffset, 5);
  WriteUserRecord();
  struct stat st {};
  ASSERT_EQ(stat(node.File("BBS/EXITINFO.BBS").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

// Writes half of what it is given, then reports a full disk.
ssize_t HalfThenDiskFull(int fd, const void* buf, std::size_t len) {
  // The flag lasts between calls: the first call writes half, the next one fails and clears the
  // flag for a later use. A writer that goes on after a short write therefore meets the error on
  // its second call.
  static bool wroteHalf = false;
  // Half of one byte is 0, and a write that reports 0 could keep a retrying caller in its loop.
  if (!wroteHalf && len > 1) {
    wroteHalf = true;
    return ::write(fd, buf, len / 2);
  }
  wroteHalf = false;
  errno = ENOSPC;
  return -1;
}

TEST_F(RecordTest, DiskFullInTheMiddleLeavesTheOldRecordAndEndsWith101) {
  ReadUserRecord();
  SetRecordWord(UserRecord.record, kSecurityLevelOffset, 5);
  plat::gReplaceWrite = HalfThenDiskFull;
  EXPECT_EQ(HaltCode(WriteUserRecord), 101);
  // The half that was written must have gone to the temporary file, and that file must be gone as
  // well. 101 is the DOS disk write error.
  EXPECT_EQ(node.Read("BBS/EXITINFO.BBS"), image);
  EXPECT_EQ(Entries("BBS"), std::vector<std::string>{"EXITINFO.BBS"});
}

// Read-only files and directories bind root only as far as it wants: these cases run in a
// child process under a user ID of no account, which owns the node (as ourselves when we are
// not root).
int AsStranger(const NodeDir& node, const std::function<int()>& body) {
  const uid_t stranger = UnusedUid();
  if (geteuid() == 0) GiveTree(node.Path(), stranger);
  // The body runs in a child process, so what it changes in globals such as UserRecord is lost
  // here. Just its int comes back; the files are checked afterwards by the parent.
  return InChildAs(stranger, body);
}

// The record is opened for reading and writing, so a read-only one is refused at once.
TEST_F(RecordTest, ReadOnlyRecordEndsWithAccessDenied) {
  ASSERT_EQ(chmod(node.File("BBS/EXITINFO.BBS").c_str(), 0444), 0);
  EXPECT_EQ(AsStranger(node, [] { return HaltCode(ReadUserRecord); }), 5);
  EXPECT_EQ(node.Read("BBS/EXITINFO.BBS"), image);
}

TEST_F(RecordTest, ReadOnlyDirectoryRefusesTheWriteAndKeepsTheRecord) {
  // The record itself stays writable, so the read passes. The write fails because no new file can
  // be created beside it, and it must not fall back to overwriting the record in place.
  ASSERT_EQ(chmod(node.File("BBS").c_str(), 0555), 0);
  EXPECT_EQ(AsStranger(node,
                       [] {
                         ReadUserRecord();
                         SetRecordWord(UserRecord.record, kSecurityLevelOffset, 5);
                         return HaltCode(WriteUserRecord);
                       }),
            5);
  // Without write permission on the directory its entries could not be deleted when the node is
  // cleaned up.
  chmod(node.File("BBS").c_str(), 0755);
  EXPECT_EQ(node.Read("BBS/EXITINFO.BBS"), image);
  EXPECT_EQ(Entries("BBS"), std::vector<std::string>{"EXITINFO.BBS"});
}

using RestrictTest = RecordTest;

TEST_F(RestrictTest, SetsTheLevelAndNotesItInTheComment) {
  std::filesystem::create_directories(node.File("LOGS"));
  // The comment repeats the configured text as it stands, while the level is its numeric value.
  // Text that is not wholly a number gives 0, even "5 " with its trailing blank. A larger number
  // keeps its low 16 bits: 70000 becomes 4464.
  const struct {
    const char* configured;
    std::uint16_t level;
    const char* comment;
  } cases[] = {
      {"5", 5, "TANVEX Changed Users Security From 20 to 5"},
      {"250", 250, "TANVEX Changed Users Security From 20 to 250"},
      {"abc", 0, "TANVEX Changed Users Security From 20 to abc"},
      {"5 ", 0, "TANVEX Changed Users Security From 20 to 5 "},
      {"70000", 70000 & 0xFFFF, "TANVEX Changed Users Security From 20 to 70000"},
  };
  for (const auto& c : cases) {
    node.WriteBytes("BBS/EXITINFO.BBS", image);
    ScreeningConfig.restrictedLevel.assign(c.configured);
    ScreeningConfig.logDir.assign("LOGS\\");
    ReadUserRecord();
    ScreeningState.oldLevelText.assign("20");
    RestrictAccess();
    std::string expected = PutRecordText(image, exitinfo::kComment, c.comment);
    expected = PutRecordWord(expected, exitinfo::kLevel, c.level);
    EXPECT_EQ(node.Read("BBS/EXITINFO.BBS"), expected) << c.configured;
    EXPECT_EQ(ScreeningState.recordLevel, c.level) << c.configured;
    EXPECT_EQ(ScreeningState.accessStatus.str(), "Access Restricted");
    // The log grows from case to case, so the last message is the one for this case.
    EXPECT_EQ(LogMessages(node.Read("LOGS/ACTIVITY.LOG")).back(),
              std::string("Security Level Set to : ") + c.configured);
  }
}

TEST_F(RestrictTest, CommentIsCutAt80Characters) {
  std::filesystem::create_directories(node.File("LOGS"));
  ScreeningConfig.logDir.assign("LOGS\\");
  // The fixed words up to "to " take 41 characters, so 39 of the 100 sevens fit into the 80.
  ScreeningConfig.restrictedLevel.assign(std::string(100, '7'));
  ReadUserRecord();
  ScreeningState.oldLevelText.assign("20");
  RestrictAccess();
  std::string comment = RecordText(node.Read("BBS/EXITINFO.BBS"), exitinfo::kComment);
  EXPECT_EQ(comment,
            ("TANVEX Changed Users Security From 20 to " + std::string(100, '7')).substr(0, 80));
}

}  // namespace
