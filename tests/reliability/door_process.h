// The real door as a child process, the way a BBS node starts it: in its node directory, with
// the caller on a socket, on standard input/output or on a pseudo-terminal, and the sysop's side
// as files or as a terminal. A driver plays the caller (answers prompts, hangs up, stops
// reading) and collects what both sides were sent.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>
#include <termios.h>

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "harness/child.h"

namespace rel {

using Ms = std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// How the caller's line reaches the door.
enum class Line {
  kSocket,  // FOSSIL_COM1=fd:3, a stream socket like a telnet connection a BBS hands over
  kStdio,   // FOSSIL_COM1=stdio, two pipes
  kPty,     // FOSSIL_COM1=<pseudo-terminal slave>, the door opens the device itself
  kNone,    // no line: a local call (the drop file says so)
  // The caller on the door's own terminal (standard input and output, a pseudo-terminal), the
  // line named by Launch::device or by the terminal's own path: a BBS that hands a door its
  // caller's terminal.
  kTerminal,
};

// What the sysop has.
enum class Sysop {
  kFiles,     // standard output and error are files: the transcript view
  kTerminal,  // standard input and output are a pseudo-terminal: the screen view and keyboard
};

struct Launch {
  std::string dir;                          // the node directory, the door's current directory
  std::vector<std::string> args = {"/N1"};  // argv[1...]
  std::vector<std::string> env;             // extra NAME=value entries
  Line line = Line::kSocket;
  Sysop sysop = Sysop::kFiles;
  mode_t umask = 022;
  rlim_t fileSizeLimit = RLIM_INFINITY;      // RLIMIT_FSIZE of the door
  rlim_t addressSpaceLimit = RLIM_INFINITY;  // RLIMIT_AS of the door
  uid_t uid = static_cast<uid_t>(-1);        // runs as this user and group (root's tests); -1: ours
  // Runs in a mount namespace of its own with an empty /proc, as in a minimal container; see
  // EmptyProcUnavailable.
  bool emptyProc = false;
  std::string device;   // Line::kTerminal: FOSSIL_COM1, e.g. /dev/tty
  std::string program;  // what runs, with args; empty: the door itself
  // The test keeps its own copies of the door's ends of the line (the socket's end, standard
  // input and output), as the BBS that started the door keeps them: DoorEnds() has them.
  bool keepDoorEnds = false;
};

// Replies of the caller: every time `when` shows up once more in what the door sent, `reply`
// goes back.
struct Answer {
  std::string when;
  std::string reply;
};

// Exit of the child: the code, or the signal that ended it.
struct Exit {
  bool exited = false;  // false: still running when the wait ran out
  int code = -1;        // exit code when it ended normally
  int signal = 0;       // the signal that ended it, else 0
};

class Door {
 public:
  explicit Door(const Launch& launch);
  ~Door();  // a child still running is killed
  Door(const Door&) = delete;
  Door& operator=(const Door&) = delete;

  pid_t pid() const { return child_.pid(); }
  bool HasExited() const { return exit_.exited; }
  void SetAnswers(std::vector<Answer> answers) { answers_ = std::move(answers); }

  // Caller side.
  void Send(std::string_view bytes);
  // Writes what the line takes right now, without waiting; answers the bytes taken.
  std::size_t Offer(std::string_view bytes);
  void HangUp();       // closes the caller's end of the line
  void StopReading();  // the caller takes nothing more: the door's output backs up

  // Sysop side (Sysop::kTerminal): keys typed on the sysop's terminal.
  void Type(std::string_view bytes);
  // Nobody reads the sysop's terminal any more (a dead ssh session): its output backs up.
  void StopReadingTerminal() { readingTerminal_ = false; }
  int TerminalFd() const { return sysopMaster_; }
  // Our end of the caller's line (a pseudo-terminal master for Line::kPty).
  int CallerFd() const { return callerFd_; }
  // The door's ends of the line, open in this process too (Launch::keepDoorEnds).
  const std::vector<int>& DoorEnds() const { return doorEnds_; }
  // The modes of the sysop's and the caller's pseudo-terminals before the door started.
  const termios& TerminalModesAtStart() const { return sysopStart_; }
  const termios& CallerModesAtStart() const { return callerStart_; }

  // Moves bytes both ways, answering, until done() is true, the child ends or the time runs
  // out. Answers whether done() became true.
  bool PumpUntil(const std::function<bool()>& done, Ms timeout);
  bool WaitForCaller(std::string_view text, Ms timeout);
  // Waits for the end, pumping meanwhile; kills the child when the time runs out.
  Exit WaitExit(Ms timeout);

  const std::string& CallerOutput() const { return caller_; }
  const std::string& TerminalOutput() const { return terminal_; }
  std::string Stdout() const;  // Sysop::kFiles
  std::string Stderr() const;
  // When the caller's side first saw the line end (end of file, or a terminal hung up) after
  // the door had sent something; Clock::time_point{} while it has not.
  Clock::time_point LineEnded() const { return lineEnded_; }
  Clock::time_point Started() const { return started_; }
  Clock::time_point Ended() const { return ended_; }

 private:
  void PumpOnce(int waitMs);
  void Reap(bool block);

  harness::Child child_;
  Launch launch_;
  int callerFd_ = -1;  // our end of the caller's line (socket, pty master, or stdin pipe)
  int callerIn_ = -1;  // where the door's output to the caller arrives (same fd, or a pipe)
  int sysopMaster_ = -1;
  bool reading_ = true;
  bool readingTerminal_ = true;
  std::string caller_, terminal_;
  std::vector<Answer> answers_;
  std::vector<std::size_t> answered_;
  std::string outPath_, errPath_;
  std::vector<int> doorEnds_;
  termios sysopStart_{}, callerStart_{};
  Exit exit_;
  Clock::time_point started_, ended_;
  Clock::time_point lineEnded_{};
};

// Runs a door to its end with these answers; the result and everything it sent.
struct RunResult {
  Exit exit;
  long long elapsedMs = 0;
  std::string caller, terminal, out, err;
};
RunResult RunDoor(const Launch& launch, const std::vector<Answer>& answers, Ms timeout);

// The answers of a caller who takes every question with `yesNo` and every pause with a space.
std::vector<Answer> CallerAnswers(std::string yesNo = "Y");

using harness::DoorBinary;

// Why a door cannot be given an empty /proc here (no mount namespaces without root, or none
// allowed); empty when it can.
std::string EmptyProcUnavailable();

// Enters a mount namespace of its own and mounts an empty file system over /proc; false when
// it cannot. For a child process just before it runs its program.
bool EnterEmptyProc();

}  // namespace rel
