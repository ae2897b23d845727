/*
 * Formats benchmark figures as text and writes them as CSV without quoting, so Field replaces the
 * characters that would split a column or a row.
 */
#include "bench/table.h"

#include <algorithm>
#include <fstream>

namespace kb {

namespace {

std::string Field(std::string text) {
  std::replace(text.begin(), text.end(), ',', ';');
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

}  // namespace

bool WriteRows(const std::string& path, const std::vector<Row>& rows) {
  std::ofstream out(path, std::ios::trunc);
  out << "figure,line,door,baseline,target,holds,note\n";
  for (const Row& r : rows) {
    // The holds column depends on the target first: without one it shows "-", whatever r.holds
    // says.
    out << Field(r.figure) << ',' << Field(r.line) << ',' << Field(r.door) << ','
        << Field(r.baseline) << ',' << Field(r.target) << ','
        << (r.target.empty() ? "-"
            : r.holds        ? "yes"
                             : "no")
        << ',' << Field(r.note) << '\n';
  }
  // A failed open leaves the stream in a failed state, so the writes do nothing and this gives
  // false.
  return static_cast<bool>(out);
}

std::string Fixed(double value, int decimals, const std::string& unit) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
  return unit.empty() ? std::string(buffer) : std::string(buffer) + " " + unit;
}

}  // namespace kb
