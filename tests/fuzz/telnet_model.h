// Models of a caller's telnet stream, written from the line's rules, for the fuzz targets of the
// telnet filter and of the driver's input path: the whole stream read at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TelnetModel {
  std::string data;
  int requests = 0;  // WILL, WONT, DO and DONT received whole
  std::uint16_t width = 0, height = 0;
  std::string terminalType;
};

// Data bytes with the CR rule, commands skipped, subnegotiations up to IAC SE (or up to an IAC
// that starts a command instead), and the last good reports.
TelnetModel ModelTelnet(std::string_view s);

// UTF-8 by the table of well-formed sequences: a sequence cut short is dropped up to the byte
// that cut it, which starts afresh; characters map to the CP437 bytes 80h-FFh that show them.
std::string ModelUtf8(std::string_view s);

// Aborts unless the line's answers are whole commands and requests for the terminal type,
// agree only to what the line does, and number at most one a request.
void CheckReplies(std::string_view r, int requests);
