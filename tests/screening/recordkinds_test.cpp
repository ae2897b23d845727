// The caller's record of every kind through the door's readers and writers: the files as each
// BBS writes them, each field read, each written field in place and every other byte equal.
#include "screening/recordkinds.h"

#include <gtest/gtest.h>

#include "door/door.h"
#include "door/dropfile.h"
#include "halt_code.h"
#include "harness/bbs.h"
#include "platform/halt.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening/config.h"
#include "screening/record.h"
#include "screening_node.h"

namespace {

using harness::BbsCaller;
using harness::DoorSysBy;
namespace qbbs = harness::quickbbs;

// EXITINFO.BBS is looked for in BBS/, drop files in the node directory itself, as the two
// configured paths say. The files are built from caller, whose values are also what the reads are
// compared with.
class RecordKindsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetAll();
    InstallRecordingDriver();
    ScreeningConfig.exitInfoDir.assign("BBS\\");
    DoorSettings.DropFilePath.assign(".\\");
    CallerInfo.NodeNumber = 1;
  }
  // Both settings are needed: the first picks the drop file as the record, the second says which
  // one. In these tests 2 is DORINFO, 3 DOOR.SYS and 4 DOOR32.SYS.
  void UseDropFile(std::uint8_t kind) {
    ScreeningConfig.options.record = RecordSetting::kDropFile;
    DoorSettings.DropFileType = kind;
  }

  NodeDir node;
  BbsCaller caller;
};

// With no kind configured, the file's size decides. An RA 2.x record may have more bytes after it,
// but a QuickBBS size must match exactly: 904 bytes, one too many, fit no kind. An unknown size is
// refused, not read as the nearest layout.
TEST_F(RecordKindsTest, ExitInfoLayoutsAreToldApartBySize) {
  const struct {
    const char* what;
    std::string image;
    const char* kind;  // nullptr: no kind has the size
  } cases[] = {
      {"RA 2.x", BuildExitInfo(UserRecordValues{}), "RA 2.x EXITINFO.BBS"},
      {"RA 2.x with more after it", BuildExitInfo(UserRecordValues{}) + "tail",
       "RA 2.x EXITINFO.BBS"},
      {"QuickBBS 2.90", harness::BuildQuickBbs(caller), "QuickBBS 2.90 EXITINFO.BBS"},
      {"QuickBBS 2.75", harness::BuildQuickBbs(caller, qbbs::kSize275),
       "QuickBBS 2.75 EXITINFO.BBS"},
      {"RA 1.x extended record", std::string(1493, 'x'), nullptr},
      {"one byte past QuickBBS", std::string(904, 'x'), nullptr},
      {"empty", std::string(), nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    node.WriteBytes("BBS/EXITINFO.BBS", c.image);
    std::string why;
    const RecordKind* kind = FindRecordKind(why);
    if (c.kind) {
      ASSERT_NE(kind, nullptr) << why;
      EXPECT_STREQ(kind->name, c.kind);
      LoadCallerRecord();
      // Compares pointers: loading must settle on the very entry that the search returned.
      EXPECT_EQ(CallerRecord.kind, kind);
    } else {
      EXPECT_EQ(kind, nullptr);
      EXPECT_NE(why.find("size"), std::string::npos) << why;
      EXPECT_EQ(HaltCode(LoadCallerRecord), 100);
    }
  }
}

// A configured kind is still checked against the size, and there is no falling back to the kind
// that would fit. The failed load ends with 100, as a short read does, and leaves the file as it
// was.
TEST_F(RecordKindsTest, NamedKindThatDoesNotFitTheFileIsAShortRecord) {
  const struct {
    RecordSetting setting;
    std::string image;
  } cases[] = {
      {RecordSetting::kRa, harness::BuildQuickBbs(caller)},
      {RecordSetting::kQuickBbs, BuildExitInfo(UserRecordValues{})},
  };
  for (const auto& c : cases) {
    ScreeningConfig.options.record = c.setting;
    node.WriteBytes("BBS/EXITINFO.BBS", c.image);
    std::string why;
    EXPECT_EQ(FindRecordKind(why), nullptr);
    EXPECT_EQ(HaltCode(LoadCallerRecord), 100);
    EXPECT_EQ(node.Read("BBS/EXITINFO.BBS"), c.image);
  }
}

TEST_F(RecordKindsTest, QuickBbsFieldsAreReadAndWrittenInPlace) {
  // One set of offsets serves both sizes, for the reads and for the expected bytes.
  for (const std::size_t size : {qbbs::kSize290, qbbs::kSize275}) {
    SCOPED_TRACE(size);
    const std::string image = harness::BuildQuickBbs(caller, size, 3);
    node.WriteBytes("BBS/EXITINFO.BBS", image);
    LoadCallerRecord();
    const CallerRecordValues v = ReadCallerRecordValues();
    EXPECT_EQ(v.name.str(), caller.name);
    EXPECT_EQ(v.location.str(), caller.location);
    EXPECT_EQ(v.voicePhone.str(), caller.phone);
    EXPECT_EQ(v.dataPhone.str(), caller.phone);
    // This layout gives no handle, so the value comes back empty instead of holding bytes of
    // another field.
    EXPECT_EQ(v.handle.str(), "");
    EXPECT_EQ(v.level, caller.level);
    EXPECT_EQ(v.calls, caller.calls);

    // Phones of 12 characters: a longer number is cut there.
    SetRecordPhone(true, "222-555-12345678");
    // The comment is dropped without an error: the expected image differs from the original in the
    // voice phone and the level alone.
    SetRecordLevel(5, "a comment QuickBBS has no room for");
    StoreCallerRecord();
    std::string expected = PutRecordText(image, qbbs::kVoicePhone, "222-555-1234");
    expected = PutRecordWord(expected, qbbs::kLevel, 5);
    EXPECT_EQ(node.Read("BBS/EXITINFO.BBS"), expected);
  }
}

TEST_F(RecordKindsTest, RaRecordIsWrittenAsItAlwaysWas) {
  const std::string image = BuildExitInfo(UserRecordValues{}, 5);
  node.WriteBytes("BBS/EXITINFO.BBS", image + "after");
  LoadCallerRecord();
  // false picks the data phone, true the voice phone. Unlike QuickBBS, this kind has a comment
  // field, so SetRecordLevel changes two fields here.
  SetRecordPhone(false, "222-555-4321");
  SetRecordLevel(7, "note");
  StoreCallerRecord();
  std::string expected = PutRecordText(image, exitinfo::kDataPhone, "222-555-4321");
  expected = PutRecordText(expected, exitinfo::kComment, "note");
  expected = PutRecordWord(expected, exitinfo::kLevel, 7);
  EXPECT_EQ(node.Read("BBS/EXITINFO.BBS"), expected + "after");
}

TEST_F(RecordKindsTest, DoorSysAsEachBbsWritesIt) {
  const struct {
    DoorSysBy by;
    // Some BBSes fill a phone line with something that is no number. Such a line has to read as
    // empty, so the same caller gives different phones depending on who wrote the file.
    const char* voice;  // what counts as a stored number
    const char* data;
  } cases[] = {
      {DoorSysBy::kSynchronet31, "222-555-0000", "222-555-0000"},
      {DoorSysBy::kSynchronet52, "222-555-0000", "222-555-0000"},
      {DoorSysBy::kEnigma, "", ""},
      {DoorSysBy::kWwiv, "222-555-0000", ""},
      {DoorSysBy::kTalisman, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(harness::DoorSysByName(c.by));
    UseDropFile(3);
    const std::vector<std::string> lines = harness::BbsDoorSysLines(c.by, caller);
    const std::string bytes = harness::JoinLines(lines);
    node.WriteBytes(harness::BbsDoorSysName(c.by), bytes);
    LoadCallerRecord();
    ASSERT_NE(CallerRecord.kind, nullptr);
    EXPECT_STREQ(CallerRecord.kind->name, "DOOR.SYS");
    const CallerRecordValues v = ReadCallerRecordValues();
    EXPECT_EQ(v.name.str(), caller.name);
    EXPECT_EQ(v.location.str(), caller.location);
    EXPECT_EQ(v.voicePhone.str(), c.voice);
    EXPECT_EQ(v.dataPhone.str(), c.data);
    EXPECT_EQ(v.level, caller.level);
    EXPECT_EQ(v.calls, caller.calls);

    // The level line alone changes; a phone stays, as no BBS reads one back.
    SetRecordPhone(true, "222-555-1234");
    SetRecordLevel(5, "no comment line");
    StoreCallerRecord();
    std::vector<std::string> expected = lines;
    // The level is the 15th line, index 14. Every other line, the phones included, must come back
    // as written although SetRecordPhone was called.
    expected[14] = "5";
    EXPECT_EQ(node.Read(harness::BbsDoorSysName(c.by)), harness::JoinLines(expected));
    // The file name depends on the BBS, so a file left behind could be found in place of the next
    // one.
    std::remove(node.File(harness::BbsDoorSysName(c.by)).c_str());
  }
}

TEST_F(RecordKindsTest, DropFileLevelLineKeepsEveryOtherByte) {
  UseDropFile(3);
  const std::vector<std::string> lines = harness::BbsDoorSysLines(DoorSysBy::kEnigma, caller);
  const std::string crlf = harness::JoinLines(lines);
  std::vector<std::string> longLevel = lines;
  longLevel[14] = "32000";
  // The level line is replaced inside the raw bytes, so line ends, a missing last line end and
  // whatever follows a Ctrl-Z must survive. The new level has one digit, so the file shrinks:
  // "32000" to "5" takes away four bytes.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"LF line ends", harness::JoinLines(lines, "\n")},
      {"no end on the last line", crlf.substr(0, crlf.size() - 2)},
      {"a Ctrl-Z and bytes after it", crlf + "\x1A\xFFjunk\r\n"},
      {"a level of more digits", harness::JoinLines(longLevel)},
      {"CR alone", harness::JoinLines(lines, "\r")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string& bytes = c.bytes;
    node.WriteBytes("DOOR.SYS", bytes);
    LoadCallerRecord();
    SetRecordLevel(5, "");
    StoreCallerRecord();
    std::string expected = bytes;
    // The level's line is the 15th: find its start after 14 line ends.
    std::size_t at = 0;
    for (int i = 0; i < 14; ++i) {
      at = expected.find_first_of("\r\n", at);
      // CR LF counts as one line end of two bytes, a lone CR or LF as one byte. Stepping one byte
      // over a CR LF would count it twice and stop at too early a line.
      at += expected[at] == '\r' && expected[at + 1] == '\n' ? 2 : 1;
    }
    const std::size_t end = expected.find_first_of("\r\n", at);
    expected.replace(at, end - at, "5");
    EXPECT_EQ(node.Read("DOOR.SYS"), expected);
  }
}

TEST_F(RecordKindsTest, Door32SysHasALevelAndNoPhones) {
  UseDropFile(4);
  const std::vector<std::string> lines = harness::BbsDoor32Lines(caller, 5);
  node.WriteLines("DOOR32.SYS", lines);
  LoadCallerRecord();
  ASSERT_NE(CallerRecord.kind, nullptr);
  EXPECT_STREQ(CallerRecord.kind->name, "DOOR32.SYS");
  const CallerRecordValues v = ReadCallerRecordValues();
  EXPECT_EQ(v.name.str(), caller.name);
  EXPECT_EQ(v.handle.str(), "Jdoe");
  EXPECT_EQ(v.voicePhone.str(), "");
  EXPECT_EQ(v.dataPhone.str(), "");
  EXPECT_EQ(v.level, caller.level);
  SetRecordLevel(5, "");
  StoreCallerRecord();
  std::vector<std::string> expected = lines;
  // The level is the eighth line here, index 7, not the 15th as in DOOR.SYS.
  expected[7] = "5";
  EXPECT_EQ(node.Read("DOOR32.SYS"), harness::JoinLines(expected));
}

TEST_F(RecordKindsTest, DropFileThatCannotHoldTheRecord) {
  const struct {
    const char* what;
    std::uint8_t kind;
    bool local;
    std::vector<std::string> lines;  // DOOR.SYS when not empty
    // 2, file not found, stands for every case without a usable drop file, a local login included;
    // 100 means that DOOR.SYS was there but ended before the level line.
    int code;
  } cases[] = {
      {"DORINFO carries no record", 2, false, {}, 2},
      {"a local login has no drop file", 3, true, {}, 2},
      {"DOOR.SYS cut before its level", 3, false, {"COM1:", "38400", "8", "1"}, 100},
      {"no DOOR.SYS", 3, false, {}, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A DOOR.SYS from the case before would hide that this one has none.
    std::remove(node.File("DOOR.SYS").c_str());
    UseDropFile(c.kind);
    // Set in every round, so that the local login of one case does not carry over into the next.
    DoorState.LocalSwitch = c.local;
    if (!c.lines.empty()) node.WriteLines("DOOR.SYS", c.lines);
    std::string why;
    EXPECT_EQ(FindRecordKind(why), nullptr);
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(HaltCode(LoadCallerRecord), c.code);
  }
}

// Seven digits are enough, with blanks, brackets, dashes and a leading + allowed among them;
// 555-123 has six and fails. One digit repeated, as in 555-5555, or digits counting up, as in
// 1234567 and 123-456-7890, are placeholders. A single letter spoils an otherwise good number.
TEST_F(RecordKindsTest, PlaceholdersAndNamesAreNoPhoneNumbers) {
  const struct {
    const char* text;
    bool number;
  } cases[] = {
      {"222-555-1234", true}, {"(222) 555-1234", true}, {"+44 20 7946 0958", true},
      {"5551234", true},      {"123-456-7890", false},  {"00-0000-0000", false},
      {"555-5555", false},    {"John Doe", false},      {"", false},
      {"555-123", false},     {"1234567", false},       {"222-555-123x", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsPhoneNumber(c.text), c.number) << c.text;
}

}  // namespace
