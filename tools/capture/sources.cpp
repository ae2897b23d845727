/*
 * Bytes from a modem or a network server become calls here, and RecordCall writes their captures.
 * Both loops wait for bytes, hand them to a reader that keeps its state between reads, record the
 * calls found and log the lines refused as cut. When the input or the connection is lost,
 * RemoveCaptures clears what was written, so that an old number is not taken for a new caller's.
 * The modem loop then returns; the network loop connects again.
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

// A line refused as cut: said on standard error and in the log, with what was kept of it.
void NoteCutLine(const Recorder& r, const std::string& where, const InputLine& line) {
  const std::string text = where + ": a line " + CutReason(line) + " is no number, not taken: \"" +
                           Printable(line.text, 80) + "\"";
  Complain(r.source + " " + text);
  Note(r, text);
}

bool StartsWithCid(const std::string& text) {
  return text.compare(0, 4, "CID:") == 0;
}

}  // namespace

int RunModemLines(const Recorder& r, const std::string& line) {
  ModemReader modem;
  std::vector<CallerIdCall> calls;
  char buf[4096];
  for (;;) {
    // The wait is worked out from the reader's state on each turn, so that ModemTick runs even
    // when the modem sends nothing more.
    const long n =
        plat::ReadWithin(kStdin, buf, sizeof buf, ModemWaitMs(modem, plat::MonotonicMs()));
    const std::uint64_t now = plat::MonotonicMs();
    calls.clear();
    if (n > 0) {
      ModemFeed(modem, std::string_view(buf, static_cast<std::size_t>(n)), now, calls);
    } else if (n == plat::kStreamTimeout) {
      ModemTick(modem, now, calls);
    } else {
      // End and error both come here, so that a call still pending in the reader can be recorded
      // before the loop returns below.
      ModemEnd(modem, calls);
    }
    for (const InputLine& cut : modem.cutLines) NoteCutLine(r, Printable(line), cut);
    modem.cutLines.clear();
    for (CallerIdCall& call : calls) {
      call.line = line;
      RecordCall(r, call);
    }
    // Without its input the program hears of no further call: the line's capture, which
    // belongs to a call that has been, goes.
    if (n == plat::kStreamEnd) {
      RemoveCaptures(r, line, "the modem's input ended, no more calls are heard of");
      return 0;
    }
    if (n == plat::kStreamError) {
      Complain("reading standard input failed");
      RemoveCaptures(r, line, "reading the modem's input failed, no more calls are heard of");
      return 1;
    }
  }
}

void RunNcidClient(const Recorder& r, const std::string& host, const std::string& port) {
  // For messages only. A host with a colon is an IPv6 address and gets brackets: ::1 and 3333 read
  // [::1]:3333.
  const std::string server =
      Printable(host.find(':') == std::string::npos ? host : "[" + host + "]") + ":" +
      Printable(port);
  unsigned retryMs = kFirstRetryMs;
  char buf[4096];
  // While no server is heard, no capture is left standing: calls come and go unheard.
  bool removed = false;
  // The flag drops back at the next connection, so an outage with many failed retries removes and
  // logs once, not at each retry.
  const auto removeOnce = [&](const std::string& why) {
    if (!removed) RemoveCaptures(r, "", why);
    removed = true;
  };
  for (;;) {
    std::string error;
    const int fd = plat::TcpConnect(host, port, kConnectTimeoutMs, error);
    if (fd < 0) {
      const std::string text = "cannot connect to " + server + " (" + Printable(error, 200) +
                               "); trying again in " + std::to_string(retryMs / 1000) + " s";
      Complain(text);
      Note(r, text);
      removeOnce("no connection to " + server + ", calls are not heard of");
    } else {
      removed = false;
      Note(r, "connected to " + server);
      const std::uint64_t connectedAt = plat::MonotonicMs();
      LineReader reader;
      std::vector<InputLine> lines;
      long n;
      while ((n = plat::ReadWithin(fd, buf, sizeof buf, -1)) != plat::kStreamEnd &&
             n != plat::kStreamError) {
        // A negative result here carries no bytes; the cast to size_t below would turn it into a
        // huge length.
        if (n < 0) continue;
        lines.clear();
        FeedLines(reader, std::string_view(buf, static_cast<std::size_t>(n)), lines);
        for (const InputLine& line : lines) {
          if (line.overlong) {
            NoteCutLine(r, server, line);
            // A call whose line cannot be read: which line it rang is not known either.
            if (StartsWithCid(line.text))
              RemoveCaptures(r, "", "a CID line was cut, its call cannot be vouched for");
            continue;
          }
          const NcidLine ncid = ReadNcidLine(line.text);
          if (ncid.kind == NcidLineKind::kCall) RecordCall(r, ncid.call);
        }
      }
      // What is left without a line end is logged but not read as a call, even if it starts with
      // CID:. The removal below covers it, as it takes every mapped line's capture.
      lines.clear();
      EndLines(reader, lines);
      for (const InputLine& line : lines) NoteCutLine(r, server, line);
      plat::CloseStream(fd);
      // This comes before the text, which names the wait. A server that drops each connection
      // after 5 s still meets growing waits; one that held for 30 s is tried again after 1 s.
      if (plat::MonotonicMs() - connectedAt >= kSteadyConnectionMs) retryMs = kFirstRetryMs;
      const std::string text = "lost the connection to " + server + "; trying again in " +
                               std::to_string(retryMs / 1000) + " s";
      Complain(text);
      Note(r, text);
      removeOnce("lost the connection to " + server + ", calls are not heard of");
    }
    plat::Delay(retryMs);
    // The waits run 1, 2, 4, 8, 16 and 32 s, then stay at 60, since 64 would pass the limit.
    retryMs = retryMs * 2 > kLongestRetryMs ? kLongestRetryMs : retryMs * 2;
  }
}

}  // namespace capture
