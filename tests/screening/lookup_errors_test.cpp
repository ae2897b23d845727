// Looking for the capture file and VIPUSER.LST: only a file that is not there is missing (and
// lets the caller in with exit code 0); a look that fails for any other reason ends the door
// with that error's number, as any failed file operation does.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "platform/halt.h"
#include "recording_driver.h"
#include "reset.h"
#include "screening/capture.h"
#include "screening/config.h"
#include "screening/lists.h"
#include "screening/state.h"
#include "screening_node.h"

namespace {

enum class Fault {
  kNone,         // the file is simply not there
  kNoSearch,     // its directory may not be searched (EACCES)
  kNoDescriptor  // no descriptor is left (EMFILE)
};

struct LookupCase {
  const char* what;
  bool capture;  // else VIPUSER.LST
  Fault fault;
  int code;           // the exit code of the run
  const char* shown;  // on the console
};

// Runs the look-up in a child whose user may not search the directory, or that has no
// descriptor left; the child's exit status is the code the door ended with (99: it went on).
int RunLookup(const LookupCase& c, NodeDir& node, std::string& console) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(pipeFds[0]);
    int code = 99;
    if (c.fault == Fault::kNoSearch) {
      // The directory stays root's alone; the door's user is someone else.
      chmod(c.capture ? node.File("CID").c_str() : node.Path().c_str(), 0700);
      if (setgid(65534) != 0 || setuid(65534) != 0) _exit(98);
    }
    if (c.fault == Fault::kNoDescriptor) {
      rlimit few{16, 16};
      setrlimit(RLIMIT_NOFILE, &few);
      while (open("/dev/null", O_RDONLY) >= 0) {
      }
    }
    try {
      if (c.capture) {
        CaptureCallerId();
      } else {
        IsVipUser();
      }
    } catch (const plat::HaltRequest& h) {
      code = h.code;
    }
    std::string rows;
    for (int y = 1; y <= 4; ++y) rows += plat::RowText(y) + "\n";
    if (write(pipeFds[1], rows.data(), rows.size()) < 0) _exit(97);
    _exit(code);
  }
  close(pipeFds[1]);
  char buf[1024];
  ssize_t n = 0;
  while ((n = read(pipeFds[0], buf, sizeof buf)) > 0)
    console.append(buf, static_cast<std::size_t>(n));
  close(pipeFds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  chmod(node.Path().c_str(), 0755);
  chmod(node.File("CID").c_str(), 0755);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(LookupErrors, OnlyAFileThatIsNotThereIsMissing) {
  const LookupCase cases[] = {
      {"capture file not there", true, Fault::kNone, 0, "unable to find CID/CALLERID.TXT!"},
      {"capture directory not searchable", true, Fault::kNoSearch, 5,
       "Runtime error 5 (access denied)"},
      {"capture looked up without a descriptor", true, Fault::kNoDescriptor, 4, "Runtime error 4"},
      {"VIPUSER.LST not there", false, Fault::kNone, 0, "unable to find VIPUSER.LST!"},
      {"current directory not searchable", false, Fault::kNoSearch, 5,
       "Runtime error 5 (access denied)"},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root can become a user that may not search the directory.
    if (c.fault == Fault::kNoSearch && geteuid() != 0) continue;
    ResetAll();
    InstallRecordingDriver();
    NodeDir node;
    ScreeningConfig.captureFile.assign("CID/CALLERID.TXT");
    ScreeningState.recordName.assign("John Doe");
    node.WriteBytes("CID/KEEP", "");
    if (c.fault != Fault::kNone) {
      node.WriteBytes("CID/CALLERID.TXT", "CID = 5551234\r\n");
      node.WriteLines("VIPUSER.LST", {"Some Vip"});
    }
    std::string console;
    EXPECT_EQ(RunLookup(c, node, console), c.code) << console;
    EXPECT_NE(console.find(c.shown), std::string::npos) << console;
  }
}

}  // namespace
