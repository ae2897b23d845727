#include "support/text.h"

#include "platform/cp437.h"

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A pipe code starts at i: a '|' with two more characters, the second a decimal digit.
bool PipeCodeAt(std::string_view text, std::size_t i) {
  return i + 2 < text.size() && text[i] == '|' && IsDigit(text[i + 2]);
}

}  // namespace

String LongToText(std::int32_t n) {
  char digits[12];
  std::size_t len = 0;
  // Works on the magnitude as unsigned, so the most negative number has one too.
  std::uint32_t magnitude =
      n < 0 ? 0u - static_cast<std::uint32_t>(n) : static_cast<std::uint32_t>(n);
  do {
    digits[len++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  String r;
  if (n < 0) r += '-';
  while (len > 0) r += digits[--len];
  return r;
}

namespace {

// Reads text as a whole number: leading blanks, a sign, decimal digits or "$" and hex digits,
// nothing after them, within 32 bits. False for anything else.
bool ReadWholeNumber(std::string_view text, std::int32_t& result) {
  result = 0;
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  std::uint32_t value = 0;
  if (i < text.size() && text[i] == '$') {
    ++i;
    if (i == text.size()) return false;
    int significant = 0;
    for (; i < text.size(); ++i) {
      int v = HexValue(text[i]);
      if (v < 0) return false;
      if (significant > 0 || v != 0) ++significant;
      if (significant > 8) return false;
      value = value << 4 | static_cast<std::uint32_t>(v);
    }
  } else {
    if (i == text.size()) return false;
    // The magnitude may reach 2147483648 only for a negative number.
    const std::uint32_t limit = negative ? 2147483648u : 2147483647u;
    for (; i < text.size(); ++i) {
      if (!IsDigit(text[i])) return false;
      std::uint32_t d = static_cast<std::uint32_t>(text[i] - '0');
      if (value > (limit - d) / 10) return false;
      value = value * 10 + d;
    }
  }
  if (negative) value = 0u - value;
  result = static_cast<std::int32_t>(value);
  return true;
}

}  // namespace

std::int32_t TextToLong(std::string_view text) {
  std::int32_t value = 0;
  ReadWholeNumber(text, value);
  return value;
}

bool IsWholeNumber(std::string_view text) {
  std::int32_t value = 0;
  return ReadWholeNumber(text, value);
}

String RepeatChar(char ch, std::uint8_t count) {
  String r;
  for (std::uint8_t i = 0; i < count; ++i) r += ch;
  return r;
}

Text<61> WithBackslash(std::string_view dir) {
  Text<61> result = dir;
  if (result.empty() || result.back() != '\\') result += '\\';
  return result;
}

String UpperText(std::string_view text) {
  String r = text;
  for (std::size_t i = 0; i < r.size(); ++i) r[i] = plat::AsciiUpper(r[i]);
  return r;
}

String TrimSpaces(std::string_view text) {
  std::size_t first = 0, last = text.size();
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  return text.substr(first, last - first);
}

String FirstWord(std::string_view text) {
  String trimmed = TrimSpaces(text);
  std::string_view t = trimmed.view();
  return t.substr(0, t.find(' '));
}

String StripPipeCodes(std::string_view text) {
  std::string s = String(text).str();
  for (std::size_t i = 0; i < s.size(); ++i) {
    while (PipeCodeAt(s, i)) s.erase(i, 3);
  }
  return String(s);
}

std::uint8_t PipeCodeLength(std::string_view text) {
  text = text.substr(0, String::kMax);
  unsigned total = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (PipeCodeAt(text, i)) total += 3;
  }
  // Overlapping codes can count past a byte; the count stops at the largest length a text has.
  return static_cast<std::uint8_t>(total > 255 ? 255 : total);
}

String FitToWidth(std::string_view text, std::uint8_t width) {
  String r = text;
  std::size_t visible = StripPipeCodes(r).size();
  if (visible > width) {
    r = r.view().substr(0, PipeCodeLength(r) + static_cast<std::size_t>(width));
    visible = StripPipeCodes(r).size();
  }
  // Padding stops where the text is full, so an over-long request still ends.
  while (visible < width && r.size() < String::kMax) {
    r += ' ';
    ++visible;
  }
  return r;
}
