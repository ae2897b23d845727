// A Network Caller ID server of the test's own on the loopback, and the lines it sends.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <stdexcept>
#include <string>

#include "harness/fd.h"
#include "harness/lines.h"

namespace e2e {

// A Network Caller ID server of the test's own: one listening socket on the loopback.
class NcidServer {
 public:
  NcidServer() {
    listen_ = harness::Fd(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(listen_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        listen(listen_.get(), 4) != 0)
      throw std::runtime_error("cannot listen on the loopback");
    socklen_t len = sizeof a;
    getsockname(listen_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
  }
  int port() const { return port_; }

  // Waits for the client; false when none came within bound.
  bool Accept(std::chrono::milliseconds bound) {
    pollfd p{listen_.get(), POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(bound.count())) != 1) return false;
    client_ = harness::Fd(accept4(listen_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    return client_.valid();
  }
  bool Send(const std::string& bytes) { return harness::WriteAll(client_.get(), bytes); }
  void Drop() { client_.Reset(); }
  // The server is gone for good: connections are refused from now on.
  void Stop() {
    client_.Reset();
    listen_.Reset();
  }

 private:
  harness::Fd listen_, client_;
  int port_ = 0;
};

// A call line of the protocol: kind CID for a live call, CIDLOG for one replayed.
inline std::string Cid(const std::string& kind, const std::string& line, const std::string& number,
                       const std::string& date = "12212026", const std::string& time = "2346") {
  return kind + ": *DATE*" + date + "*TIME*" + time + "*LINE*" + line + "*NMBR*" + number +
         "*MESG*NONE*NAME*CALLER " + line + "*\r\n";
}

}  // namespace e2e
