// The MCP session over real pipes: each line in, each answer line out,
// exactly; cancellation, the line bound, end of input mid-request, and the
// audit row of a call.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <thread>

#include "audit/audit.h"
#include "db/open.h"
#include "dispatch/audited.h"
#include "mcp/server.h"
#include "runtime/runtime.h"
#include "support/test_env.h"
#include "support/process.h"

namespace orvo::server {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using tools::Dispatcher;
using tools::ToolOutcome;
using tools::ToolOutput;

// Stands in for the real tools. The name picks the behaviour a test needs: an instant answer, a
// slow one, one that outlasts the test, a very large one, or an error.
class FakeTools : public Dispatcher {
 public:
  Json list_tools() override { return Json::parse(R"([{"name":"echo"},{"name":"nap"}])"); }
  asio::awaitable<ToolOutcome> dispatch(std::string name, Json arguments) override {
    // The arguments come back under data.args, so a test sees exactly what the session passed on;
    // a call without arguments shows up as {}.
    if (name == "echo") co_return ToolOutput{"echoed", std::nullopt, Json{{"args", arguments}, {"bytes", -5}}};
    if (name == "nap") {
      // Long enough for a later call in the same batch to finish first, or for the input to be
      // closed while this one still runs.
      co_await runtime::sleep_for(300ms);
      co_return ToolOutput{"rested", std::nullopt, Json{{"bytes", 12}, {"trash", nullptr}}};
    }
    if (name == "sleep") {
      // Far longer than the 10 s that next() waits and the 5 s drain, so tests that call this rely
      // on cancellation to get past it.
      co_await runtime::sleep_for(60s);
      co_return ToolOutput{"late", std::nullopt, Json::object()};
    }
    if (name == "job") co_return ToolOutput{"job 1 running", std::nullopt, Json::object()};
    if (name == "big") {
      // Written as text, and longer than the pipe holds: it goes out in parts.
      ToolOutput out{"", std::nullopt, Json()};
      // The data is 3 MiB and the summary 1 MiB, both already valid JSON text. The session has to
      // place them in the answer unchanged.
      out.data_json = "{\"blob\":\"" + std::string(3 << 20, 'd') + "\"}";
      out.summary_json = "\"" + std::string(1 << 20, 's') + "\"";
      co_return out;
    }
    if (name == "storage") {
      // The message carries a signed URI. AnswersLineByLine expects "[redacted]" in its place,
      // both in the text and in the structured error.
      errors::ToolError e = errors::error_object(
          "BackendError", "Unexpected (temporary) at stat, context: { uri: https://h/b/k?X-Amz-Signature=s }");
      co_return std::unexpected(std::move(e));
    }
    co_return std::unexpected(errors::error_object("InvalidArgument", "unknown tool"));
  }
};

// Runs serve() on a thread of its own between two pipes. The test plays the client: it writes
// requests to to_server_ and reads answers from from_server_.
class Session : public ::testing::Test {
 protected:
  // Must be called before send() or next(), since it creates the pipes. The concurrency becomes
  // the workspace's backend limit, which JobCallsTakeNoRequestPermit sets to 1.
  void start(std::optional<db::Database> database = std::nullopt, std::uint64_t concurrency = 4) {
    // The test keeps in[1] and out[0]. The server thread owns the other two ends and closes them
    // once serve() returns, which is how next() comes to see the end of the output.
    int in[2], out[2];
    ASSERT_EQ(::pipe(in), 0);
    ASSERT_EQ(::pipe(out), 0);
    to_server_ = in[1];
    from_server_ = out[0];
    server_out_ = out[1];
    workspace::agent_config::Limits limits;
    limits.backend_concurrency = concurrency;
    auto workspace = WorkspaceContext::create("ws", workspace::WorkspaceFs{}, limits, std::move(database));
    ASSERT_TRUE(workspace) << workspace.error().full();
    // Audited as the program's own dispatcher is, so errors are cleaned and rows written.
    auto tools = std::make_shared<tools::AuditedDispatcher>(*workspace, std::make_shared<FakeTools>());
    context_ = std::make_shared<SessionContext>(std::move(*workspace), std::move(tools));
    // The descriptor is captured by value because the array `in` is gone as soon as start()
    // returns, while the thread runs on.
    server_ = std::thread([this, fd = in[0]] {
      ServeOptions options;
      options.drain = 5s;
      // Written on the server thread without a lock, so a test must join server_ before it reads
      // result_.
      result_ = serve(context_, fd, server_out_, options);
      ::close(fd);
      ::close(server_out_);
    });
  }
  // The order matters: closing the input lets serve() end, the join waits for that, and only then
  // does the read end go away, so the server never writes to a pipe without a reader. A join
  // before the close would wait on a server that still expects input.
  void TearDown() override {
    if (to_server_ >= 0) ::close(to_server_);
    if (server_.joinable()) server_.join();
    if (from_server_ >= 0) ::close(from_server_);
  }
  // Sends the text as it stands, so callers add the line end. The pipe is blocking: a text larger
  // than it holds waits here until the server has read enough of it.
  void send(const std::string& text) { ASSERT_EQ(::write(to_server_, text.data(), text.size()), (ssize_t)text.size()); }
  void end_input() {
    ::close(to_server_);
    // Marks the end as closed, so TearDown does not close the same number again, which may by then
    // belong to another descriptor.
    to_server_ = -1;
  }
  // The next line from the server, or "" after 10 s / at its end.
  std::string next() {
    // One read can bring several lines or a part of one. Whatever follows the first newline stays
    // in pending_ for the next call, and the loop reads on until a newline is there.
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        std::string line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      pollfd p{from_server_, POLLIN, 0};
      // The 10 s start again for each wait, so a long answer that keeps arriving is not cut short.
      if (::poll(&p, 1, 10000) <= 0) return "";
      char buf[4096];
      const ssize_t n = ::read(from_server_, buf, sizeof buf);
      // At the end of the output an unfinished line is not returned: it stays in pending_ and the
      // caller gets "".
      if (n <= 0) return "";
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }
  // Pairs a request with the next line that arrives, so it fits only when no earlier request can
  // still answer in between.
  std::string ask(const std::string& line) {
    send(line + "\n");
    return next();
  }

  // -1 means not open, which lets TearDown run even when start() failed early or the test closed
  // the input itself.
  int to_server_ = -1, from_server_ = -1, server_out_ = -1;
  std::shared_ptr<SessionContext> context_;
  std::thread server_;
  Result<void> result_;
  // Bytes read from the server but not yet returned by next().
  std::string pending_;
};

// The part that initialize and server/discover answers share. Keys are written in sorted order, so
// these two come first in either result, and the text has no braces of its own.
const char* kInfo =
    R"("capabilities":{"tools":{}},"instructions":"Workspace paths are /<mount>/<key>; call mounts first to see mounts, modes and limits.")";

TEST_F(Session, AnswersLineByLine) {
  start();
  struct Case {
    std::string in, out;
  };
  // All cases run in one session, so their order counts. The initialize with id 2 settles on
  // 2025-03-26, and that is why [1,2] further down gets an array of two errors and not a single
  // one. An id comes back with its own type, number or string; an id of another type is answered
  // as null.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":0,"method":"ping"})", R"({"id":0,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"echo"}})",
       R"({"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"echoed","type":"text"}],"isError":false,"structuredContent":{"data":{"args":{},"bytes":-5},"ok":true}}})"},
      {R"({"jsonrpc":"2.0","id":"a","method":"initialize","params":{"protocolVersion":"2026-07-28","clientInfo":{"name":"cl","version":"9"}}})",
       std::string(R"({"id":"a","jsonrpc":"2.0","result":{)") + kInfo +
           R"(,"protocolVersion":"2025-11-25","serverInfo":{"name":"orvo-agent","version":"0.1.0"}}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"initialize","params":{"protocolVersion":"2025-03-26"}})",
       std::string(R"({"id":2,"jsonrpc":"2.0","result":{)") + kInfo +
           R"(,"protocolVersion":"2025-03-26","serverInfo":{"name":"orvo-agent","version":"0.1.0"}}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":null}})",
       R"({"id":3,"jsonrpc":"2.0","result":{"tools":[{"name":"echo"},{"name":"nap"}]}})"},
      // Every tool is on the one page: no cursor is known.
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":"bogus"}})",
       R"({"error":{"code":-32602,"message":"invalid params: unknown cursor"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"tools/list","params":{"cursor":5}})",
       R"({"error":{"code":-32602,"message":"invalid params: unknown cursor"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"nope","arguments":{"path":"/d/x"}}})",
       R"({"id":4,"jsonrpc":"2.0","result":{"content":[{"text":"InvalidArgument: unknown tool","type":"text"}],"isError":true,"structuredContent":{"error":{"code":"InvalidArgument","message":"unknown tool"},"ok":false}}})"},
      {R"({"jsonrpc":"2.0","id":5,"method":"tools/call","params":{"name":"storage"}})",
       R"({"id":5,"jsonrpc":"2.0","result":{"content":[{"text":"BackendError: Unexpected (temporary) at stat, context: { uri: [redacted] }","type":"text"}],"isError":true,"structuredContent":{"error":{"code":"BackendError","message":"Unexpected (temporary) at stat, context: { uri: [redacted] }","retryable":false},"ok":false}}})"},
      {R"({"jsonrpc":"2.0","id":6,"method":"tools/call","params":{"arguments":[]}})",
       R"({"error":{"code":-32602,"message":"invalid params: tools/call needs a string name"},"id":6,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"_meta":{"protocolVersion":"2026-07-28"}}})",
       R"({"error":{"code":-32601,"message":"ping"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":8,"method":"resources/read"})",
       R"({"error":{"code":-32601,"message":"resources/read"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":9,"method":"prompts/list"})", R"({"id":9,"jsonrpc":"2.0","result":{"prompts":[]}})"},
      {R"({"jsonrpc":"2.0","id":10,"method":"server/discover"})",
       std::string(R"({"id":10,"jsonrpc":"2.0","result":{)") + kInfo +
           R"(,"serverInfo":{"name":"orvo-agent","version":"0.1.0"},"supportedVersions":["2024-11-05","2025-03-26","2025-06-18","2025-11-25","2026-07-28"]}})"},
      {R"({"jsonrpc":"2.0","id":11,"method":"tools/call",)",
       R"({"error":{"code":-32700,"message":"parse error: the line is not valid JSON"},"id":null,"jsonrpc":"2.0"})"},
      // 2025-03-26 has batches: each element is a request of its own.
      {R"([1,2])",
       R"([{"error":{"code":-32600,"message":"invalid request: not a JSON-RPC 2.0 message"},"id":null,"jsonrpc":"2.0"},)"
       R"({"error":{"code":-32600,"message":"invalid request: not a JSON-RPC 2.0 message"},"id":null,"jsonrpc":"2.0"}])"},
      {R"({"jsonrpc":"1.0","id":12,"method":"ping"})",
       R"({"error":{"code":-32600,"message":"invalid request: not a JSON-RPC 2.0 message"},"id":12,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":13,"method":7})",
       R"({"error":{"code":-32600,"message":"invalid request: method must be a string and id a string or integer"},"id":13,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","id":[1],"method":"ping"})",
       R"({"error":{"code":-32600,"message":"invalid request: method must be a string and id a string or integer"},"id":null,"jsonrpc":"2.0"})"},
  };
  // Each answer is read before the next request is sent, so the lines pair up without looking at
  // ids.
  for (const Case& c : cases) EXPECT_EQ(ask(c.in), c.out) << c.in;
  // Notifications and replies get no answer: the next line answers the ping.
  send("{\"jsonrpc\":\"2.0\",\"method\":\"notifications/initialized\"}\n{\"jsonrpc\":\"2.0\",\"id\":99,\"result\":{}}\n");
  // Had the session answered the notification or the stray reply, that line would be read here in
  // place of the one for id 14.
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":14,"method":"ping"})"), R"({"id":14,"jsonrpc":"2.0","result":{}})");
  // A line over the bound is refused whole, and the session goes on.
  send(std::string(kMaxLineBytes + 10, ' ') + "\n");
  // The bound is 64 MiB and the line is 10 bytes longer. No id can be taken from a refused line,
  // so the answer carries null.
  EXPECT_EQ(next(), R"({"error":{"code":-32600,"message":"invalid request: line longer than 67108864 bytes"},"id":null,"jsonrpc":"2.0"})");
  // The rest of the long line must be gone by now; leftover bytes would be taken for a message and
  // answered ahead of this ping.
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":15,"method":"ping"})"), R"({"id":15,"jsonrpc":"2.0","result":{}})");
  end_input();
  // With every answer already read, "" here means that the server closed its end, not that a line
  // is late.
  EXPECT_EQ(next(), "");
  server_.join();
  // The session counts as a success because an initialize was among the cases;
  // CancelledRequestGetsNoAnswer shows the outcome without one.
  EXPECT_TRUE(result_);
}

// A JSON-RPC batch is one array of answers where the negotiated version has
// batches (2024-11-05, 2025-03-26), and one invalid request before any
// version is negotiated and from 2025-06-18 on.
TEST_F(Session, BatchesForTheVersionsThatHaveThem) {
  start();
  const std::string batch = R"([{"jsonrpc":"2.0","id":10,"method":"ping"},{"jsonrpc":"2.0","id":11,"method":"tools/list"}])";
  const std::string both =
      R"([{"id":10,"jsonrpc":"2.0","result":{}},{"id":11,"jsonrpc":"2.0","result":{"tools":[{"name":"echo"},{"name":"nap"}]}}])";
  const std::string refused =
      R"({"error":{"code":-32600,"message":"invalid request: not a JSON-RPC 2.0 message"},"id":null,"jsonrpc":"2.0"})";
  // Negotiates again within the same session. Checking that the reply names the requested version
  // makes sure the batch that follows is judged under that version and not under a fallback.
  auto initialize = [&](const std::string& version) {
    EXPECT_THAT(ask(R"({"jsonrpc":"2.0","id":"i","method":"initialize","params":{"protocolVersion":")" + version + R"("}})"),
                ::testing::HasSubstr("\"protocolVersion\":\"" + version + "\""));
  };
  // No version is settled yet, so the whole array counts as one invalid message and gets a single
  // error with a null id.
  EXPECT_EQ(ask(batch), refused) << "before initialize";
  initialize("2025-03-26");
  EXPECT_EQ(ask(batch), both);
  struct Case {
    std::string in, out;
  };
  // These run under 2025-03-26. In the second case six messages give four answers: the nap takes
  // 300 ms and the echo none, yet id 1 still comes first.
  const Case cases[] = {
      {"[]", R"({"error":{"code":-32600,"message":"invalid request: an empty batch"},"id":null,"jsonrpc":"2.0"})"},
      // Answers keep the requests' order, whichever ends first; a
      // notification and a stray reply get none.
      {R"([{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"nap"}},)"
       R"({"jsonrpc":"2.0","method":"notifications/initialized"},{"jsonrpc":"2.0","id":98,"result":{}},)"
       R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"echo","arguments":{"a":1}}},)"
       R"({"jsonrpc":"2.0","id":3,"method":7},{"jsonrpc":"2.0","id":4,"method":"tools/list","params":{"cursor":"bogus"}}])",
       R"([{"id":1,"jsonrpc":"2.0","result":{"content":[{"text":"rested","type":"text"}],"isError":false,"structuredContent":{"data":{"bytes":12,"trash":null},"ok":true}}},)"
       R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"echoed","type":"text"}],"isError":false,"structuredContent":{"data":{"args":{"a":1},"bytes":-5},"ok":true}}},)"
       R"({"error":{"code":-32600,"message":"invalid request: method must be a string and id a string or integer"},"id":3,"jsonrpc":"2.0"},)"
       R"({"error":{"code":-32602,"message":"invalid params: unknown cursor"},"id":4,"jsonrpc":"2.0"}])"},
      {R"([{"jsonrpc":"2.0","id":5,"method":"initialize","params":{"protocolVersion":"2025-03-26"}}])",
       R"([{"error":{"code":-32600,"message":"invalid request: initialize cannot be part of a batch"},"id":5,"jsonrpc":"2.0"}])"},
  };
  for (const Case& c : cases) EXPECT_EQ(ask(c.in), c.out) << c.in;
  // Answers are held for the whole batch, so its size is bounded.
  std::string pings = "[";
  // Builds 1025 elements, one more than a batch may hold, each followed by a comma.
  for (int i = 0; i < 1025; ++i) pings += R"({"jsonrpc":"2.0","id":)" + std::to_string(i) + R"(,"method":"ping"},)";
  // The last comma turns into the closing bracket, which makes the text a valid array.
  pings.back() = ']';
  EXPECT_EQ(ask(pings),
            R"({"error":{"code":-32600,"message":"invalid request: a batch of more than 1024 messages"},"id":null,"jsonrpc":"2.0"})");
  // Cuts from the comma before the last element to the end, closing bracket included. That leaves
  // exactly 1024 elements, and the next line adds the bracket again.
  pings.erase(pings.rfind(",{"));
  // Only the number of answers is checked, which shows that the limit itself is still accepted.
  EXPECT_EQ(Json::parse(ask(pings + "]")).size(), 1024u);
  // A batch of notifications only has no answer: the next line answers the ping.
  send(R"([{"jsonrpc":"2.0","method":"notifications/initialized"}])" "\n");
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":6,"method":"ping"})"), R"({"id":6,"jsonrpc":"2.0","result":{}})");
  // A request of a batch that is cancelled leaves only the others' answers.
  send(R"([{"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"sleep"}},{"jsonrpc":"2.0","id":7,"method":"ping"}])" "\n");
  // Gives the batch time to start, so that the cancellation meets a running call.
  std::this_thread::sleep_for(100ms);
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"s"}})" "\n"
       R"({"jsonrpc":"2.0","id":8,"method":"ping"})" "\n");
  // The batch's answer and the separate ping are independent and may arrive in either order, so
  // both lines are collected and compared as a set.
  const std::string first = next();
  EXPECT_THAT((std::vector<std::string>{first, next()}),
              ::testing::UnorderedElementsAre(R"({"id":8,"jsonrpc":"2.0","result":{}})",
                                              R"([{"id":7,"jsonrpc":"2.0","result":{}}])"));
  // A later initialize replaces the version: batches are refused from here, accepted again after
  // 2024-11-05, and refused once more after 2025-11-25.
  initialize("2025-06-18");
  EXPECT_EQ(ask(batch), refused);
  initialize("2024-11-05");
  EXPECT_EQ(ask(batch), both);
  initialize("2025-11-25");
  EXPECT_EQ(ask(batch), refused);
}

// Nesting past the bound anywhere in a message is refused like any
// malformed request, with the id when it can be read; the session goes on.
TEST_F(Session, ALargeAnswerComesWholeAsOneLine) {
  start();
  // The answer is over 4 MiB, more than the pipe takes at once, so the server can finish writing
  // only while next() keeps reading.
  const std::string got = ask(R"({"jsonrpc":"2.0","id":"b","method":"tools/call","params":{"name":"big"}})");
  // The prewritten summary and data must appear unchanged at their places inside the usual
  // envelope, with no line break between the parts.
  const std::string want = R"({"id":"b","jsonrpc":"2.0","result":{"content":[{"text":")" + std::string(1 << 20, 's') +
                           R"(","type":"text"}],"isError":false,"structuredContent":{"data":{"blob":")" +
                           std::string(3 << 20, 'd') + R"("},"ok":true}}})";
  EXPECT_EQ(got.size(), want.size());
  // Compared as a boolean so that a mismatch prints the first 200 characters and not two texts of
  // several megabytes.
  EXPECT_TRUE(got == want) << got.substr(0, 200);
  // A further exchange shows that nothing of the large answer was left behind its line end.
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), R"({"id":1,"jsonrpc":"2.0","result":{}})");
}

TEST_F(Session, DeepNestingIsRefusedAndTheSessionGoesOn) {
  start();
  // 100,000 levels would overflow the stack of code that recurses once per level, so merely
  // getting an answer is part of the test.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  // The same depth made of objects, since arrays and objects reach the parser as different events.
  const std::string deep_object = [] {
    std::string s;
    for (int i = 0; i < 100000; ++i) s += "{\"a\":";
    return s + "1" + std::string(100000, '}');
  }();
  // Taken after the deep texts are built, so their own memory is not counted against the session.
  const long before = test::peak_kb();
  struct Case {
    std::string in, out;
  };
  // Has no braces because each expected answer adds its own id after it; "error" sorts before
  // "id", so it always stands first.
  const std::string refused = R"("error":{"code":-32600,"message":"invalid request: nested deeper than 128 levels"})";
  // The id is found even when it follows the deep part, as in the second case. The message object
  // and params are two levels, so 126 brackets make 128, which is still read. With 127 the
  // innermost array would be level 129 and is cut, and the request is refused.
  const Case cases[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":)" + deep + "}",
       "{" + refused + R"(,"id":1,"jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","params":{"x":)" + deep_object + R"(},"id":"d","method":"tools/call"})",
       "{" + refused + R"(,"id":"d","jsonrpc":"2.0"})"},
      {R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":)" + deep + "}}",
       "{" + refused + R"(,"id":null,"jsonrpc":"2.0"})"},
      {deep, R"({"error":{"code":-32600,"message":"invalid request: not a JSON-RPC 2.0 message"},"id":null,"jsonrpc":"2.0"})"},
      // 128 levels in all are still read.
      {R"({"jsonrpc":"2.0","id":2,"method":"ping","params":{"a":)" + std::string(126, '[') + std::string(126, ']') +
           "}}",
       R"({"id":2,"jsonrpc":"2.0","result":{}})"},
      {R"({"jsonrpc":"2.0","id":3,"method":"ping","params":{"a":)" + std::string(127, '[') + std::string(127, ']') +
           "}}",
       "{" + refused + R"(,"id":3,"jsonrpc":"2.0"})"},
  };
  // Only the first 80 characters of a request are printed on failure, as some are hundreds of
  // kilobytes long.
  for (const Case& c : cases) EXPECT_EQ(ask(c.in), c.out) << c.in.substr(0, 80);
  // Deep tool arguments reach the dispatcher, which refuses them (below).
  EXPECT_THAT(ask(R"({"jsonrpc":"2.0","id":4,"method":"tools/call","params":{"name":"nope","arguments":{"path":)" +
                  deep + "}}}"),
              ::testing::HasSubstr(R"("id":4)"));
  // The session still answers normally after the deep tool arguments.
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":5,"method":"ping"})"), R"({"id":5,"jsonrpc":"2.0","result":{}})");
  // Allows 200 MiB of growth at the peak. Skipped levels are only counted and not built, so deep
  // input must not cost memory per level.
  EXPECT_LT(test::peak_kb() - before, 200 * 1024) << "kB more at peak";
}

TEST_F(Session, CancelledRequestGetsNoAnswer) {
  start();
  // Sent without reading an answer, because none may come.
  send(R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"sleep"}})" "\n");
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"s"}})" "\n");
  // The ping's answer must be the first line out, so the cancelled call has written nothing before
  // it.
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"), R"({"id":1,"jsonrpc":"2.0","result":{}})");
  // Timing starts before the input closes, so it covers the whole shutdown.
  const auto before = std::chrono::steady_clock::now();
  end_input();
  EXPECT_EQ(next(), "");  // the cancelled call never answers
  server_.join();
  // The limit lies below both the 5 s drain and the 60 s sleep. A cancelled call that still
  // counted as running would hold the shutdown past it.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 4s);
  // Pings are answered without an initialize, but a session that ends without one returns an
  // error.
  EXPECT_FALSE(result_);  // no initialize ever came
  EXPECT_EQ(result_.error().full(), "connection closed: initialize request");
}

// With one permit, a call waits for the running one, but a job call (to
// watch or cancel a copy) never waits.
TEST_F(Session, JobCallsTakeNoRequestPermit) {
  // A single permit makes the waiting visible: one running call is enough to block the next.
  start(std::nullopt, 1);
  send(R"({"jsonrpc":"2.0","id":"s","method":"tools/call","params":{"name":"sleep"}})" "\n");
  // Lets the sleeper take the permit before the echo arrives; otherwise the echo could run first.
  std::this_thread::sleep_for(100ms);
  send(R"({"jsonrpc":"2.0","id":"e","method":"tools/call","params":{"name":"echo"}})" "\n");
  // The echo was sent earlier, so reading the job's answer first shows both that the echo is
  // waiting and that the job call passed it.
  EXPECT_EQ(ask(R"({"jsonrpc":"2.0","id":"j","method":"tools/call","params":{"name":"job","arguments":{"id":"1"}}})"),
            R"({"id":"j","jsonrpc":"2.0","result":{"content":[{"text":"job 1 running","type":"text"}],"isError":false,"structuredContent":{"data":{},"ok":true}}})");
  // The echo still waits behind the sleeper; cancelling it lets the echo in.
  send(R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"requestId":"s"}})" "\n");
  // The echo answers well before the 60 s are over, so cancelling the sleeper must have given the
  // permit back. No line for "s" comes before it.
  EXPECT_THAT(next(), ::testing::StartsWith(R"({"id":"e",)"));
}

// Input that is a file is read on the calling thread, a pipe on the
// runtime; both read every line, a last one without its line end too, and
// the pipe is handed back as it came (blocking).
TEST(SessionInput, AFileAndAPipeAreReadToTheirEnd) {
  // Covers three line forms: one ending in CR LF, an empty one, and a last one that stops at the
  // end of input without a newline.
  const std::string input =
      "{\"jsonrpc\":\"2.0\",\"id\":1,\"method\":\"initialize\",\"params\":{}}\r\n"
      "\n{\"jsonrpc\":\"2.0\",\"id\":2,\"method\":\"tools/call\",\"params\":{\"name\":\"echo\"}}\n"
      "{\"jsonrpc\":\"2.0\",\"id\":3,\"method\":\"ping\"}";
  for (const bool from_file : {true, false}) {
    SCOPED_TRACE(from_file ? "file" : "pipe");
    int in = -1;
    if (from_file) {
      const auto path = test::fresh_dir("session-input") / "lines";
      {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the file is opened for reading.
        std::ofstream(path) << input;
      }
      in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } else {
      int p[2];
      ASSERT_EQ(::pipe(p), 0);
      // Nothing reads the pipe yet, so the text must fit into it whole. The write end is closed
      // right after, which gives serve() its end of input.
      ASSERT_EQ(::write(p[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
      ::close(p[1]);
      in = p[0];
    }
    ASSERT_GE(in, 0);
    int out[2];
    // The answers are read only after serve() has returned, so they must all fit into this pipe.
    // The inputs here are kept small enough for that.
    ASSERT_EQ(::pipe(out), 0);
    auto workspace = WorkspaceContext::create("ws", workspace::WorkspaceFs{}, {}, std::nullopt);
    ASSERT_TRUE(workspace) << workspace.error().full();
    auto tools = std::make_shared<tools::AuditedDispatcher>(*workspace, std::make_shared<FakeTools>());
    auto context = std::make_shared<SessionContext>(std::move(*workspace), std::move(tools));
    // Remembered so that a non-blocking mode left behind by serve() would show up in the
    // comparison after it.
    const int flags = ::fcntl(in, F_GETFL);
    // Runs on the test's own thread and returns once the input has ended and the requests are
    // answered.
    EXPECT_TRUE(serve(context, in, out[1], ServeOptions{}));
    EXPECT_EQ(::fcntl(in, F_GETFL), flags);
    ::close(in);
    ::close(out[1]);
    std::string text;
    char buf[4096];
    // The loop ends because the write end was closed above; with it open, the last read would
    // block forever.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    // The answers are looked for anywhere in the text, so the test does not depend on the order in
    // which they were written.
    EXPECT_THAT(text, ::testing::HasSubstr(R"({"id":1,"jsonrpc":"2.0","result":{)"));
    EXPECT_THAT(text, ::testing::HasSubstr(R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"echoed")"));
    EXPECT_THAT(text, ::testing::HasSubstr(R"({"id":3,"jsonrpc":"2.0","result":{}})"));
    // Three requests give three lines: the empty line gets neither an answer nor an error.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3);
  }
}

TEST_F(Session, EndOfInputLetsRepliesAndAuditRowsFinish) {
  auto database = db::open(test::fresh_dir("mcp-audit") / "metadata.sqlite", true);
  ASSERT_TRUE(database) << database.error().full();
  // Passes a copy of the handle, so the test can still read the table after the session has ended.
  start(*database);
  send(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"clientInfo":{"name":"cl","version":"2"}}})" "\n");
  // Waits for the initialize answer and drops it, so the client's name and version are known
  // before the call that must record them.
  next();
  send(R"({"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"nap","arguments":{"path":"/d/a","to":"x"}}})" "\n");
  // The nap takes 300 ms, so the input normally ends while the call is still running.
  end_input();
  EXPECT_EQ(next(), R"({"id":2,"jsonrpc":"2.0","result":{"content":[{"text":"rested","type":"text"}],"isError":false,"structuredContent":{"data":{"bytes":12,"trash":null},"ok":true}}})");
  // After the join the row is read without any further wait, so serve() must not return before the
  // audit write is done.
  server_.join();
  EXPECT_TRUE(result_);
  auto row = database
                 ->submit_read([](db::Connection& c) -> Result<std::string> {
                   // Joins the columns into one string so that a single comparison covers the row.
                   // In SQL a NULL in any of them would make the whole text NULL.
                   auto st = c.prepare("SELECT workspace||' '||client_name||' '||client_version||' '||tool||' '||paths||' '||bytes||' '||result||' '||trash FROM agent_audit");
                   if (!st) return std::unexpected(st.error());
                   if (!*st->step()) return std::string("no row");
                   return std::string(st->text(0));
                 })
                 .wait();
  ASSERT_TRUE(row);
  // The relative "to":"x" is left out of the paths. The 12 and the null are the "bytes" and
  // "trash" of the nap's own data.
  EXPECT_EQ(*row, R"(ws cl 2 nap ["/d/a"] 12 Ok null)");
}

}  // namespace
}  // namespace orvo::server
