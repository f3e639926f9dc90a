// A small HTTP receiver for tests: listens on 127.0.0.1 on a port of its own choosing, records
// every request and answers each with the status and body set last, or, when told to keep
// silent, reads the request and never answers (the connection stays open until the receiver
// ends). One request per connection.
//
// Thread-safety: the receiver runs on a thread of its own; every public operation may be called
// from any thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testsupport {

struct THttpRequest {
  std::string Method;
  std::string Target;  // path and query as sent
  std::string Path;
  std::string Query;
  std::map<std::string, std::string> Headers;  // names in lower case
  std::string Body;
};

class THttpReceiver {
public:
  THttpReceiver();
  ~THttpReceiver();
  THttpReceiver(const THttpReceiver&) = delete;
  THttpReceiver& operator=(const THttpReceiver&) = delete;

  std::uint16_t Port() const { return FPort; }
  // "http://127.0.0.1:<port>/" followed by `path`.
  std::string Url(const std::string& path = "") const;

  void SetAnswer(int status, std::string body);
  void SetSilent(bool silent);

  std::vector<THttpRequest> Requests();
  // Waits until `count` requests have arrived, at most `bound` (a safety net; normally the wait
  // ends as soon as they are there).
  bool WaitForRequests(std::size_t count, std::chrono::milliseconds bound = std::chrono::seconds(10));

private:
  void Run();
  void Serve(int connection);
  bool ReadRequest(int connection, THttpRequest& request);

  int FListen = -1;
  int FWake = -1;  // eventfd that ends the loop
  std::uint16_t FPort = 0;
  std::thread FThread;
  std::mutex FLock;
  std::condition_variable FArrived;
  std::vector<THttpRequest> FRequests;
  std::vector<int> FSilentConnections;
  int FStatus = 200;
  std::string FBody = "{}";
  bool FSilent = false;
};

// A loopback port on which nothing listens: connecting to it is refused at once.
std::uint16_t UnusedLoopbackPort();

}  // namespace testsupport
