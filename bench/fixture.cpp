/*
 * Prepares the input for the benchmark: screens of art, plain text and a filled node directory.
 * LoadArt passes each art file it finds through CleanArt, or falls back to GeneratedArt, and
 * ScreenOfSize then joins the resulting pieces into one marked screen that WriteNode can store.
 * The text builders work in memory and keep no state between calls, so equal arguments give equal
 * bytes. Writing and removing directories is left to the harness functions of the same names.
 */
#include "bench/fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "harness/node.h"
#include "harness/record.h"

namespace kb {

namespace fs = std::filesystem;

namespace {

// A small deterministic generator, so that every run sends the same bytes.
struct Random {
  // Must not start at zero: shifts and XORs of zero give zero, so every later number would be zero
  // too.
  std::uint32_t state;
  std::uint32_t Next() {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
  }
  // Gives 0 to n - 1; n must not be zero.
  std::uint32_t Below(std::uint32_t n) { return Next() % n; }
};

}  // namespace

std::string CleanArt(std::string_view raw) {
  const std::size_t eof = raw.find('\x1A');
  // The Ctrl-Z itself goes too, so a file that starts with one comes out empty.
  if (eof != std::string_view::npos) raw = raw.substr(0, eof);
  std::string art;
  art.reserve(raw.size());
  for (char c : raw) {
    if (c == '\0') continue;
    art += c == '|' ? '!' : c;
  }
  return art;
}

std::string GeneratedArt(std::size_t size, std::uint32_t seed) {
  static const char kBlocks[] = "\xB0\xB1\xB2\xDB\xDC\xDF\xDD\xDE\xFE";
  // Seed 0 would stall the generator, so it gives the same art as seed 1.
  Random rnd{seed ? seed : 1u};
  std::string art;
  int column = 0;
  while (art.size() < size) {
    std::string sgr = "\x1B[";
    if (rnd.Below(3) == 0) sgr += rnd.Below(2) ? "0;1;" : "0;";
    sgr += std::to_string(30 + rnd.Below(8));
    if (rnd.Below(2)) sgr += ";" + std::to_string(40 + rnd.Below(8));
    art += sgr + "m";
    const int run = 1 + static_cast<int>(rnd.Below(4));
    // A run is cut short at column 80. The reset below means that no pass starts there, so each
    // colour sequence is followed by at least one block.
    for (int i = 0; i < run && column < 80; ++i, ++column) art += kBlocks[rnd.Below(9)];
    if (column == 80) {
      art += "\r\n";
      column = 0;
    }
  }
  // The last pass may overshoot; the cut falls at the exact size, even inside a sequence.
  art.resize(size);
  return art;
}

ArtSource LoadArt(const std::string& dir) {
  ArtSource source;
  std::error_code ec;
  std::vector<fs::path> files;
  // With an error code, a missing directory gives false instead of throwing, which leads to the
  // generated art.
  if (fs::is_directory(dir, ec)) {
    for (const auto& entry : fs::recursive_directory_iterator(dir, ec)) {
      if (!entry.is_regular_file()) continue;
      std::string ext = entry.path().extension().string();
      std::transform(ext.begin(), ext.end(), ext.begin(),
                     [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      if (ext == ".ans") files.push_back(entry.path());
    }
  }
  // Directory order is unspecified; sorting keeps the order of the pieces, and so the screens
  // built from them, the same from run to run.
  std::sort(files.begin(), files.end());
  for (const fs::path& file : files) {
    std::string art = CleanArt(harness::ReadFile(file.string()));
    // Empty pieces are left out because ScreenOfSize would never finish if all of them were empty.
    if (!art.empty()) source.pieces.push_back(std::move(art));
  }
  if (!source.pieces.empty()) {
    source.origin = "ansilove examples (" + std::to_string(source.pieces.size()) + " files)";
  } else {
    // There is now at least one piece, which ScreenOfSize needs for its modulo.
    source.pieces.push_back(GeneratedArt(8192, 1));
    source.pieces.push_back(GeneratedArt(6000, 2));
    source.origin = "generated colour-heavy art";
  }
  return source;
}

double EscapeShare(std::string_view art) {
  std::size_t inSequence = 0;
  int state = 0;  // 0 text, 1 after ESC, 2 inside ESC [
  for (char c : art) {
    if (state == 0) {
      if (c == '\x1B') {
        state = 1;
        ++inSequence;
      }
      continue;
    }
    // Counted before the state changes, so the final byte belongs to its sequence: ESC [ 1 m A
    // counts 4 of 5 bytes, 0.8.
    ++inSequence;
    if (state == 1) {
      state = c == '[' ? 2 : 0;
    } else if (!((c >= '0' && c <= '9') || c == ';')) {
      state = 0;
    }
  }
  return art.empty() ? 0.0 : static_cast<double>(inSequence) / static_cast<double>(art.size());
}

std::string ScreenOfSize(const ArtSource& art, std::size_t size, std::string_view begin,
                         std::string_view end) {
  if (size < begin.size() + end.size()) throw std::runtime_error("screen too small");
  std::string screen(begin);
  // The length to reach before the end mark, begin mark included: for size 100 with marks of 30
  // and 10 bytes it is 90, leaving 60 bytes of art.
  const std::size_t body = size - end.size();
  for (std::size_t i = 0; screen.size() < body; ++i) {
    const std::string& piece = art.pieces[i % art.pieces.size()];
    screen.append(piece, 0, std::min(piece.size(), body - screen.size()));
  }
  screen += end;
  return screen;
}

std::string PlainText(std::size_t size) {
  static const char kWords[] =
      "The quick brown fox jumps over the lazy dog while the sysop reads the callers log. ";
  std::string text;
  std::size_t w = 0;
  while (text.size() < size) {
    // The word position runs on across rows, so they start at different letters; the - 1 keeps the
    // terminating NUL out.
    for (int column = 0; column < 79; ++column) text += kWords[w++ % (sizeof kWords - 1)];
    text += "\r\n";
  }
  text.resize(size);
  return text;
}

void WriteNode(const std::string& dir, const NodeFiles& files) {
  harness::UserRecordValues caller;
  caller.name = "Bench Caller";
  caller.location = "Benchtown";
  caller.handle = "Benchie";
  caller.comment = "";
  caller.dataPhone = "222-555-9999";
  caller.voicePhone = "222-555-0000";
  caller.level = 100;
  caller.calls = 42;
  harness::NodeFiles node;
  node.config = {"3", ".",     "Bench Sysop",  "Bench BBS", "CALLERID.TXT", "", ".",
                 ".", "VOICE", "999-999-9999", "222",       "10",           "", ""};
  // Name, location, both phone numbers, level and call count repeat the values in the caller
  // record above; change them together.
  node.drop = {"COM1:",
               "38400",
               "Y",
               "1",
               "38400",
               "Y",
               "Y",
               "Y",
               "Y",
               "Bench Caller",
               "Benchtown",
               "222-555-0000",
               "222-555-9999",
               "SECRET",
               "100",
               "42",
               "01/01/80",
               "3600",
               "60"};
  if (files.withCapture) node.capture = "5551234";
  node.record = harness::BuildExitInfo(caller);
  node.vip = {"Some Important Person"};
  // Neither list holds this caller's name or captured number.
  node.badNumbers = {"999-999-9999"};
  node.badNames = {"Some Bad Person"};
  const std::string small = "\x1B[0;1;33mKORVANE\x1B[0m\r\n";
  for (const char* name : {"PRIVATE.ANS", "NOCID.ANS", "BADNUMB.ANS", "BADNAME.ANS"})
    node.screens.emplace_back(name, small);
  node.screens.emplace_back("CIDNOTOK.ANS", files.cidNotOk);
  harness::WriteNode(dir, node);
}

std::string MakeTempDir(const std::string& stem) {
  return harness::MakeTempDir((fs::temp_directory_path() / stem).string());
}

void RemoveTree(const std::string& dir) {
  harness::RemoveTree(dir);
}

}  // namespace kb
