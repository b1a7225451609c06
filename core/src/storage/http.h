#pragma once
// HTTP requests as awaitables, on libcurl's multi interface.
//
// One process-wide thread ("orvo-curl") drives a curl multi handle; requests
// are handed to it through a queue and complete a shared state that
// coroutines on the core runtime await, so no runtime worker ever blocks on
// the network. The dedicated thread (rather than asio socket callbacks) keeps
// every curl call on one thread, which libcurl requires of a multi handle,
// while the io_context stays multi-threaded.
//
// Each `Pool` is one connection pool (a curl share of connections, DNS and
// TLS sessions); a storage client and its clones hold one.
//
// Streamed responses are bounded: when the consumer falls behind by
// `buffer_limit` bytes the transfer is paused until it catches up.

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"

namespace orvo::storage::http {

using Headers = std::vector<std::pair<std::string, std::string>>;

// A request body that is not copied: `data` stays valid while `owner` lives.
struct Body {
  std::shared_ptr<const void> owner;
  std::string_view data;
};

inline constexpr std::size_t kBodyLimit = 1u << 20;

// Chunk buffers a reader has done with, for the chunks of later streamed
// answers: a reader of many large bodies then reuses its memory instead of
// touching fresh pages for each chunk. Any thread.
class ChunkPool {
 public:
  void put(std::string chunk);
  // An empty buffer, with room when one was put back.
  std::string take();

 private:
  std::mutex mu_;
  std::vector<std::string> free_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::optional<Body> body;
  std::chrono::milliseconds timeout{0};       // whole request; 0: none
  std::chrono::milliseconds step_timeout{0};  // longest wait for progress; 0: none
  bool stream = false;
  std::size_t buffer_limit = 8u << 20;
  // Bytes kept of a success body read whole, and of any error body; the
  // rest is read and dropped, so a misbehaving endpoint cannot fill memory.
  std::size_t body_limit = kBodyLimit;
  std::shared_ptr<ChunkPool> chunk_pool;  // streamed: where chunks come from
};

// What may go into a header line as it is: a name that is an HTTP token,
// a value without control characters other than tab. libcurl sends header
// lines unchecked, so anything else could add lines of its own.
bool header_name_ok(std::string_view name);
bool header_value_ok(std::string_view value);

struct Response {
  long status = 0;
  Headers headers;  // names in lower case, in the order received
  std::string body;
  const std::string* header(std::string_view lower_name) const;
};

// A transport failure (no HTTP answer): what curl said, and whether trying
// again may help. The text never holds the URL's query or any header.
// Why no answer came, for texts a person reads.
enum class TransportCause { Other, TimedOut, Refused, Unresolved, Cancelled };

struct TransportError {
  std::string text;
  bool temporary = false;
  bool timed_out = false;
  TransportCause cause = TransportCause::Other;
};

class Pool {
 public:
  Pool();
  ~Pool();
  Pool(const Pool&) = delete;
  Pool& operator=(const Pool&) = delete;
  void* share() const { return share_; }

 private:
  void* share_;
};

struct TransferState;

// One request in flight; dropping it aborts the transfer.
class Call {
 public:
  Call() = default;
  Call(Call&&) noexcept = default;
  Call& operator=(Call&&) noexcept;
  ~Call();

  // The whole response (not for streamed requests after reading chunks).
  boost::asio::awaitable<std::expected<Response, TransportError>> finish();
  // Streamed: waits for the status line and headers (body left unread).
  boost::asio::awaitable<std::expected<Response, TransportError>> head();
  // Streamed: the next piece of the body, or nullopt at its end.
  boost::asio::awaitable<std::expected<std::optional<std::string>, TransportError>> next_chunk();

  explicit operator bool() const { return state_ != nullptr; }
  // Keeps `v` (a request permit) as long as the call.
  void keep_alive(std::shared_ptr<void> v) { keep_ = std::move(v); }

 private:
  friend Call start(std::shared_ptr<Pool> pool, Request request);
  explicit Call(std::shared_ptr<TransferState> s) : state_(std::move(s)) {}
  void abort();
  std::shared_ptr<TransferState> state_;
  std::shared_ptr<void> keep_;
};

Call start(std::shared_ptr<Pool> pool, Request request);

}  // namespace orvo::storage::http
