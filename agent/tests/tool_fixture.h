#pragma once
// The session context over a test workspace on moto, and a call that runs
// a tool through the dispatcher (so the catalogue's checks apply) and checks
// every outcome against the tool's published output schema.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dispatch/dispatch.h"
#include "tools/context.h"
#include "support/workspace_fixture.h"
#include "tool_schema_check.h"

namespace orvo::test {

using Json = nlohmann::json;

struct ToolWorkspace : WorkspaceFixture {
  using WorkspaceFixture::WorkspaceFixture;
  storage::StorageClient& client = direct;
  std::shared_ptr<WorkspaceContext> context;

  // Read mount "r" on "ro/", write mount "w" on "rw/", full mount "f" on "full/".
  void open(std::vector<workspace::Mount> mounts = {}, bool with_db = false, workspace::agent_config::Limits limits = {}) {
    if (mounts.empty()) {
      mounts = {mount("r", "ro", workspace::MountMode::Read), mount("w", "rw", workspace::MountMode::Write),
                mount("f", "full", workspace::MountMode::Full)};
    }
    std::optional<db::Database> handle;
    if (with_db) handle = open_database();
    auto fs = workspace::validate_mounts(std::move(mounts), nullptr, handle.value_or(db::Database{}));
    ASSERT_TRUE(fs) << fs.error().full();
    auto ctx = WorkspaceContext::create("ws", std::move(*fs), limits, handle);
    ASSERT_TRUE(ctx) << ctx.error().full();
    context = *ctx;
  }

  // The dispatcher's checks against the published catalogue, then the tool.
  static boost::asio::awaitable<tools::ToolOutcome> run(std::shared_ptr<WorkspaceContext> ctx, std::string tool,
                                                         Json args) {
    tools::CatalogueDispatcher dispatcher(std::move(ctx));
    auto r = dispatcher.dispatch(std::move(tool), std::move(args));
    tools::ToolOutcome out = co_await std::move(r);
    co_return out;
  }

  // The outcome as the session would wrap it: {"ok", "data"|"error"}, plus
  // the text under "text" for successes. Fails the test when the envelope
  // breaks the tool's output schema.
  Json call(const std::string& tool, Json args) {
    args = Json::parse(args.dump());  // numbers as they arrive from the wire
    auto ctx = context;
    auto out = await([ctx, tool, args]() mutable { return run(ctx, tool, std::move(args)); });
    Json envelope = out ? tools::testing::success_envelope(tools::data_of(*out)) : tools::testing::error_envelope(out.error());
    std::string fault = tools::testing::envelope_fault(tool, envelope);
    EXPECT_EQ(fault, "") << tool << " " << envelope.dump();
    if (out) {
      envelope["text"] = out->summary;
      // The text a tool quoted itself is the text, quoted as the tree would.
      if (!out->summary_json.empty()) {
        EXPECT_EQ(out->summary_json, Json(out->summary).dump(-1, ' ', false, Json::error_handler_t::replace));
      }
      if (out->image) envelope["image"] = Json{{"data", out->image->second}, {"mime", out->image->first}};
    }
    return envelope;
  }

  static Json error(const char* code, const char* message) { return errors::error_object(code, message); }
};

}  // namespace orvo::test
