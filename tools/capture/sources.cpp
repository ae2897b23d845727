/*
 * Turns incoming bytes into calls and hands each one to RecordCall, whose result is not looked at,
 * so a call that cannot be written does not end the loop. The modem loop waits with a deadline,
 * because passing time as well as bytes can complete a report, and it ends with its input. The
 * NCID loop waits without a deadline and reconnects for ever. Both keep the reader's state between
 * reads, so a line may arrive in pieces.
 */
#include "tools/capture/sources.h"

#include <vector>

#include "platform/stream.h"
#include "platform/time_source.h"
#include "platform/waits.h"
#include "tools/capture/line_reader.h"
#include "tools/capture/modem_lines.h"
#include "tools/capture/ncid_lines.h"

namespace capture {

namespace {

constexpr int kStdin = 0;
constexpr unsigned kConnectTimeoutMs = 10000;
constexpr unsigned kFirstRetryMs = 1000;
constexpr unsigned kLongestRetryMs = 60000;
// A connection that lasted this long was a good one: the next retry starts short again.
constexpr std::uint64_t kSteadyConnectionMs = 30000;

void Note(const Recorder& r, const std::string& text) {
  std::string error;
  if (!r.logName.empty() && !AppendLog(r.logName, r.source + " " + text, error)) Complain(error);
}

}  // namespace

int RunModemLines(const Recorder& r, const std::string& line) {
  ModemReader modem;
  std::vector<CallerIdCall> calls;
  char buf[4096];
  for (;;) {
    const long n =
        plat::ReadWithin(kStdin, buf, sizeof buf, ModemWaitMs(modem, plat::MonotonicMs()));
    // Taken after the read, so that the time spent waiting counts for the reader.
    const std::uint64_t now = plat::MonotonicMs();
    calls.clear();
    if (n > 0) {
      ModemFeed(modem, std::string_view(buf, static_cast<std::size_t>(n)), now, calls);
    } else if (n == plat::kStreamTimeout) {
      ModemTick(modem, now, calls);
    } else {
      // End and error both come here, so a report still pending is recorded before the returns
      // below.
      ModemEnd(modem, calls);
    }
    for (CallerIdCall& call : calls) {
      call.line = line;
      RecordCall(r, call);
    }
    if (n == plat::kStreamEnd) return 0;
    if (n == plat::kStreamError) {
      Complain("reading standard input failed");
      return 1;
    }
  }
}

void RunNcidClient(const Recorder& r, const std::string& host, const std::string& port) {
  const std::string server =
      Printable(host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
      Printable(port);
  unsigned retryMs = kFirstRetryMs;
  char buf[4096];
  for (;;) {
    std::string error;
    const int fd = plat::TcpConnect(host, port, kConnectTimeoutMs, error);
    if (fd < 0) {
      const std::string text = "cannot connect to " + server + " (" + Printable(error, 200) +
                               "); trying again in " + std::to_string(retryMs / 1000) + " s";
      Complain(text);
      Note(r, text);
    } else {
      Note(r, "connected to " + server);
      const std::uint64_t connectedAt = plat::MonotonicMs();
      // New for each connection: half a line from a lost one must not be joined to the next one's
      // first line.
      LineReader reader;
      std::vector<InputLine> lines;
      long n;
      while ((n = plat::ReadWithin(fd, buf, sizeof buf, -1)) != plat::kStreamEnd &&
             n != plat::kStreamError) {
        if (n < 0) continue;
        lines.clear();
        FeedLines(reader, std::string_view(buf, static_cast<std::size_t>(n)), lines);
        for (const InputLine& line : lines) {
          if (line.overlong) continue;
          const NcidLine ncid = ReadNcidLine(line.text);
          if (ncid.kind == NcidLineKind::kCall) RecordCall(r, ncid.call);
        }
      }
      plat::CloseStream(fd);
      // Reset before the message is built, so that it names the wait really used: after 45 s
      // connected it says 1 s.
      if (plat::MonotonicMs() - connectedAt >= kSteadyConnectionMs) retryMs = kFirstRetryMs;
      const std::string text = "lost the connection to " + server + "; trying again in " +
                               std::to_string(retryMs / 1000) + " s";
      Complain(text);
      Note(r, text);
    }
    plat::Delay(retryMs);
    // The waits run 1, 2, 4, 8, 16, 32 s; the next would be 64 and is cut to 60.
    retryMs = retryMs * 2 > kLongestRetryMs ? kLongestRetryMs : retryMs * 2;
  }
}

}  // namespace capture
