// The dispatcher's checks, driven by catalogue rows: unknown tools and
// arguments, required ones, the record reader, the rows' own checks, and the
// handler that runs only for an accepted call.

#include <gtest/gtest.h>

#include "dispatch/dispatch.h"
#include "wire/wire_json.h"
#include "runtime/runtime.h"

namespace orvo::tools {
namespace {

// Exercises the dispatcher at two depths. The first test calls the check alone on real catalogue
// rows, some of which break more than one rule so that the order of checks shows. The second
// builds a dispatcher over a one-row table and sends calls through the full dispatch on the
// runtime, where a counter shared with the handler shows that refused calls stop before it.
TEST(ToolDispatch, ChecksInOrder) {
  struct Case {
    const char* tool;
    std::string args;
    const char* message;  // "" when accepted
  };
  // The brackets balance, so depth is the only thing wrong with this value.
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const Case cases[] = {
      {"LS", R"({})", "unknown tool"},
      // Nested past the wire bound, whatever the member: no tool takes it.
      {"ls", R"({"bogus":)" + deep + "}", "invalid tool arguments"},
      {"ls", R"({"path":"/a","depth":)" + deep + "}", "invalid tool arguments"},
      {"mounts", R"({"path":null})", "unknown argument for this tool"},
      {"ls", R"({"bogus":1})", "unknown argument for this tool"},
      {"ls", R"({"path":null})", "missing required argument"},
      {"ls", R"({"limit":1})", "missing required argument"},
      {"ls", R"({"path":"/a","limit":-1})", "invalid tool arguments"},
      {"ls", R"({"path":"/a","fresh":1})", "invalid tool arguments"},
      {"edit", R"({"path":"/a","old":"","new":"x"})", "old must not be empty"},
      {"edit", R"({"path":"/a","old":5,"new":"x"})", "invalid tool arguments"},
      {"job", R"({"id":"1","action":"Status"})", "job action must be status or cancel"},
      {"job", R"({"id":"1","action":"cancel"})", ""},
      {"job", R"({"id":"1"})", ""},
      {"mounts", R"({})", ""},
  };
  const CatalogueDispatcher dispatcher(nullptr);
  for (const Case& c : cases) {
    // Cut to 40 characters, or a failing deep row would print some 200,000 brackets.
    const std::string label = std::string(c.tool) + c.args.substr(0, 40);
    auto r = dispatcher.check(c.tool, wire::read_json(c.args).value);
    if (*c.message == '\0') {
      EXPECT_TRUE(r) << label;
    } else {
      ASSERT_FALSE(r) << label;
      EXPECT_EQ(r.error(), errors::error_object("InvalidArgument", c.message)) << label;
    }
  }
}

int routed = 0;

boost::asio::awaitable<ToolOutcome> echo(std::shared_ptr<WorkspaceContext>, std::string tool, Args args) {
  ++routed;
  // Dereferencing path relies on the row below, which lists it as required.
  co_return ToolOutput{tool, std::nullopt, nlohmann::json{{"path", *args.path}}};
}

// A null return accepts the call; otherwise the text becomes the error message.
const char* refuse_root(const Args& args) { return args.path == "/" ? "not the root" : nullptr; }

// This row takes only path and depth, so limit is unknown here although the real ls accepts it.
const ToolSpec kRows[] = {
    {"ls", "", "path depth", "path", true, false, true, "path", echo, refuse_root},
};

TEST(ToolDispatch, RunsTheRowsHandlerOnlyWhenAccepted) {
  auto dispatcher = std::make_shared<CatalogueDispatcher>(nullptr, kRows);
  EXPECT_EQ(dispatcher->list_tools().size(), 1u);
  auto call = [&](std::string tool, const char* args) {
    // Two results nest: the outer one is the spawned task's, the inner one the tool's. A refused
    // call is therefore a good outer result holding a failed inner one.
    return runtime::spawn([dispatcher, tool, a = nlohmann::json::parse(args)]() mutable {
             return dispatcher->dispatch(tool, std::move(a));
           })
        .wait();
  };
  auto ok = call("ls", R"({"path":"/d/"})");
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->summary, "ls");
  EXPECT_EQ((*ok)->data, nlohmann::json({{"path", "/d/"}}));
  auto unknown = call("ls", R"({"path":"/d/","limit":1})");
  ASSERT_TRUE(unknown && !*unknown);
  auto root = call("ls", R"({"path":"/"})");
  ASSERT_TRUE(root && !*root);
  EXPECT_EQ(root->error(), errors::error_object("InvalidArgument", "not the root"));
  EXPECT_EQ(routed, 1);
}

}  // namespace
}  // namespace orvo::tools
