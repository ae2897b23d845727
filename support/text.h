// Bounded CP437 texts and the door's text and number helpers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

// A byte string of at most N characters, like a Pascal String[N]: storing a longer text keeps
// its first N bytes. Bytes are CP437 and may be anything, NUL included.
template <std::size_t N>
struct Text {
  static_assert(N >= 1 && N <= 255, "texts hold 1 to 255 characters");
  static constexpr std::size_t kMax = N;

  std::uint8_t len = 0;
  char data[N] = {};

  constexpr Text() = default;
  Text(std::string_view s) { assign(s); }  // NOLINT: implicit on purpose, like Pascal
  Text(const char* s) { assign(s ? std::string_view(s) : std::string_view()); }  // NOLINT
  template <std::size_t M>
  Text(const Text<M>& other) {  // NOLINT
    assign(other.view());
  }

  void assign(std::string_view s) {
    len = static_cast<std::uint8_t>(s.size() < N ? s.size() : N);
    if (len) std::memcpy(data, s.data(), len);
  }
  Text& operator=(std::string_view s) {
    assign(s);
    return *this;
  }
  Text& operator=(const char* s) {
    assign(s ? std::string_view(s) : std::string_view());
    return *this;
  }
  template <std::size_t M>
  Text& operator=(const Text<M>& other) {
    assign(other.view());
    return *this;
  }

  std::string_view view() const { return std::string_view(data, len); }
  operator std::string_view() const { return view(); }  // NOLINT
  std::string str() const { return std::string(data, len); }
  std::size_t size() const { return len; }
  bool empty() const { return len == 0; }
  char operator[](std::size_t i) const { return data[i]; }
  char& operator[](std::size_t i) { return data[i]; }
  char back() const { return data[len - 1]; }

  // Appends what fits; the rest is cut.
  Text& operator+=(std::string_view s) {
    std::size_t room = N - len;
    std::size_t n = s.size() < room ? s.size() : room;
    if (n) std::memcpy(data + len, s.data(), n);
    len = static_cast<std::uint8_t>(len + n);
    return *this;
  }
  Text& operator+=(char c) { return *this += std::string_view(&c, 1); }

  friend bool operator==(const Text& a, const Text& b) { return a.view() == b.view(); }
  friend bool operator==(const Text& a, std::string_view b) { return a.view() == b; }
};

// The general text of the door: at most 255 characters.
using String = Text<255>;

// Joins texts into one String, cut at 255 characters.
inline String operator+(const String& a, std::string_view b) {
  String r = a;
  r += b;
  return r;
}

// --- number helpers -------------------------------------------------------------------------
String LongToText(std::int32_t n);
std::int32_t TextToLong(std::string_view text);
// True when text reads as a whole number, so that TextToLong's 0 for it is a real 0.
bool IsWholeNumber(std::string_view text);

// --- text helpers ---------------------------------------------------------------------------
String RepeatChar(char ch, std::uint8_t count);
String UpperText(std::string_view text);
String TrimSpaces(std::string_view text);
String FirstWord(std::string_view text);
String StripPipeCodes(std::string_view text);
std::uint8_t PipeCodeLength(std::string_view text);
String FitToWidth(std::string_view text, std::uint8_t width);
// A directory with its closing backslash, the way a DOS directory is joined with a file name;
// the field holds one more than a directory line's 60.
Text<61> WithBackslash(std::string_view dir);

// --- console-only helpers (need the local console) -----------------------------------------
String CenterText(std::string_view text);
void ConsoleWritePipe(std::string_view text);
void ErrorChime();
