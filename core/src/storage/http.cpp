/*
 * Runs HTTP transfers on one background thread and lets coroutines wait for their results. start()
 * wraps a Request in a TransferState and queues it to the Driver; curl's callbacks then fill the
 * state under its mutex and wake the waiters, until Driver::finish marks it done. A streamed body
 * is read with head() and then next_chunk(), a whole one with finish(). Adding, aborting and
 * unpausing are posted as commands, so easy handles are touched by the driver thread alone. A full
 * buffer pauses the transfer until next_chunk() makes room, and dropping a Call aborts unfinished
 * work.
 */
#include "storage/http.h"

#include <curl/curl.h>
#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "platform/thread.h"
#include "runtime/notifier.h"

namespace orvo::storage::http {

using Clock = std::chrono::steady_clock;

// Everything one transfer needs, shared by the Call, the queued commands and the driver's live_
// map. The groups below say who may touch which field: one marked for the driver thread has no
// lock, so reading it from a coroutine would be a data race.
struct TransferState : runtime::Notifier {
  // Set once before the transfer starts; read by the driver afterwards.
  Request req;
  // Keeps the curl share alive for as long as a transfer may use it.
  std::shared_ptr<Pool> pool;

  // Driver thread only.
  CURL* easy = nullptr;
  curl_slist* header_list = nullptr;
  std::size_t read_pos = 0;
  // The moment the transfer counts as stalled; max() means no limit.
  Clock::time_point deadline = Clock::time_point::max();
  char errbuf[CURL_ERROR_SIZE] = {};

  // Under `mutex`.
  Response resp;
  std::deque<std::string> chunks;
  // Bytes held in `chunks`, compared with the request's buffer_limit to decide on pausing.
  std::size_t buffered = 0;
  bool body_started = false;
  bool done = false;
  bool paused = false;
  // Set while an unpause command is queued, so that several reads in a row post only one.
  bool unpause_asked = false;
  CURLcode result = CURLE_OK;
  bool timed_out = false;
  bool aborted = false;
  std::string error_text;
};

namespace {

// The size streamed chunks are filled to.
constexpr std::size_t kChunk = 1u << 20;

// A reader that gives its chunks back to a pool is handed them whole (or
// what there is once the answer ended or paused): fewer, larger pieces
// cost it fewer wake-ups and writes for the same bytes.
bool whole_chunks(const TransferState& st) { return st.req.chunk_pool != nullptr; }

// The unsigned char cast matters: std::tolower is undefined for negative values other than EOF.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n')) s.remove_suffix(1);
  return s;
}

// Picks the failures reported as temporary: timeouts, and trouble connecting, resolving, sending
// or receiving. A code not listed, such as a malformed URL, is reported as permanent.
bool temporary_code(CURLcode c) {
  switch (c) {
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_COULDNT_CONNECT:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_SSL_CONNECT_ERROR:
      return true;
    default:
      return false;
  }
}

// Owns the curl multi handle and the thread that drives it. Public methods only queue commands;
// the work on transfers happens in loop(), so `live_` and the easy handles need no lock.
class Driver {
 public:
  static Driver& instance() {
    // Leaked: the thread runs for the life of the process.
    static Driver* d = new Driver();
    return *d;
  }

  void post(std::function<void()> cmd) {
    {
      std::lock_guard lock(mu_);
      commands_.push_back(std::move(cmd));
    }
    // Interrupts curl_multi_poll, which could otherwise sleep for up to a second before the
    // command runs. This is a multi call that curl allows from another thread.
    curl_multi_wakeup(multi_);
  }

  void add(std::shared_ptr<TransferState> st) {
    post([this, st = std::move(st)]() mutable { do_add(std::move(st)); });
  }

 private:
  Driver() {
    // The curl thread runs past main; OpenSSL (curl's TLS) must not clean
    // up at exit under it.
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    // The multi handle must exist before the thread below starts, as loop() uses it at once.
    multi_ = curl_multi_init();
    std::thread([this] {
      platform::set_current_thread_name("orvo-curl");
      loop();
    }).detach();
  }

  // Receives body bytes from curl. A streamed success goes into chunks; anything else is gathered
  // in resp.body up to a limit. Returning a count other than `len` would make curl fail the
  // transfer, apart from the special pause value.
  static size_t on_write(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<TransferState*>(user);
    const size_t len = size * n;
    long status = 0;
    curl_easy_getinfo(st->easy, CURLINFO_RESPONSE_CODE, &status);
    std::vector<runtime::Notifier::Wake> wakes;
    bool pause = false;
    {
      std::lock_guard lock(st->mutex);
      st->resp.status = status;
      if (st->req.stream && status < 300) {
        if (st->buffered >= st->req.buffer_limit) {
          // Back-pressure: curl keeps this block and hands it over again
          // once the consumer has made room. A reader waiting for a whole
          // chunk takes what there is.
          st->paused = pause = true;
          // A paused transfer waits for its consumer, not the network, so the step timeout is
          // suspended until unpause() sets it again.
          st->deadline = Clock::time_point::max();
          // Needed for whole-chunk readers: the last chunk may be short of kChunk, and with the
          // transfer paused it would never fill up.
          wakes = st->take_all();
        } else {
          // Chunks are filled to kChunk exactly, so none outgrows its
          // buffer and is copied again.
          for (std::string_view in(data, len); !in.empty();) {
            if (st->chunks.empty() || st->chunks.back().size() >= kChunk) {
              st->chunks.push_back(st->req.chunk_pool ? st->req.chunk_pool->take() : std::string());
              st->chunks.back().reserve(kChunk);
            }
            auto& chunk = st->chunks.back();
            // Takes only what fits. With 1,048,000 bytes in the chunk and 1,000 arriving, 576 fill
            // it to 1,048,576 and the other 424 start a new chunk.
            const std::size_t part = std::min(in.size(), kChunk - chunk.size());
            chunk.append(in.data(), part);
            in.remove_prefix(part);
          }
          // The limit is tested before a block is added, so `buffered` can pass it by up to one
          // block.
          st->buffered += len;
          // The first bytes wake head(); after them a reader of whole
          // chunks is woken only once one is.
          if (!st->body_started || !whole_chunks(*st) || st->chunks.front().size() >= kChunk) {
            wakes = st->take_all();
          }
        }
      } else {
        // Error answers are also held to kBodyLimit, whatever larger limit the request set for its
        // normal body.
        const std::size_t limit = status < 300 ? st->req.body_limit : std::min(st->req.body_limit, kBodyLimit);
        // A body read whole grows once to its announced length, not by
        // doubling copies of itself.
        if (st->resp.body.empty() && status < 300) {
          if (const auto* length = st->resp.header("content-length")) {
            st->resp.body.reserve(std::min<std::size_t>(limit, std::strtoull(length->c_str(), nullptr, 10)));
          }
        }
        // Bytes past the limit are dropped while curl is still told they were taken: with a limit
        // of 10, 8 stored and 5 arriving, 2 are kept and the transfer goes on.
        if (st->resp.body.size() < limit) st->resp.body.append(data, std::min(len, limit - st->resp.body.size()));
      }
      // Lets head() report an error status as soon as its body begins.
      if (st->req.stream && status >= 300) wakes = st->take_all();
      if (!pause) st->body_started = true;
    }
    // Wakes run after the lock is released, so that a woken waiter can take the mutex.
    for (auto& w : wakes) w(true);
    if (pause) return CURL_WRITEFUNC_PAUSE;
    st->deadline = next_deadline(*st);
    return len;
  }

  // Called by curl once per header line, the status line included. Names are stored in lower case,
  // which Response::header() relies on.
  static size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* st = static_cast<TransferState*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    std::lock_guard lock(st->mutex);
    if (line.starts_with("HTTP/")) {
      st->resp.headers.clear();  // a new response (after a redirect or a 100)
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      st->resp.headers.emplace_back(lower(trim(line.substr(0, colon))), std::string(trim(line.substr(colon + 1))));
    }
    st->deadline = next_deadline(*st);
    return len;
  }

  static size_t on_read(char* buf, size_t size, size_t n, void* user) {
    auto* st = static_cast<TransferState*>(user);
    const std::string_view body = st->req.body->data;
    // Cannot underflow, since on_seek refuses offsets beyond the body. At the end `len` is 0,
    // which tells curl the upload is complete.
    const size_t len = std::min(size * n, body.size() - st->read_pos);
    std::memcpy(buf, body.data() + st->read_pos, len);
    st->read_pos += len;
    st->deadline = next_deadline(*st);
    return len;
  }

  // Lets curl rewind the body when it must send it again, for example after a redirect or on a
  // reused connection that turned out dead.
  static int on_seek(void* user, curl_off_t offset, int origin) {
    auto* st = static_cast<TransferState*>(user);
    if (origin != SEEK_SET || offset < 0 || static_cast<size_t>(offset) > st->req.body->data.size()) {
      return CURL_SEEKFUNC_CANTSEEK;
    }
    st->read_pos = static_cast<size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  // The step timeout limits the gap between signs of progress, not the whole transfer: each
  // header, body block or upload read moves the deadline on. With 30 s, a download may last an
  // hour if no gap reaches 30 s.
  static Clock::time_point next_deadline(const TransferState& st) {
    if (st.req.step_timeout.count() <= 0) return Clock::time_point::max();
    return Clock::now() + st.req.step_timeout;
  }

  void do_add(std::shared_ptr<TransferState> st) {
    {
      std::lock_guard lock(st->mutex);
      if (st->aborted) return;
    }
    CURL* e = curl_easy_init();
    st->easy = e;
    const Request& r = st->req;
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    // Gives the transfer its pool's shared connections, DNS entries and TLS sessions.
    curl_easy_setopt(e, CURLOPT_SHARE, static_cast<CURLSH*>(st->pool->share()));
    curl_easy_setopt(e, CURLOPT_PRIVATE, st.get());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // Object keys are sent exactly as encoded: no "/../" or "//" folding.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 5L);
    // Redirects may lead only to https, even when the first URL was plain http.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, st->errbuf);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Driver::on_write);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, st.get());
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Driver::on_header);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, st.get());
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(e, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024);
    curl_easy_setopt(e, CURLOPT_TCP_KEEPALIVE, 1L);
    if (r.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(r.timeout.count()));
    // Connecting is held to the total timeout if there is one, else to the step timeout: with no
    // total and a 30 s step, it gets 30 s.
    const auto connect = r.timeout.count() > 0 ? r.timeout : r.step_timeout;
    if (connect.count() > 0) curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connect.count()));
    if (r.method == "HEAD") {
      // Without NOBODY, curl would wait for a body that a HEAD answer never carries.
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (r.method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    if (r.body) {
      // UPLOAD alone would send a PUT; the CUSTOMREQUEST set above keeps a POST with a body a
      // POST.
      curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(e, CURLOPT_READFUNCTION, &Driver::on_read);
      curl_easy_setopt(e, CURLOPT_READDATA, st.get());
      curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Driver::on_seek);
      curl_easy_setopt(e, CURLOPT_SEEKDATA, st.get());
      curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(r.body->data.size()));
    }
    curl_slist* list = nullptr;
    for (const auto& h : r.headers) list = curl_slist_append(list, (h.first + ": " + h.second).c_str());
    // No "Expect: 100-continue" round trip, and no header we did not sign.
    list = curl_slist_append(list, "Expect:");
    // A name with nothing after the colon makes curl leave that header out. The body's length is
    // known from INFILESIZE_LARGE.
    if (r.body) list = curl_slist_append(list, "Transfer-Encoding:");
    // A PUT without a body (UploadPartCopy) still gives its length: RGW
    // refuses one without with 411.
    if (!r.body && r.method == "PUT") list = curl_slist_append(list, "Content-Length: 0");
    // curl does not copy the list, so it has to stay until finish() frees it.
    st->header_list = list;
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
    st->deadline = next_deadline(*st);
    // This reference keeps the state alive while curl holds raw pointers to it and to its error
    // buffer.
    live_.emplace(e, st);
    curl_multi_add_handle(multi_, e);
  }

  // Takes the transfer out of curl and completes its state.
  void finish(TransferState& st, CURLcode code, bool timed_out, bool aborted) {
    long status = 0;
    if (st.easy) {
      curl_easy_getinfo(st.easy, CURLINFO_RESPONSE_CODE, &status);
      // The order matters: the status is read while the handle exists, and the handle leaves the
      // multi before it is cleaned up.
      curl_multi_remove_handle(multi_, st.easy);
      curl_easy_cleanup(st.easy);
      live_.erase(st.easy);  // may drop the last reference but `st` is kept by caller
      st.easy = nullptr;
    }
    curl_slist_free_all(std::exchange(st.header_list, nullptr));
    std::vector<runtime::Notifier::Wake> wakes;
    {
      std::lock_guard lock(st.mutex);
      // Zero means no answer arrived, so a status stored earlier is not overwritten.
      if (status) st.resp.status = status;
      st.result = code;
      st.timed_out = timed_out;
      st.aborted = st.aborted || aborted;
      if (code != CURLE_OK) {
        st.error_text = curl_easy_strerror(code);
        // The buffer often holds more detail than curl's general text; it is added in parentheses
        // unless empty or identical.
        if (st.errbuf[0] && std::strcmp(st.errbuf, st.error_text.c_str()) != 0) {
          st.error_text += std::string(" (") + st.errbuf + ")";
        }
      }
      st.done = true;
      wakes = st.take_all();
    }
    for (auto& w : wakes) w(true);
  }

  void run_commands() {
    std::vector<std::function<void()>> cmds;
    {
      std::lock_guard lock(mu_);
      // Commands run without `mu_` held because one may post another: releasing the last reference
      // to a Pool here queues its share's cleanup.
      cmds.swap(commands_);
    }
    for (auto& c : cmds) c();
  }

  void loop() {
    for (;;) {
      run_commands();
      int running = 0;
      curl_multi_perform(multi_, &running);
      int left = 0;
      while (CURLMsg* m = curl_multi_info_read(multi_, &left)) {
        if (m->msg != CURLMSG_DONE) continue;
        auto it = live_.find(m->easy_handle);
        if (it == live_.end()) continue;
        // A copy, not a reference: finish() erases the map entry while still using the state.
        auto st = it->second;
        finish(*st, m->data.result, m->data.result == CURLE_OPERATION_TIMEDOUT, false);
      }
      const auto now = Clock::now();
      auto next = now + std::chrono::seconds(1);
      // Expired transfers are collected first because finish() erases from `live_`, which would
      // break the iteration.
      std::vector<std::shared_ptr<TransferState>> expired;
      for (auto& kv : live_) {
        if (kv.second->deadline <= now) {
          expired.push_back(kv.second);
        } else {
          next = std::min(next, kv.second->deadline);
        }
      }
      for (auto& st : expired) finish(*st, CURLE_OPERATION_TIMEDOUT, true, false);
      // Goes round again before sleeping, since waiters just woken may have posted new work.
      if (!expired.empty()) continue;
      // The cast rounds down, so 1 ms is added: with 0.4 ms left the poll waits 1 ms instead of
      // spinning on 0.
      const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count() + 1;
      curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::clamp<long long>(wait, 1, 1000)), nullptr);
    }
  }

 public:
  // Safe to call at any point of the transfer: one that is already done keeps its result, and
  // otherwise finish() wakes the waiters with a cancelled state.
  void abort(std::shared_ptr<TransferState> st) {
    post([this, st = std::move(st)] {
      {
        std::lock_guard lock(st->mutex);
        st->aborted = true;
        if (st->done) return;
      }
      if (st->easy) finish(*st, CURLE_ABORTED_BY_CALLBACK, false, true);
    });
  }

  void unpause(std::shared_ptr<TransferState> st) {
    post([st = std::move(st)] {
      {
        std::lock_guard lock(st->mutex);
        st->unpause_asked = false;
        if (!st->paused || st->done) return;
        st->paused = false;
      }
      st->deadline = next_deadline(*st);
      // Called without the mutex, because curl may deliver the held block through on_write before
      // this returns, and on_write locks it.
      if (st->easy) curl_easy_pause(st->easy, CURLPAUSE_CONT);
    });
  }

  // Queued so that the share is freed on the driver thread. Transfers hold their Pool, so none
  // using this share is left by then.
  void cleanup_share(CURLSH* sh) {
    post([sh] { curl_share_cleanup(sh); });
  }

 private:
  CURLM* multi_ = nullptr;
  std::mutex mu_;
  std::vector<std::function<void()>> commands_;
  std::unordered_map<CURL*, std::shared_ptr<TransferState>> live_;
};

// Cancellation is tested first, as an aborted transfer also carries a curl error code. A timeout
// covers both curl's own limits and the driver's step deadline.
TransportError transport_error(const TransferState& st) {
  TransportError e;
  if (st.aborted) {
    e.text = "request cancelled";
    e.cause = TransportCause::Cancelled;
    return e;
  }
  if (st.timed_out || st.result == CURLE_OPERATION_TIMEDOUT) {
    e.text = "request timed out";
    e.temporary = true;
    e.timed_out = true;
    e.cause = TransportCause::TimedOut;
    return e;
  }
  e.text = st.error_text;
  e.temporary = temporary_code(st.result);
  if (st.result == CURLE_COULDNT_CONNECT) e.cause = TransportCause::Refused;
  if (st.result == CURLE_COULDNT_RESOLVE_HOST || st.result == CURLE_COULDNT_RESOLVE_PROXY) {
    e.cause = TransportCause::Unresolved;
  }
  return e;
}

TransportError cancelled() { return TransportError{"request cancelled", false, false, TransportCause::Cancelled}; }

}  // namespace

// Accepts the token characters HTTP allows in a header name, so "x-id" passes while "x id", "x:id"
// and an empty name do not.
bool header_name_ok(std::string_view name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if (std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos) return false;
  }
  return true;
}

// Refuses control characters except tab; a CR or LF would otherwise end the header and begin
// another. Bytes from 0x80 up pass, and so does an empty value.
bool header_value_ok(std::string_view value) {
  for (unsigned char c : value) {
    if ((c < 0x20 && c != '\t') || c == 0x7f) return false;
  }
  return true;
}

// Compares exactly, so `name` must be in lower case to match what on_header stored. The first of
// several equal names wins, and the pointer lasts only while `headers` is unchanged.
const std::string* Response::header(std::string_view name) const {
  for (const auto& h : headers) {
    if (h.first == name) return &h.second;
  }
  return nullptr;
}

void ChunkPool::put(std::string chunk) {
  // Enough for a few streams' read buffers of 1 MiB chunks.
  constexpr std::size_t kKept = 64;
  // Smaller buffers are let go, since on_write would have to grow them again. clear() below keeps
  // the capacity of those that stay.
  if (chunk.capacity() < kChunk) return;
  chunk.clear();
  std::lock_guard lock(mu_);
  if (free_.size() < kKept) free_.push_back(std::move(chunk));
}

std::string ChunkPool::take() {
  std::lock_guard lock(mu_);
  // An empty pool gives a string without capacity, and on_write reserves kChunk for it.
  if (free_.empty()) return {};
  std::string out = std::move(free_.back());
  free_.pop_back();
  return out;
}

Pool::Pool() : share_(curl_share_init()) {
  Driver::instance();  // curl_global_init before any share is used
  auto* sh = static_cast<CURLSH*>(share_);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(sh, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

Pool::~Pool() { Driver::instance().cleanup_share(static_cast<CURLSH*>(share_)); }

Call start(std::shared_ptr<Pool> pool, Request request) {
  auto st = std::make_shared<TransferState>();
  st->req = std::move(request);
  st->pool = std::move(pool);
  // Request and pool must be in place before this, because the driver thread may start on the
  // transfer at once.
  Driver::instance().add(st);
  return Call(std::move(st));
}

Call& Call::operator=(Call&& o) noexcept {
  if (this != &o) {
    // The transfer held until now is cancelled, as nobody could read its result any more.
    abort();
    state_ = std::move(o.state_);
  }
  return *this;
}

Call::~Call() { abort(); }

void Call::abort() {
  // Moving the state out makes a second abort, or the destructor after one, do nothing.
  auto st = std::move(state_);
  if (!st) return;
  {
    std::lock_guard lock(st->mutex);
    if (st->done) return;
  }
  Driver::instance().abort(std::move(st));
}

// Waits for the end and returns the whole answer, with any streamed chunks not yet read joined to
// the body. It moves the response out of the state, so it can give it only once.
boost::asio::awaitable<std::expected<Response, TransportError>> Call::finish() {
  // This local copy keeps the state alive while the coroutine is suspended, even if the Call is
  // dropped meanwhile.
  auto st = state_;
  auto* s = st.get();
  const bool ok = co_await runtime::wait_until(*s, [s] { return s->done; });
  if (!ok) co_return std::unexpected(cancelled());
  std::lock_guard lock(s->mutex);
  if (s->result != CURLE_OK || s->aborted) co_return std::unexpected(transport_error(*s));
  Response r = std::move(s->resp);
  for (auto& c : s->chunks) r.body += c;
  s->chunks.clear();
  co_return r;
}

// Returns once the body begins or the transfer ends. Status and headers are copied, not moved, so
// a later finish() still has them.
boost::asio::awaitable<std::expected<Response, TransportError>> Call::head() {
  auto st = state_;
  auto* s = st.get();
  const bool ok = co_await runtime::wait_until(*s, [s] { return s->done || s->body_started; });
  if (!ok) co_return std::unexpected(cancelled());
  std::lock_guard lock(s->mutex);
  // A failure after the body began is left to next_chunk(), after the bytes
  // that did arrive.
  if (s->done && !s->body_started && (s->result != CURLE_OK || s->aborted)) {
    co_return std::unexpected(transport_error(*s));
  }
  Response r;
  r.status = s->resp.status;
  r.headers = s->resp.headers;
  co_return r;
}

// Gives the next piece of a streamed body, or nullopt after a clean end. Chunks that arrived
// before a failure are handed out first, and the error comes only when none are left.
boost::asio::awaitable<std::expected<std::optional<std::string>, TransportError>> Call::next_chunk() {
  auto st = state_;
  auto* s = st.get();
  const bool ok = co_await runtime::wait_until(*s, [s] {
    return s->done ||
           (!s->chunks.empty() && (!whole_chunks(*s) || s->paused || s->chunks.front().size() >= kChunk));
  });
  if (!ok) co_return std::unexpected(cancelled());
  bool resume = false;
  std::optional<std::string> out;
  {
    std::lock_guard lock(s->mutex);
    if (!s->chunks.empty()) {
      out = std::move(s->chunks.front());
      s->chunks.pop_front();
      s->buffered -= out->size();
      // The transfer is resumed as soon as the buffer is below its limit, not when it is empty, so
      // data keeps coming while the reader works.
      if (s->paused && !s->unpause_asked && s->buffered < s->req.buffer_limit) {
        s->unpause_asked = true;
        resume = true;
      }
    } else if (s->result != CURLE_OK || s->aborted) {
      co_return std::unexpected(transport_error(*s));
    }
  }
  if (resume) Driver::instance().unpause(st);
  co_return out;
}

}  // namespace orvo::storage::http
