#include "mcp/server.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "audit/audit.h"
#include "wire/json_writer.h"
#include "wire/wire_json.h"
#include "runtime/runtime.h"
#include "tools/jobs.h"

namespace orvo::server {
namespace {

namespace asio = boost::asio;

constexpr const char* kKnownVersions[] = {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25"};

std::string dump(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

Json capabilities() { return Json{{"tools", Json::object()}}; }
Json implementation() { return Json{{"name", kServerName}, {"version", kServerVersion}}; }

// The message as one line, in pieces. A tool's data written as text goes
// where the answer holds null, and its summary where the answer holds an
// empty text: keys are sorted, so the result opens with "content" and closes
// with "structuredContent", whose "data" comes first. A quote inside the id
// is escaped, so the id can never hold the opening mark. The pieces point
// into `text` and the two texts given: a large answer is not copied into a
// line before it is written.
std::vector<std::string_view> pieces_of(const Json& message, const std::vector<std::string>& data_json,
                                        std::string_view summary_json, std::string& text) {
  text = dump(message);
  text += '\n';
  constexpr std::string_view kTail = "null,\"ok\":true}}}\n";
  constexpr std::string_view kText = "\"result\":{\"content\":[{\"text\":\"\"";
  const std::size_t text_at = data_json.empty() ? std::string::npos : text.find(kText);
  if (text_at == std::string::npos || !text.ends_with(kTail)) return {text};
  const std::string_view all = text;
  const std::size_t open_at = text_at + kText.size() - 2;  // the empty text's quotes
  std::vector<std::string_view> pieces{all.substr(0, open_at), summary_json,
                                       all.substr(open_at + 2, all.size() - kTail.size() - open_at - 2)};
  pieces.insert(pieces.end(), data_json.begin(), data_json.end());
  pieces.push_back(kTail.substr(4));
  return pieces;
}

// Serialised, flushed lines on the output descriptor.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) {}
  void line(const Json& message, const std::vector<std::string>& data_json = {}, std::string_view summary_json = {}) {
    std::string text;
    const std::vector<std::string_view> pieces = pieces_of(message, data_json, summary_json, text);
    std::vector<iovec> parts;
    parts.reserve(pieces.size());
    for (std::string_view p : pieces) {
      if (!p.empty()) parts.push_back(iovec{const_cast<char*>(p.data()), p.size()});
    }
    std::lock_guard lock(mutex_);
    std::size_t first = 0;
    while (first < parts.size()) {
      const ssize_t n = ::writev(fd_, parts.data() + first, static_cast<int>(std::min<std::size_t>(parts.size() - first, IOV_MAX)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return;  // the client is gone; nothing to tell it
      // Past what went out; a piece cut part way resumes where it stopped.
      auto left = static_cast<std::size_t>(n);
      while (first < parts.size() && left >= parts[first].iov_len) left -= parts[first++].iov_len;
      if (left > 0) {
        parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + left;
        parts[first].iov_len -= left;
      }
    }
  }

 private:
  int fd_;
  std::mutex mutex_;
};

Json reply(const Json& id, Json result) { return Json{{"jsonrpc", "2.0"}, {"id", id}, {"result", std::move(result)}}; }
Json error_reply(const Json& id, int code, std::string message) {
  return Json{{"jsonrpc", "2.0"}, {"id", id}, {"error", Json{{"code", code}, {"message", std::move(message)}}}};
}

// A request that carries the newest protocol's metadata.
bool newer_meta(const Json& params) {
  if (!params.is_object()) return false;
  auto meta = params.find("_meta");
  if (meta == params.end() || !meta->is_object()) return false;
  auto v = meta->find("protocolVersion");
  return v != meta->end() && v->is_string() && v->get_ref<const std::string&>() >= std::string(kProtocolVersion);
}

std::string request_key(const Json& id) { return dump(id); }

// Requests in flight, by id, so a cancellation can reach its task. A
// request's task can start right where it is spawned, and even end before
// it is listed: its entry is made first and the task attached after.
class InFlight {
 public:
  std::uint64_t begin(std::string key) {
    std::lock_guard lock(mutex_);
    ++count_;
    const std::uint64_t entry = next_++;
    entries_.emplace(entry, Entry{std::move(key), std::nullopt});
    return entry;
  }
  void attach(std::uint64_t entry, runtime::Task<bool> task) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(entry);
    if (it == entries_.end()) {
      task.detach();  // it has ended already
      return;
    }
    it->second.task = std::move(task);
  }
  // The oldest request under that id.
  void cancel(const std::string& key) {
    std::lock_guard lock(mutex_);
    for (auto& [entry, e] : entries_) {
      if (e.key != key) continue;
      if (e.task) e.task->cancel();
      return;
    }
  }
  void done(std::uint64_t entry) {
    std::lock_guard lock(mutex_);
    auto it = entries_.find(entry);
    if (it != entries_.end()) {
      if (it->second.task) it->second.task->detach();
      entries_.erase(it);
    }
    if (--count_ == 0) idle_.notify_all();
  }
  bool wait_idle(std::chrono::milliseconds bound) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, bound, [this] { return count_ == 0; });
  }

 private:
  struct Entry {
    std::string key;
    std::optional<runtime::Task<bool>> task;
  };
  std::mutex mutex_;
  std::condition_variable idle_;
  std::size_t count_ = 0;
  std::uint64_t next_ = 0;
  std::map<std::uint64_t, Entry> entries_;
};

struct Session {
  Session(std::shared_ptr<SessionContext> c, int out_fd) : context(std::move(c)), out(out_fd) {}
  std::shared_ptr<SessionContext> context;
  Output out;
  InFlight in_flight;
  // The version last negotiated has JSON-RPC batches (they were dropped
  // from 2025-06-18 on).
  std::atomic<bool> batches{false};
};

constexpr std::size_t kMaxBatch = 1024;

bool version_has_batches(const std::string& version) { return version == "2024-11-05" || version == "2025-03-26"; }

// The answers of one batch line, in the order of its requests, written as
// one array once the last of them has ended; nothing when none answers.
class Batch {
 public:
  Batch(std::shared_ptr<Session> session, std::size_t size) : session_(std::move(session)), slots_(size) {}
  void hold() {
    std::lock_guard lock(mutex_);
    ++pending_;
  }
  // Every request of the line is started.
  void release() { done(0, std::nullopt); }
  void put(std::size_t index, Json answer) {
    std::lock_guard lock(mutex_);
    slots_[index] = std::move(answer);
  }
  void done(std::size_t index, std::optional<Json> answer) {
    std::unique_lock lock(mutex_);
    if (answer) slots_[index] = std::move(*answer);
    if (--pending_ > 0) return;
    Json all = Json::array();
    for (auto& slot : slots_) {
      if (slot) all.push_back(std::move(*slot));
    }
    lock.unlock();
    if (!all.empty()) session_->out.line(all);
  }

 private:
  std::shared_ptr<Session> session_;
  std::mutex mutex_;
  std::vector<std::optional<Json>> slots_;
  std::size_t pending_ = 1;  // the line's own hold, let go once every request is started
};

// Where a message's answer goes: its own line, or a slot of its batch.
struct Target {
  std::shared_ptr<Batch> batch;
  std::size_t index = 0;
};

void send(const std::shared_ptr<Session>& session, const Target& target, Json message) {
  if (target.batch) {
    target.batch->put(target.index, std::move(message));
  } else {
    session->out.line(message);
  }
}

// A request's slot in its batch, left empty however its task ends without
// an answer (cancelled, or dropped unrun).
class BatchSlot {
 public:
  explicit BatchSlot(Target target) : target_(std::move(target)) {
    if (target_.batch) target_.batch->hold();
  }
  BatchSlot(BatchSlot&& o) noexcept : target_(std::move(o.target_)) { o.target_.batch.reset(); }
  BatchSlot& operator=(BatchSlot&&) = delete;
  ~BatchSlot() { fill(std::nullopt); }
  bool batched() const { return target_.batch != nullptr; }
  void fill(std::optional<Json> answer) {
    if (auto batch = std::exchange(target_.batch, nullptr)) batch->done(target_.index, std::move(answer));
  }

 private:
  Target target_;
};

// A message to send, and a tool's data written as text for its null "data"
// with the summary, quoted, for its empty text.
struct Answer {
  Answer(Json m) : message(std::move(m)) {}  // NOLINT: every plain reply converts
  Answer(Json m, std::vector<std::string> d, std::string s)
      : message(std::move(m)), data_json(std::move(d)), summary_json(std::move(s)) {}
  Json message;
  std::vector<std::string> data_json;  // in pieces
  std::string summary_json;
};

struct ToolAnswer {
  Json result;
  // When not empty, the result's data is null and its text empty: both are
  // written straight into the line.
  std::vector<std::string> data_json;  // in pieces
  std::string summary_json;
};
asio::awaitable<ToolAnswer> answer_tool(std::shared_ptr<SessionContext> context, std::string name, Json arguments);

asio::awaitable<std::optional<Answer>> handle(std::shared_ptr<SessionContext> context, std::string method, Json params,
                                            Json id) {
  if (method == "initialize") {
    if (!params.is_object()) co_return error_reply(id, -32602, "invalid params: initialize needs an object");
    co_return reply(id, initialize(*context, params));
  }
  if (method == "ping") {
    if (newer_meta(params)) co_return error_reply(id, -32601, "ping");
    co_return reply(id, Json::object());
  }
  if (method == "tools/list") {
    // The whole list is one page: no cursor was ever handed out, so any
    // cursor given is unknown.
    if (params.is_object()) {
      if (auto cursor = params.find("cursor"); cursor != params.end() && !cursor->is_null()) {
        co_return error_reply(id, -32602, "invalid params: unknown cursor");
      }
    }
    co_return reply(id, Json{{"tools", context->dispatcher->list_tools()}});
  }
  if (method == "tools/call") {
    if (!params.is_object() || !params.contains("name") || !params["name"].is_string()) {
      co_return error_reply(id, -32602, "invalid params: tools/call needs a string name");
    }
    Json arguments = Json::object();
    if (auto a = params.find("arguments"); a != params.end() && !a->is_null()) {
      if (!a->is_object()) co_return error_reply(id, -32602, "invalid params: arguments must be an object");
      arguments = std::move(*a);
    }
    std::string name = params["name"].get<std::string>();
    ToolAnswer answer = co_await answer_tool(context, std::move(name), std::move(arguments));
    co_return Answer(reply(id, std::move(answer.result)), std::move(answer.data_json), std::move(answer.summary_json));
  }
  if (method == "server/discover") {
    Json versions = Json::array();
    for (const char* v : kKnownVersions) versions.push_back(v);
    versions.push_back(kProtocolVersion);
    Json info = get_info();
    info.erase("protocolVersion");
    info["supportedVersions"] = std::move(versions);
    co_return reply(id, std::move(info));
  }
  if (method == "prompts/list") co_return reply(id, Json{{"prompts", Json::array()}});
  if (method == "resources/list") co_return reply(id, Json{{"resources", Json::array()}});
  if (method == "resources/templates/list") co_return reply(id, Json{{"resourceTemplates", Json::array()}});
  if (method == "completion/complete") co_return reply(id, Json{{"completion", Json{{"values", Json::array()}}}});
  co_return error_reply(id, -32601, method);
}

// Ends the request's entry however its task ends (an answer, a
// cancellation that throws, or the task dropped unrun).
struct DoneGuard {
  std::shared_ptr<Session> session;
  std::uint64_t entry;
  DoneGuard(std::shared_ptr<Session> s, std::uint64_t e) : session(std::move(s)), entry(e) {}
  DoneGuard(DoneGuard&& o) noexcept : session(std::move(o.session)), entry(o.entry) {}
  DoneGuard& operator=(DoneGuard&&) = delete;
  ~DoneGuard() {
    if (session) session->in_flight.done(entry);
  }
};

// The answer as one tree, its data written as text parsed back in: an
// array of answers is written whole.
Json whole(Answer&& answer) {
  Json message = std::move(answer.message);
  if (answer.data_json.empty()) return message;
  std::string text;
  for (const std::string& piece : answer.data_json) text += piece;
  message["result"]["structuredContent"]["data"] = Json::parse(text);
  if (!answer.summary_json.empty()) message["result"]["content"][0]["text"] = Json::parse(answer.summary_json);
  return message;
}

void start_request(const std::shared_ptr<Session>& session, std::string method, Json params, Json id,
                   Target target) {
  const std::uint64_t entry = session->in_flight.begin(request_key(id));
  DoneGuard guard(session, entry);
  BatchSlot slot(std::move(target));
  runtime::Task<bool> task =
      runtime::spawn([session, method = std::move(method), params = std::move(params), id, guard = std::move(guard),
                      slot = std::move(slot)]() mutable -> asio::awaitable<bool> {
        std::optional<Answer> answer = co_await handle(session->context, std::move(method), std::move(params), id);
        asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
        // A cancelled request gets no answer.
        if (answer && state.cancelled() == asio::cancellation_type::none) {
          if (slot.batched()) {
            slot.fill(whole(std::move(*answer)));
          } else {
            session->out.line(answer->message, answer->data_json, answer->summary_json);
          }
        }
        co_return true;
      });
  session->in_flight.attach(entry, std::move(task));
}

// Whether every container the reader cut stands inside a tool call's
// arguments: that call is answered by the dispatcher (its arguments are
// invalid), any other such message is an invalid request.
bool deep_only_in_arguments(const Json& message, const std::string& method, bool has_id) {
  if (method != "tools/call" || !has_id) return false;
  for (auto it = message.begin(); it != message.end(); ++it) {
    if (it.key() != "params" && wire::holds_cut(*it)) return false;
  }
  const Json& params = message["params"];
  if (!params.is_object()) return false;
  for (auto it = params.begin(); it != params.end(); ++it) {
    if (it.key() != "arguments" && wire::holds_cut(*it)) return false;
  }
  auto arguments = params.find("arguments");
  return arguments != params.end() && arguments->is_object();
}

void on_value(const std::shared_ptr<Session>& session, Json message, bool too_deep, bool& initialized,
              const Target& target) {
  Json id = nullptr;
  bool has_id = false;
  if (message.is_object()) {
    if (auto it = message.find("id"); it != message.end() && (it->is_string() || it->is_number_integer())) {
      id = *it;
      has_id = true;
    }
  }
  if (!message.is_object() || message.value("jsonrpc", Json()) != "2.0") {
    send(session, target, error_reply(id, -32600, "invalid request: not a JSON-RPC 2.0 message"));
    return;
  }
  auto method = message.find("method");
  if (method == message.end()) {
    if (message.contains("result") || message.contains("error")) return;  // a reply to nothing we asked
    send(session, target, error_reply(id, -32600, "invalid request: no method"));
    return;
  }
  const bool bad_id = message.contains("id") && !has_id;
  if (!method->is_string() || bad_id) {
    send(session, target, error_reply(id, -32600, "invalid request: method must be a string and id a string or integer"));
    return;
  }
  const std::string name = method->get<std::string>();
  if (too_deep && !deep_only_in_arguments(message, name, has_id)) {
    send(session, target, error_reply(id, -32600, "invalid request: nested deeper than " +
                                                  std::to_string(wire::kMaxDepth) + " levels"));
    return;
  }
  Json params = Json::object();
  if (auto p = message.find("params"); p != message.end()) params = std::move(*p);
  if (!has_id) {
    if (name == "notifications/cancelled" && params.is_object()) {
      auto rid = params.find("requestId");
      if (rid != params.end()) session->in_flight.cancel(request_key(*rid));
    }
    return;  // other notifications need nothing
  }
  if (name == "initialize") {
    if (target.batch) {
      send(session, target, error_reply(id, -32600, "invalid request: initialize cannot be part of a batch"));
      return;
    }
    initialized = true;
    if (params.is_object()) {
      session->batches = version_has_batches(negotiate_version(params.value("protocolVersion", Json())));
    }
  }
  start_request(session, name, std::move(params), std::move(id), target);
}

void on_message(const std::shared_ptr<Session>& session, const std::string& line, bool& initialized) {
  wire::Read read = wire::read_json(line);
  Json message = std::move(read.value);
  if (message.is_discarded()) {
    session->out.line(error_reply(nullptr, -32700, "parse error: the line is not valid JSON"));
    return;
  }
  // Versions without batches answer an array as one invalid request.
  if (!message.is_array() || !session->batches) {
    on_value(session, std::move(message), read.too_deep, initialized, {});
    return;
  }
  if (message.empty()) {
    session->out.line(error_reply(nullptr, -32600, "invalid request: an empty batch"));
    return;
  }
  // Its answers are held until the last request ends: their number is bounded.
  if (message.size() > kMaxBatch) {
    session->out.line(error_reply(nullptr, -32600, "invalid request: a batch of more than " +
                                                       std::to_string(kMaxBatch) + " messages"));
    return;
  }
  auto batch = std::make_shared<Batch>(session, message.size());
  for (std::size_t i = 0; i < message.size(); ++i) {
    const bool cut = read.too_deep && wire::holds_cut(message[i]);
    on_value(session, std::move(message[i]), cut, initialized, Target{batch, i});
  }
  batch->release();
}

}  // namespace

std::string negotiate_version(const Json& requested) {
  if (requested.is_string()) {
    for (const char* v : kKnownVersions) {
      if (requested == v) return v;
    }
  }
  return kKnownVersions[3];
}

Json get_info() {
  return Json{{"protocolVersion", kProtocolVersion},
              {"capabilities", capabilities()},
              {"serverInfo", implementation()},
              {"instructions", kInstructions}};
}

Json initialize(SessionContext& context, const Json& params) {
  ClientInfo info;
  info.name.clear();
  if (auto ci = params.find("clientInfo"); ci != params.end() && ci->is_object()) {
    if (auto n = ci->find("name"); n != ci->end() && n->is_string()) info.name = n->get<std::string>();
    if (auto v = ci->find("version"); v != ci->end() && v->is_string()) info.version = v->get<std::string>();
  }
  context.workspace->set_client(std::move(info));
  Json out = get_info();
  out["protocolVersion"] = negotiate_version(params.value("protocolVersion", Json()));
  return out;
}

namespace {

std::vector<std::string> data_pieces(tools::ToolOutput&& out) {
  std::vector<std::string> pieces;
  if (out.data_json.empty()) return pieces;
  pieces.reserve(1 + out.data_json_more.size());
  pieces.push_back(std::move(out.data_json));
  for (std::string& more : out.data_json_more) pieces.push_back(std::move(more));
  return pieces;
}

asio::awaitable<ToolAnswer> answer_tool(std::shared_ptr<SessionContext> context, std::string name, Json arguments) {
  if (!arguments.is_object()) arguments = Json::object();
  // A job status or cancel must get through while the copies it watches
  // hold every permit.
  runtime::Semaphore::Permit permit;
  if (name != "job") permit = co_await context->workspace->request_permits.acquire();
  auto running = context->dispatcher->dispatch(std::move(name), std::move(arguments));
  tools::ToolOutcome outcome = co_await std::move(running);
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  // An abandoned call's answer is not sent.
  if (state.cancelled() != asio::cancellation_type::none) co_return ToolAnswer{};
  if (outcome) {
    // A large answer's text runs to tens of KiB: written into the line with
    // its data rather than copied into the tree.
    const bool spliced = !outcome->data_json.empty() && !outcome->image;
    Json text = Json::object();
    text["text"] = spliced ? std::string() : std::move(outcome->summary);
    text["type"] = "text";
    Json content = Json::array();
    content.push_back(std::move(text));
    if (outcome->image) {
      content.push_back(Json{{"type", "image"}, {"data", outcome->image->second}, {"mimeType", outcome->image->first}});
    }
    co_return ToolAnswer{Json{{"content", std::move(content)},
                              {"structuredContent", Json{{"data", std::move(outcome->data)}, {"ok", true}}},
                              {"isError", false}},
                         data_pieces(std::move(*outcome)),
                         !spliced                          ? std::string()
                         : !outcome->summary_json.empty() ? std::move(outcome->summary_json)
                                                           : wire::quote(outcome->summary)};
  }
  errors::ToolError& error = outcome.error();
  std::string code = "BackendError";
  std::string message = "operation failed";
  if (error.is_object()) {
    if (auto c = error.find("code"); c != error.end() && c->is_string()) code = c->get<std::string>();
    if (auto m = error.find("message"); m != error.end() && m->is_string()) message = m->get<std::string>();
  }
  co_return ToolAnswer{Json{{"content", Json::array({Json{{"type", "text"}, {"text", code + ": " + message}}})},
                            {"structuredContent", Json{{"error", std::move(error)}, {"ok", false}}},
                            {"isError", true}},
                       {}};
}

// The input cut into lines, each handed on as a message; a line over the
// bound is answered as one invalid request.
class Lines {
 public:
  explicit Lines(std::shared_ptr<Session> session) : session_(std::move(session)) {}
  void feed(const char* p, std::size_t n) {
    const char* end = p + n;
    while (p < end) {
      const char* nl = static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
      const char* stop = nl != nullptr ? nl : end;
      if (!overlong_) {
        if (line_.size() + static_cast<std::size_t>(stop - p) > kMaxLineBytes) {
          overlong_ = true;
          line_.clear();
          line_.shrink_to_fit();
        } else {
          line_.append(p, stop);
        }
      }
      if (nl == nullptr) return;
      take();
      p = nl + 1;
    }
  }
  // A last line without its line end still counts.
  void finish() {
    if (overlong_ || !line_.empty()) take();
  }
  bool initialized() const { return initialized_; }

 private:
  void take() {
    if (overlong_) {
      session_->out.line(error_reply(nullptr, -32600, "invalid request: line longer than " +
                                                          std::to_string(kMaxLineBytes) + " bytes"));
    } else {
      if (!line_.empty() && line_.back() == '\r') line_.pop_back();
      if (!line_.empty()) on_message(session_, line_, initialized_);
    }
    overlong_ = false;
    line_.clear();
  }
  std::shared_ptr<Session> session_;
  std::string line_;
  bool overlong_ = false;
  bool initialized_ = false;
};

void read_blocking(int in_fd, Lines& lines) {
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(in_fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    lines.feed(buf, static_cast<std::size_t>(n));
  }
}

// A pipe or socket is read by a worker of the runtime, so a request starts
// on the thread that read it rather than waking another one for it. False
// when the input is something else (a file, a terminal): the caller reads it.
bool read_on_runtime(int in_fd, Lines& lines) {
  struct stat st {};
  if (::fstat(in_fd, &st) != 0 || !(S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) return false;
  const int flags = ::fcntl(in_fd, F_GETFL);
  if (flags < 0) return false;
  asio::posix::stream_descriptor input(runtime::core_runtime().executor());
  boost::system::error_code refused;
  input.assign(in_fd, refused);
  if (refused) return false;
  std::promise<void> ended;
  std::exception_ptr failed;
  asio::co_spawn(
      input.get_executor(),
      [&]() -> asio::awaitable<void> {
        std::vector<char> buf(65536);
        for (;;) {
          boost::system::error_code ec;
          const std::size_t n =
              co_await input.async_read_some(asio::buffer(buf), asio::redirect_error(asio::use_awaitable, ec));
          if (n > 0) lines.feed(buf.data(), n);
          if (ec == asio::error::interrupted) continue;
          if (ec) co_return;
        }
      },
      [&](std::exception_ptr e) {
        failed = e;
        ended.set_value();
      });
  ended.get_future().wait();
  input.release();  // the descriptor is the caller's
  ::fcntl(in_fd, F_SETFL, flags);  // as it was given: blocking
  if (failed) std::rethrow_exception(failed);
  return true;
}

}  // namespace

asio::awaitable<Json> call_tool(std::shared_ptr<SessionContext> context, std::string name, Json arguments) {
  ToolAnswer answer = co_await answer_tool(std::move(context), std::move(name), std::move(arguments));
  if (!answer.data_json.empty()) {
    std::string text;
    for (const std::string& piece : answer.data_json) text += piece;
    answer.result["structuredContent"]["data"] = Json::parse(text);
    if (!answer.summary_json.empty()) answer.result["content"][0]["text"] = Json::parse(answer.summary_json);
  }
  co_return std::move(answer.result);
}

Result<void> serve(std::shared_ptr<SessionContext> context, int in_fd, int out_fd, ServeOptions options) {
  // A listing's answer runs to hundreds of KiB: with room for it in the
  // pipe it goes out in one write instead of a hand-over per 64 KiB. Not a
  // pipe, or no room granted: the writes just take turns as before.
  ::fcntl(out_fd, F_SETPIPE_SZ, 1 << 20);
  auto session = std::make_shared<Session>(std::move(context), out_fd);
  Lines lines(session);
  if (!read_on_runtime(in_fd, lines)) read_blocking(in_fd, lines);
  lines.finish();
  // Jobs stop at their next step; calls waiting on them answer with that.
  const auto deadline = std::chrono::steady_clock::now() + options.drain;
  tools::jobs::cancel_running_jobs(*session->context->workspace);
  if (!session->in_flight.wait_idle(options.drain)) {
    std::fputs("orvo-agent: replies still running at end of input were abandoned\n", stderr);
  }
  const std::string jobs = tools::jobs::settle_abandoned_jobs(*session->context->workspace, deadline);
  if (!jobs.empty()) std::fputs(("orvo-agent: " + jobs + "\n").c_str(), stderr);
  if (!audit::wait_for_pending(options.drain)) {
    std::fputs("orvo-agent: audit rows still pending at exit were abandoned\n", stderr);
  }
  if (!lines.initialized()) return fail("connection closed: initialize request");
  return {};
}

}  // namespace orvo::server
