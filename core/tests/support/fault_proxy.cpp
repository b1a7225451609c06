/*
 * Listens on a loopback port and serves each connection on its own thread: read one request, take
 * the first planned fault that fits its method, record the request, then answer in the server's
 * place or forward it and relay what comes back, whole or damaged. Tests plan faults and read the
 * record from their own threads while requests run, so faults_, seen_, threads_ and held_open_ are
 * shared under mu_, and the plain switches are atomics. A fault must be pushed before the request
 * it is meant for arrives. The destructor ends every wait through stop_ and joins all threads.
 */
#include "support/fault_proxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <stdexcept>

namespace orvo::test {

namespace {

// send() may take only part of the data, so this loops until all is handed over. MSG_NOSIGNAL
// makes a closed peer a false return instead of a SIGPIPE that would end the test program.
bool send_all(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Reads until `pred(buffer)` or the peer closes; polls `stop` every 50 ms.
template <class Pred>
bool read_until(int fd, std::string& buf, const std::atomic<bool>& stop, Pred pred) {
  char tmp[65536];
  // The predicate is tried before the first read, since an earlier call may already have left
  // enough in `buf`. Callers that want everything up to EOF pass one that is always false and
  // ignore the false result.
  while (!pred(buf)) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, 50);
    if (stop) return false;
    if (r <= 0) continue;
    const ssize_t n = ::recv(fd, tmp, sizeof tmp, 0);
    if (n <= 0) return false;
    buf.append(tmp, static_cast<size_t>(n));
  }
  return true;
}

std::string lower(std::string s) {
  // tolower() is undefined for negative values, which a plain char above 127 can have, hence the
  // cast.
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string answer(int status, const char* reason, const std::string& body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

std::string canned(int status, const char* reason, const char* code) {
  const std::string body = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>") + code +
                           "</Code><Message>injected by the test proxy</Message></Error>";
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/xml\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\n\r\n" + body;
}

}  // namespace

FaultProxy::FaultProxy(std::string upstream) : upstream_(std::move(upstream)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Listening starts before the constructor returns, so a client may connect at once; its
  // connection waits in the backlog until the acceptor thread gets to it.
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listen_fd_, 64) != 0) {
    throw std::runtime_error("fault proxy cannot listen");
  }
  // The socket was bound with port 0, which lets the system choose; the chosen port is read back
  // here for endpoint().
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

FaultProxy::~FaultProxy() {
  {
    // Set under the mutex although it is atomic: otherwise a held request could test its
    // condition, miss the notify and then sleep for good.
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  held_cv_.notify_all();
  // The acceptor goes first, as it is the one that adds to threads_; after this join the list can
  // no longer grow.
  acceptor_.join();
  ::close(listen_fd_);
  // The threads are moved out and joined without the lock, because a request still being served
  // may need mu_ to finish.
  std::vector<std::thread> ts;
  {
    std::lock_guard lock(mu_);
    ts.swap(threads_);
  }
  for (auto& t : ts) t.join();
}

void FaultProxy::push(Fault fault, int times, std::string method) {
  std::lock_guard lock(mu_);
  // One entry serves one request: push(Fault::Status500, 2, "PUT") adds two, so the first two PUTs
  // fail and the third is forwarded.
  for (int i = 0; i < times; ++i) faults_.push_back(Planned{fault, method, {}});
}

void FaultProxy::push_reply(int status, std::string reason, std::string body, int times, std::string method) {
  std::lock_guard lock(mu_);
  const std::string whole = answer(status, reason.c_str(), body);
  for (int i = 0; i < times; ++i) faults_.push_back(Planned{Fault::Reply, method, whole});
}

std::vector<FaultProxy::Seen> FaultProxy::seen() {
  std::lock_guard lock(mu_);
  return seen_;
}

std::size_t FaultProxy::count_locked(const std::string& method) const {
  std::size_t n = 0;
  for (const auto& s : seen_) n += method.empty() || s.method == method;
  return n;
}

std::size_t FaultProxy::count(const std::string& method) {
  std::lock_guard lock(mu_);
  return count_locked(method);
}

bool FaultProxy::wait_seen(const std::string& method, std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock lock(mu_);
  // Counts the whole record since the last clear_seen(), not just what comes after the call: with
  // two PUTs already recorded, waiting for n = 2 returns at once.
  return seen_cv_.wait_for(lock, timeout, [&] { return count_locked(method) >= n; });
}

void FaultProxy::clear_seen() {
  std::lock_guard lock(mu_);
  seen_.clear();
}

void FaultProxy::release_held() {
  {
    std::lock_guard lock(mu_);
    held_open_ = true;
  }
  held_cv_.notify_all();
}

FaultProxy::Planned FaultProxy::next_fault(const std::string& method) {
  std::lock_guard lock(mu_);
  // Entries for other methods are passed over and stay queued. With a Status500 for PUT followed
  // by a Hang for any method, a GET takes the Hang and the next PUT still gets the 500.
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (it->method.empty() || it->method == method) {
      Planned f = std::move(*it);
      faults_.erase(it);
      return f;
    }
  }
  // A default entry has Fault::None, so the request is simply forwarded.
  return {};
}

namespace {

// Returns a connected socket the caller must close, or -1. The host part must be a numeric IPv4
// address, since inet_pton() looks up no names.
int connect_to(const std::string& upstream) {
  const int up = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  const auto colon = upstream.rfind(':');
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(upstream.substr(colon + 1))));
  ::inet_pton(AF_INET, upstream.substr(0, colon).c_str(), &addr.sin_addr);
  if (::connect(up, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(up);
    return -1;
  }
  return up;
}

}  // namespace

// Asks the server for the source's current ETag with a HEAD and compares it, quotes included, with
// the one the copy names. A request lacking either header is not a conditional copy and gives
// false; failing to learn the ETag counts as changed.
bool FaultProxy::copy_source_changed(const Seen& seen) {
  const auto cond = seen.headers.find("x-amz-copy-source-if-match");
  const auto src = seen.headers.find("x-amz-copy-source");
  if (cond == seen.headers.end() || src == seen.headers.end()) return false;
  const int up = connect_to(upstream_);
  if (up < 0) return true;
  std::string path = src->second;
  if (!path.starts_with("/")) path = "/" + path;
  const std::string req = "HEAD " + path + " HTTP/1.1\r\nHost: " + upstream_ + "\r\nConnection: close\r\n\r\n";
  std::string resp;
  if (send_all(up, req)) read_until(up, resp, stop_, [](const std::string&) { return false; });
  ::close(up);
  // lower() keeps the length, so a position found in the lowered text also holds in `resp`, from
  // which the value is taken in its own case.
  const auto at = lower(resp).find("\r\netag:");
  if (at == std::string::npos) return true;
  auto start = at + 8;
  while (start < resp.size() && resp[start] == ' ') ++start;
  const std::string etag = resp.substr(start, resp.find("\r\n", start) - start);
  return etag != cond->second;
}

void FaultProxy::accept_loop() {
  while (!stop_) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The short poll lets the loop notice stop_ within about 50 ms even when nobody connects.
    if (::poll(&p, 1, 50) <= 0) continue;
    const int fd = ::accept(listen_fd_, nullptr, nullptr);
    if (fd < 0) continue;
    // The lock guards threads_ against the destructor. The new thread owns `fd` and closes it
    // after serve(), whichever way that returns; finished threads stay listed until the destructor
    // joins them.
    std::lock_guard lock(mu_);
    threads_.emplace_back([this, fd] {
      serve(fd);
      ::close(fd);
    });
  }
}

void FaultProxy::serve(int fd) {
  std::string buf;
  if (!read_until(fd, buf, stop_, [](const std::string& b) { return b.find("\r\n\r\n") != std::string::npos; })) {
    return;
  }
  const auto head_end = buf.find("\r\n\r\n");
  Seen seen;
  // The head as it goes to the server: same lines, but with the client's Connection header
  // replaced by "close", so that the server's EOF marks the end of its answer.
  std::string rewritten;
  std::size_t content_length = 0;
  {
    const std::string head = buf.substr(0, head_end);
    std::size_t pos = head.find("\r\n");
    const std::string request_line = head.substr(0, pos);
    const auto sp1 = request_line.find(' ');
    const auto sp2 = request_line.rfind(' ');
    seen.method = request_line.substr(0, sp1);
    seen.target = request_line.substr(sp1 + 1, sp2 - sp1 - 1);
    rewritten = request_line + "\r\n";
    while (pos != std::string::npos && pos < head.size()) {
      // `pos` is at the line break before the header to read. For "GET /b HTTP/1.1\r\nHost: x" it
      // is 15, the line starts at 17, and with no further break `next` is npos, which ends the
      // loop after this header.
      const auto next = head.find("\r\n", pos + 2);
      const std::string line = head.substr(pos + 2, next == std::string::npos ? std::string::npos : next - pos - 2);
      pos = next;
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = lower(line.substr(0, colon));
      std::string value = line.substr(colon + 1);
      while (!value.empty() && value.front() == ' ') value.erase(0, 1);
      if (name == "content-length") content_length = std::stoull(value);
      seen.headers[name] = value;
      if (name == "connection") continue;
      rewritten += line + "\r\n";
    }
    rewritten += "Connection: close\r\n\r\n";
  }
  // The body may have come partly or wholly with the head, so the wait is for a total size: a head
  // of 100 bytes, its 4-byte end and a body of 10 make 114.
  const std::size_t total = head_end + 4 + content_length;
  if (!read_until(fd, buf, stop_, [total](const std::string& b) { return b.size() >= total; })) return;
  rewritten += buf.substr(head_end + 4, content_length);
  // Taken before the request is recorded, so a fault pushed after wait_seen() returns cannot hit
  // the request that was waited for.
  const Planned planned = next_fault(seen.method);
  const Fault fault = planned.fault;
  {
    std::lock_guard lock(mu_);
    seen_.push_back(seen);
  }
  seen_cv_.notify_all();
  if (const auto delay = delay_ms_.load(); delay > 0) std::this_thread::sleep_for(std::chrono::milliseconds(delay));
  // Comes before the planned fault is acted on, so a stale copy gets 412 even then, and the fault,
  // already taken from the queue, is used up.
  if (check_copy_source_ && copy_source_changed(seen)) {
    send_all(fd, canned(412, "Precondition Failed", "PreconditionFailed"));
    return;
  }
  switch (fault) {
    case Fault::Reply:
      send_all(fd, planned.reply);
      return;
    case Fault::Status500:
      send_all(fd, canned(500, "Internal Server Error", "InternalError"));
      return;
    case Fault::SlowDown503:
      send_all(fd, canned(503, "Slow Down", "SlowDown"));
      return;
    case Fault::Status403:
      send_all(fd, canned(403, "Forbidden", "AccessDenied"));
      return;
    case Fault::Status404:
      send_all(fd, canned(404, "Not Found", "NoSuchKey"));
      return;
    case Fault::NoSuchUpload404:
      send_all(fd, canned(404, "Not Found", "NoSuchUpload"));
      return;
    case Fault::InternalErrorIn200:
      send_all(fd, answer(200, "OK",
                          "<?xml version=\"1.0\"?>\n\n<Error><Code>InternalError</Code>"
                          "<Message>injected by the test proxy</Message></Error>"));
      return;
    case Fault::DeleteRefusedIn200:
      send_all(fd, answer(200, "OK",
                          "<?xml version=\"1.0\"?><DeleteResult><Deleted><Key>first</Key></Deleted>"
                          "<Error><Key>refused/key</Key><Code>AccessDenied</Code><Message>Access Denied</Message>"
                          "</Error></DeleteResult>"));
      return;
    case Fault::Hang: {
      std::string ignored;
      // Reads and discards until the client gives up or the proxy stops; no answer is ever sent.
      read_until(fd, ignored, stop_, [](const std::string&) { return false; });
      return;
    }
    case Fault::Held: {
      std::unique_lock lock(mu_);
      // Waiting releases mu_, so other requests are still recorded and served meanwhile. A request
      // still held at teardown is dropped without reaching the server.
      held_cv_.wait(lock, [this] { return held_open_ || stop_; });
      if (stop_) return;
      break;
    }
    // These faults damage only the answer, so the request goes on to the server first.
    case Fault::None:
    case Fault::DropMidBody:
    case Fault::DropAnswer:
    case Fault::NoETagNoDate:
      break;
  }
  if (refuse_quoted_if_match_ && seen.method != "GET" && seen.method != "HEAD") {
    const auto cond = seen.headers.find("if-match");
    if (cond != seen.headers.end() && cond->second.starts_with('"')) {
      send_all(fd, answer(412, "Precondition Failed",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>PreconditionFailed</Code>"
                          "<RequestId>tx0000000000000000000-test</RequestId><HostId>test</HostId></Error>"));
      return;
    }
  }
  const int up = connect_to(upstream_);
  // Returning without an answer closes the connection, so the client sees it drop.
  if (up < 0) return;
  if (!send_all(up, rewritten)) {
    ::close(up);
    return;
  }
  std::string resp;
  // A passed-on request is carried out by the server whether or not we
  // stop, so its answer is read to the end even then: a teardown must not
  // leave a write landing after the proxy is gone.
  static const std::atomic<bool> never{false};
  read_until(up, resp, never, [](const std::string&) { return false; });  // to EOF
  ::close(up);
  if (fault == Fault::DropAnswer) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  if (fault == Fault::DropMidBody) {
    const auto body_at = resp.find("\r\n\r\n");
    // Half the body, rounded up, is cut while the head still promises the full Content-Length. Of
    // 9 bytes 4 are sent; a 1-byte body loses its byte; an answer without a body goes out whole.
    const std::size_t body_len = body_at == std::string::npos ? 0 : resp.size() - body_at - 4;
    send_all(fd, std::string_view(resp).substr(0, resp.size() - (body_len + 1) / 2));
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  if (fault == Fault::NoETagNoDate) {
    const auto head_end = resp.find("\r\n\r\n");
    std::string kept;
    std::size_t at = 0;
    // Copies the head line by line. The last header line ends at head_end + 2, where the blank
    // line begins, so the loop stops there and the blank line and body are appended untouched. An
    // answer without a complete head is left as it is.
    while (head_end != std::string::npos && at < head_end + 2) {
      const auto eol = resp.find("\r\n", at);
      const std::string line = resp.substr(at, eol + 2 - at);
      const std::string name = lower(line.substr(0, line.find(':')));
      if (name != "etag" && name != "last-modified") kept += line;
      at = eol + 2;
    }
    resp = kept + resp.substr(at);
  }
  send_all(fd, resp);
}

}  // namespace orvo::test
