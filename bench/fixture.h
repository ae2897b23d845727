// What the measurements feed the door: ANSI art (the ansilove package's examples when they are
// installed, generated colour-heavy art otherwise), plain text, and node directories with
// everything a screening reads.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kb {

struct ArtSource {
  std::vector<std::string> pieces;  // each piece cleaned, see CleanArt
  std::string origin;               // where the art came from, for the report
};

// Every *.ans under dir; generated art when there is none.
ArtSource LoadArt(const std::string& dir);
// Art bytes as a screen file carries them to the caller unchanged: nothing from Ctrl-Z on
// (the SAUCE record), no NUL, and "|" written as "!" so that no pipe code is applied.
std::string CleanArt(std::string_view raw);
// Colour-heavy ANSI art of the given size: short runs of block characters, each with its own
// colour sequence, in rows of 80 columns.
std::string GeneratedArt(std::size_t size, std::uint32_t seed);
// The share of bytes that belong to escape sequences.
double EscapeShare(std::string_view art);
// The art repeated to the given size, between two marks (which count in the size).
std::string ScreenOfSize(const ArtSource& art, std::size_t size, std::string_view begin,
                         std::string_view end);
// Plain text in rows of 79 characters and CR LF.
std::string PlainText(std::size_t size);

// The files of a node directory with a caller whose captured number (222-555-1234 once
// formatted) differs from his stored voice number, so the door asks about it.
struct NodeFiles {
  std::string cidNotOk;     // CIDNOTOK.ANS
  bool withCapture = true;  // false: no capture file
};
void WriteNode(const std::string& dir, const NodeFiles& files);

std::string MakeTempDir(const std::string& stem);
void RemoveTree(const std::string& dir);

}  // namespace kb
