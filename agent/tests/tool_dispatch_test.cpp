// The dispatcher's checks, driven by a catalogue: unknown tools and
// arguments, required ones, the record reader, and the two tool checks.

#include <gtest/gtest.h>

#include "dispatch/dispatch.h"
#include "runtime/runtime.h"

namespace orvo::tools {
namespace {

const nlohmann::json kCatalogue = nlohmann::json::parse(R"([
  {"name":"mounts","inputSchema":{"type":"object","properties":{},"required":[]}},
  {"name":"ls","inputSchema":{"type":"object","properties":{"path":{},"limit":{},"fresh":{}},"required":["path"]}},
  {"name":"edit","inputSchema":{"type":"object","properties":{"path":{},"old":{},"new":{}},"required":["path","old","new"]}},
  {"name":"job","inputSchema":{"type":"object","properties":{"id":{},"action":{}},"required":["id"]}}
])");

TEST(ToolDispatch, ChecksInOrder) {
  struct Case {
    const char* tool;
    const char* args;
    const char* message;  // "" when accepted
  };
  const Case cases[] = {
      {"LS", R"({})", "unknown tool"},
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
  for (const Case& c : cases) {
    auto r = check_call(kCatalogue, c.tool, nlohmann::json::parse(c.args));
    if (*c.message == '\0') {
      EXPECT_TRUE(r) << c.tool << c.args;
    } else {
      ASSERT_FALSE(r) << c.tool << c.args;
      EXPECT_EQ(r.error(), errors::error_object("InvalidArgument", c.message)) << c.tool << c.args;
    }
  }
}

TEST(ToolDispatch, RoutesTheRecordOnlyWhenAccepted) {
  int routed = 0;
  auto dispatcher = std::make_shared<CatalogueDispatcher>(
      [] { return kCatalogue; },
      [&routed](std::string name, Args args) -> boost::asio::awaitable<server::ToolOutcome> {
        ++routed;
        co_return server::ToolOutput{name, std::nullopt, nlohmann::json{{"path", *args.path}}};
      });
  auto call = [&](std::string tool, const char* args) {
    return runtime::spawn([dispatcher, tool, a = nlohmann::json::parse(args)]() mutable {
             return dispatcher->dispatch(tool, std::move(a));
           })
        .wait();
  };
  auto ok = call("ls", R"({"path":"/d/"})");
  ASSERT_TRUE(ok && *ok);
  EXPECT_EQ((*ok)->data, nlohmann::json({{"path", "/d/"}}));
  auto refused = call("ls", R"({"path":"/d/","depth":1})");
  ASSERT_TRUE(refused && !*refused);
  EXPECT_EQ(routed, 1);
}

}  // namespace
}  // namespace orvo::tools
