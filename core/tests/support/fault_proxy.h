#pragma once
// A small HTTP proxy for tests that sits in front of an S3 server and
// injects faults into chosen requests: error answers, a request that never
// gets an answer, a connection dropped in the middle of the body. It also
// records every request it sees, and can hold every request back for a
// while, as a distant server would. One request per connection (it answers
// with "Connection: close").

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvo::test {

class FaultProxy {
 public:
  enum class Fault {
    None,
    Status500,
    SlowDown503,
    Hang,
    DropMidBody,
    // The request reaches the server, which carries it out; its answer is
    // lost with the connection (a write that happened but looks failed).
    DropAnswer,
    Status403,
    Status404,
    NoSuchUpload404,
    // 200 answers whose body reports a failure, as S3 does for late
    // failures of long requests and for keys a multi-delete refused.
    InternalErrorIn200,
    DeleteRefusedIn200,
    // Recorded, then kept waiting at the proxy until release_held(); then
    // forwarded as usual. Lets a test act while a request is under way.
    Held,
    // Passed on; the answer loses its ETag and Last-Modified headers, as
    // from a storage that keeps neither.
    NoETagNoDate,
    // The answer given with push_reply.
    Reply,
  };

  struct Seen {
    std::string method;
    std::string target;                         // path and query as sent
    std::map<std::string, std::string> headers;  // names in lower case
  };

  // `upstream` is "127.0.0.1:<port>".
  explicit FaultProxy(std::string upstream);
  ~FaultProxy();
  FaultProxy(const FaultProxy&) = delete;
  FaultProxy& operator=(const FaultProxy&) = delete;

  std::string endpoint() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::string localhost_endpoint() const { return "http://localhost:" + std::to_string(port_); }
  // The next `times` requests (whose method is `method`, or any when empty)
  // get `fault`; faults are used in the order pushed.
  void push(Fault fault, int times = 1, std::string method = {});
  // The next `times` requests of `method` get this answer instead of the
  // server's.
  void push_reply(int status, std::string reason, std::string body, int times = 1, std::string method = {});
  // Copies that name the source's ETag (x-amz-copy-source-if-match) are
  // checked against the source's ETag at the server and answered 412 when
  // it differs; the server itself ignores that condition.
  void check_copy_source(bool on) { check_copy_source_ = on; }
  // As RGW 16 does: a write (PUT, POST, DELETE) whose If-Match carries the
  // ETag in quotes is answered 412 with an error body without <Message>;
  // the bare hex is passed on (the server takes either form).
  void refuse_quoted_if_match(bool on) { refuse_quoted_if_match_ = on; }
  // Every request from now on waits this long before it is passed on.
  void set_delay(std::chrono::milliseconds delay) { delay_ms_ = delay.count(); }
  std::vector<Seen> seen();
  // Requests seen of `method` (any when empty).
  std::size_t count(const std::string& method = {});
  // Until `n` requests of `method` were seen (a Held one waits here then);
  // false when `timeout` ran out first.
  bool wait_seen(const std::string& method, std::size_t n = 1,
                 std::chrono::milliseconds timeout = std::chrono::seconds(120));
  void clear_seen();
  // Lets every held request through, and every later one at once.
  void release_held();

 private:
  void accept_loop();
  void serve(int fd);
  struct Planned {
    Fault fault = Fault::None;
    std::string method;
    std::string reply;  // the whole answer, for Fault::Reply
  };
  Planned next_fault(const std::string& method);
  bool copy_source_changed(const Seen& seen);
  std::size_t count_locked(const std::string& method) const;

  std::string upstream_;
  int listen_fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<std::int64_t> delay_ms_{0};
  std::mutex mu_;
  std::condition_variable held_cv_;
  std::condition_variable seen_cv_;
  bool held_open_ = false;  // under mu_
  std::deque<Planned> faults_;
  std::atomic<bool> check_copy_source_{false};
  std::atomic<bool> refuse_quoted_if_match_{false};
  std::vector<Seen> seen_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace orvo::test
