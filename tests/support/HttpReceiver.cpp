/*
 * Implements the loopback HTTP receiver: the constructor binds a listening socket on a
 * kernel-chosen port and starts Run on a thread of its own, which polls the listening socket and
 * an eventfd and serves one connection at a time through Serve and ReadRequest until the
 * destructor writes to the eventfd. Recorded requests, the answer and the silent flag are shared
 * with callers under FLock, and FArrived wakes WaitForRequests after each connection. Silent
 * connections stay open in a list that is closed only after the thread has joined.
 */
#include "support/HttpReceiver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace testsupport {
namespace {

// Binding to port 0 lets the kernel pick a free port, which is read back through getsockname into
// `port`; the socket listens only when `listening` is set.
int LoopbackSocket(std::uint16_t& port, bool listening) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || (listening && ::listen(fd, 16) != 0)) {
    ::close(fd);
    throw std::runtime_error("bind/listen failed");
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port = ntohs(addr.sin_port);
  return fd;
}

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Status";
  }
}

}  // namespace

std::uint16_t UnusedLoopbackPort() {
  std::uint16_t port = 0;
  ::close(LoopbackSocket(port, false));
  return port;
}

THttpReceiver::THttpReceiver() {
  FListen = LoopbackSocket(FPort, true);
  FWake = ::eventfd(0, EFD_CLOEXEC);
  FThread = std::thread([this] { Run(); });
}

THttpReceiver::~THttpReceiver() {
  std::uint64_t one = 1;
  // A readable eventfd ends both Run's poll and a poll blocked inside ReadRequest, so the join
  // below returns.
  [[maybe_unused]] auto n = ::write(FWake, &one, sizeof one);
  FThread.join();
  // Closed only after the join, because the serving thread appends to this list without taking the
  // lock.
  for (int fd : FSilentConnections) ::close(fd);
  ::close(FListen);
  ::close(FWake);
}

std::string THttpReceiver::Url(const std::string& path) const {
  return "http://127.0.0.1:" + std::to_string(FPort) + "/" + path;
}

void THttpReceiver::SetAnswer(int status, std::string body) {
  std::lock_guard g(FLock);
  FStatus = status;
  FBody = std::move(body);
}

void THttpReceiver::SetSilent(bool silent) {
  std::lock_guard g(FLock);
  FSilent = silent;
}

std::vector<THttpRequest> THttpReceiver::Requests() {
  std::lock_guard g(FLock);
  return FRequests;
}

bool THttpReceiver::WaitForRequests(std::size_t count, std::chrono::milliseconds bound) {
  std::unique_lock g(FLock);
  // False when `bound` passes first; the predicate is checked under FLock, which Serve holds while
  // appending.
  return FArrived.wait_for(g, bound, [&] { return FRequests.size() >= count; });
}

void THttpReceiver::Run() {
  for (;;) {
    pollfd fds[2] = {{FListen, POLLIN, 0}, {FWake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) continue;
    // Checked before the listening socket, so a pending connection is not served once shutdown is
    // asked for.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int connection = ::accept4(FListen, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection >= 0) Serve(connection);
  }
}

bool THttpReceiver::ReadRequest(int connection, THttpRequest& request) {
  std::string data;
  std::size_t headerEnd = std::string::npos;
  std::size_t contentLength = 0;
  for (;;) {
    // Complete once the blank line and Content-Length body bytes are in: headerEnd 60 and length
    // 10 need 60 + 4 + 10 = 74 bytes.
    if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + contentLength) break;
    pollfd fds[2] = {{connection, POLLIN, 0}, {FWake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) return false;
    if (fds[1].revents) return false;
    char buf[4096];
    ssize_t n = ::read(connection, buf, sizeof buf);
    if (n <= 0) return false;
    data.append(buf, static_cast<std::size_t>(n));
    if (headerEnd == std::string::npos) {
      headerEnd = data.find("\r\n\r\n");
      if (headerEnd == std::string::npos) continue;
      std::size_t lineEnd = data.find("\r\n");
      std::string first = data.substr(0, lineEnd);
      // "GET /a?x=1 HTTP/1.1" gives method "GET", target "/a?x=1", path "/a" and query "x=1".
      std::size_t sp1 = first.find(' '), sp2 = first.rfind(' ');
      request.Method = first.substr(0, sp1);
      request.Target = first.substr(sp1 + 1, sp2 - sp1 - 1);
      std::size_t q = request.Target.find('?');
      request.Path = request.Target.substr(0, q);
      request.Query = q == std::string::npos ? "" : request.Target.substr(q + 1);
      std::size_t pos = lineEnd + 2;
      while (pos < headerEnd) {
        std::size_t end = data.find("\r\n", pos);
        std::string line = data.substr(pos, end - pos);
        std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
          std::string value = line.substr(colon + 1);
          while (!value.empty() && value.front() == ' ') value.erase(0, 1);
          // A repeated header name keeps its last value.
          request.Headers[Lower(line.substr(0, colon))] = value;
        }
        pos = end + 2;
      }
      auto it = request.Headers.find("content-length");
      if (it != request.Headers.end()) contentLength = std::stoul(it->second);
    }
  }
  // Bytes past the declared length are dropped.
  request.Body = data.substr(headerEnd + 4, contentLength);
  return true;
}

void THttpReceiver::Serve(int connection) {
  THttpRequest request;
  bool complete = ReadRequest(connection, request);
  int status;
  std::string body;
  bool silent;
  {
    std::lock_guard g(FLock);
    // Only complete requests are recorded, but waiters are woken either way; the answer settings
    // are copied under the lock so a concurrent SetAnswer cannot mix two answers.
    if (complete) FRequests.push_back(request);
    status = FStatus;
    body = FBody;
    silent = FSilent;
  }
  FArrived.notify_all();
  if (complete && silent) {
    // Kept open and unanswered until the destructor closes it.
    FSilentConnections.push_back(connection);
    return;
  }
  if (complete) {
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
                         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
                         "\r\nConnection: close\r\n\r\n" + body;
    std::size_t sent = 0;
    while (sent < answer.size()) {
      // MSG_NOSIGNAL turns a peer that hung up into an error instead of SIGPIPE; sending stops at
      // the first failure.
      ssize_t n = ::send(connection, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<std::size_t>(n);
    }
  }
  ::close(connection);
}

}  // namespace testsupport
