#pragma once
// A workspace on moto for the tool tests: mounts of a fresh bucket, an
// optional metadata database, the session context, and a call that runs a
// tool through the dispatcher (so the catalogue's checks apply) and checks
// every outcome against the tool's published output schema.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "db/open.h"
#include "dispatch/dispatch.h"
#include "lib/context.h"
#include "storage/objects.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "tool_schema_check.h"
#include "workspace/workspace_fs.h"

namespace orvo::test {

using Json = nlohmann::json;

struct ToolWorkspace : ::testing::Test {
  const S3Server& srv = moto();
  std::string bucket = fresh_bucket(srv);
  storage::StorageClient client = client_for(srv, bucket);
  std::filesystem::path db_path = fresh_dir("tools") / "metadata.sqlite";
  std::shared_ptr<WorkspaceContext> context;

  workspace::Mount mount(std::string name, std::string prefix, workspace::MountMode mode) const {
    workspace::Mount m;
    m.name = std::move(name);
    m.profile.endpoint = srv.endpoint;
    m.profile.region = srv.region;
    m.profile.bucket = bucket;
    m.profile.access_key_id = srv.access_key;
    m.profile.secret_access_key = srv.secret_key;
    m.prefix = std::move(prefix);
    m.mode = mode;
    return m;
  }

  // Read mount "r" on "ro/", write mount "w" on "rw/", full mount "f" on "full/".
  void open(std::vector<workspace::Mount> mounts = {}, bool with_db = false, workspace::agent_config::Limits limits = {}) {
    if (mounts.empty()) {
      mounts = {mount("r", "ro", workspace::MountMode::Read), mount("w", "rw", workspace::MountMode::Write),
                mount("f", "full", workspace::MountMode::Full)};
    }
    db::Database d;
    std::optional<db::Database> handle;
    if (with_db) {
      auto opened = db::open(db_path, true);
      ASSERT_TRUE(opened) << opened.error().full();
      d = *opened;
      handle = d;
    }
    auto fs = workspace::validate_mounts(std::move(mounts), nullptr, d);
    ASSERT_TRUE(fs) << fs.error().full();
    auto ctx = WorkspaceContext::create("ws", std::move(*fs), limits, handle);
    ASSERT_TRUE(ctx) << ctx.error().full();
    context = *ctx;
  }

  void put(const std::string& key, const std::string& body) {
    auto r = await([&]() { return storage::write(client, key, std::vector<std::uint8_t>(body.begin(), body.end())); });
    ASSERT_TRUE(r) << r.error().full();
  }
  std::string body(const std::string& key) {
    auto r = await([&]() { return storage::read_all(client, key); });
    return r ? std::string(r->begin(), r->end()) : "<missing>";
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
    Json envelope = out ? tools::testing::success_envelope(out->data) : tools::testing::error_envelope(out.error());
    std::string fault = tools::testing::envelope_fault(tool, envelope);
    EXPECT_EQ(fault, "") << tool << " " << envelope.dump();
    if (out) {
      envelope["text"] = out->summary;
      if (out->image) envelope["image"] = Json{{"data", out->image->second}, {"mime", out->image->first}};
    }
    return envelope;
  }

  static Json error(const char* code, const char* message) { return errors::error_object(code, message); }
};

}  // namespace orvo::test
