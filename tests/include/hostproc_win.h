// A program of the Linux host started by a test that runs under wine. wine
// starts a Unix program without pipes or a process handle, so the program's
// standard input and output travel over one loopback connection that the
// host's bash makes back to the test before it runs the program.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <string>
#include <vector>

namespace wintest {

// One argument of a Windows command line, quoted so that wine splits it
// back into the same text.
inline std::string QuoteArg(const std::string &a) {
  if (!a.empty() && a.find_first_of(" \t\"") == std::string::npos) return a;
  std::string q = "\"";
  size_t slashes = 0;
  for (char c : a) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    q.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    q += c;
  }
  q.append(slashes * 2, '\\');
  return q + "\"";
}

class HostProcess {
 public:
  // argv[0] is the host program's absolute path.
  explicit HostProcess(const std::vector<std::string> &argv) {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    SOCKET l = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (l == INVALID_SOCKET) return;
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (bind(l, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0 && listen(l, 1) == 0 &&
        getsockname(l, reinterpret_cast<sockaddr *>(&a), &len) == 0 &&
        Start(argv, ntohs(a.sin_port))) {
      fd_set r;
      FD_ZERO(&r);
      FD_SET(l, &r);
      timeval t{20, 0};
      if (select(0, &r, nullptr, nullptr, &t) == 1) s_ = accept(l, nullptr, nullptr);
    }
    closesocket(l);
  }
  HostProcess(const HostProcess &) = delete;
  HostProcess &operator=(const HostProcess &) = delete;
  ~HostProcess() { Stop(); }

  bool Ok() const { return s_ != INVALID_SOCKET; }
  void Send(const std::string &line) {
    std::string s = line + "\n";
    for (size_t done = 0; Ok() && done < s.size();) {
      int n = send(s_, s.data() + done, static_cast<int>(s.size() - done), 0);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  // The next line without its end; "" when nothing came within the bound.
  std::string Line(int boundMs = 20000) {
    for (;;) {
      size_t nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return line;
      }
      if (!Fill(boundMs)) return "";
    }
  }
  // Everything the program writes until it ends its output.
  std::string ReadAll(int boundMs = 20000) {
    while (Fill(boundMs)) {
    }
    std::string all;
    all.swap(buf_);
    return all;
  }
  // Ends the program's input.
  void CloseInput() {
    if (Ok()) shutdown(s_, SD_SEND);
  }
  void Stop() {
    if (Ok()) closesocket(s_);
    s_ = INVALID_SOCKET;
  }

 private:
  // bash connects back (its /dev/tcp) and the program takes its place.
  bool Start(const std::vector<std::string> &argv, int port) {
    if (argv.empty()) return false;
    std::string cmd =
        "Z:\\bin\\bash -c " +
        QuoteArg("exec 0<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " 1>&0 && exec \"$@\"") +
        " host";
    for (const std::string &a : argv) cmd += " " + QuoteArg(a);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // For a Unix program wine hands back no real handles (the record holds
    // whatever was on its stack): closing them could close one of ours.
    return CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                          &pi) != 0;
  }
  bool Fill(int boundMs) {
    if (!Ok()) return false;
    fd_set r;
    FD_ZERO(&r);
    FD_SET(s_, &r);
    timeval t{boundMs / 1000, (boundMs % 1000) * 1000};
    if (select(0, &r, nullptr, nullptr, &t) != 1) return false;
    char b[4096];
    int n = recv(s_, b, sizeof b, 0);
    if (n <= 0) return false;
    buf_.append(b, static_cast<size_t>(n));
    return true;
  }

  SOCKET s_ = INVALID_SOCKET;
  std::string buf_;
};

}  // namespace wintest
