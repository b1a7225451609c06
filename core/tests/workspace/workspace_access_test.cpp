// Resolving workspace paths against mounts and their modes, and the one
// request budget that every client of a workspace draws from.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <thread>

#include "paths/paths.h"
#include "profiles/profile.h"
#include "profiles/profiles.h"
#include "runtime/runtime.h"
#include "support/fault_proxy.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "support/workspace_fixture.h"
#include "workspace/agent_config.h"
#include "workspace/workspace_fs.h"

namespace orvo::test {
namespace {

using namespace std::chrono_literals;
using workspace::MountMode;
using workspace::VfsError;

// An empty endpoint goes to mount_of as it stands. The limit test passes the proxy's endpoint
// instead, so that its requests can be held and counted there.
workspace::Mount mount(const S3Server& srv, const std::string& bucket, std::string name, std::string prefix,
                       MountMode mode, const std::string& endpoint = {}) {
  return mount_of(srv, bucket, std::move(name), std::move(prefix), mode, endpoint);
}

// Returns a value so it can be used inside an expression, which rules out ASSERT_TRUE here. Text
// that does not parse marks the test as failed and yields an empty ParsedPath rather than reading
// an empty result.
workspace::ParsedPath parsed(std::string_view text) {
  auto p = workspace::path::parse(text);
  EXPECT_TRUE(p) << text;
  return p ? *p : workspace::ParsedPath{};
}

TEST(VfsAccess, ModesAllowAndRefuseExactly) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  // The prefix of "w" carries spaces and slashes on purpose: the table expects "rw/a.txt", so the
  // prefix has to be trimmed before it is joined to the key.
  auto fs = workspace::validate_mounts({mount(srv, bucket, "r", "ro", MountMode::Read),
                                  mount(srv, bucket, "w", " /rw/ ", MountMode::Write),
                                  mount(srv, bucket, "f", "", MountMode::Full)},
                                 nullptr, {});
  ASSERT_TRUE(fs) << fs.error().full();

  // When `refused` is empty, `key` holds the expected storage key. Otherwise `key` is null and is
  // not read.
  struct Case {
    const char* path;
    bool write, full;
    std::optional<VfsError::Kind> refused;
    const char* key;
  };
  // Write and full are separate demands. On the Write mount, "/w/a.txt" passes with write alone
  // and is refused as ReadOnly as soon as full is asked for, even without write. A mount's own
  // root resolves to its bare prefix: "/f" to an empty key, "/w/" to "rw/". "/R/a.txt" shows that
  // mount names are matched by case.
  const Case cases[] = {
      {"/r/a.txt", false, false, std::nullopt, "ro/a.txt"},
      {"/r/a.txt", true, false, VfsError::Kind::ReadOnly, nullptr},
      {"/r/a.txt", true, true, VfsError::Kind::ReadOnly, nullptr},
      {"/r/a.txt", false, true, VfsError::Kind::ReadOnly, nullptr},  // moving away from a read mount
      {"/w/a.txt", false, false, std::nullopt, "rw/a.txt"},
      {"/w/a.txt", true, false, std::nullopt, "rw/a.txt"},
      {"/w/a.txt", true, true, VfsError::Kind::ReadOnly, nullptr},
      {"/w/a.txt", false, true, VfsError::Kind::ReadOnly, nullptr},
      {"/f/a.txt", false, false, std::nullopt, "a.txt"},
      {"/f/a.txt", true, false, std::nullopt, "a.txt"},
      {"/f/a.txt", true, true, std::nullopt, "a.txt"},
      {"/f", false, false, std::nullopt, ""},
      {"/w/", false, false, std::nullopt, "rw/"},
      {"/", false, false, VfsError::Kind::OutsideWorkspace, nullptr},
      {"/nope/a.txt", false, false, VfsError::Kind::OutsideWorkspace, nullptr},
      {"/R/a.txt", false, false, VfsError::Kind::OutsideWorkspace, nullptr},
  };
  for (const auto& c : cases) {
    auto r = workspace::resolve_for_access(*fs, parsed(c.path), c.write, c.full);
    const std::string label = std::string(c.path) + (c.write ? " write" : "") + (c.full ? " full" : "");
    if (c.refused) {
      ASSERT_FALSE(r) << label;
      // Has to be an ASSERT, because the next line reads through this pointer.
      ASSERT_NE(workspace::as_vfs_error(r.error()), nullptr) << label;
      EXPECT_EQ(workspace::as_vfs_error(r.error())->kind, *c.refused) << label;
      EXPECT_EQ(r.error().full(), *c.refused == VfsError::Kind::ReadOnly ? "mount permissions refuse this operation"
                                                                        : "outside workspace")
          << label;
    } else {
      ASSERT_TRUE(r) << label << ": " << r.error().full();
      EXPECT_EQ(r->key, c.key) << label;
      EXPECT_EQ(r->mount, fs->find(parsed(c.path).mount)) << label;
    }
  }
  // One client for the three mounts on one bucket and key.
  EXPECT_EQ(fs->cache->clients.size(), 1u);

  // The key limit counts the prefix: "rw/" + 1021 bytes is the most.
  EXPECT_TRUE(workspace::resolve_for_access(*fs, parsed("/w/" + std::string(1021, 'k')), false, false));
  // 3 prefix bytes plus 1022 make 1025, one more than the 1024 accepted just above. A check made
  // on the path before the prefix is joined would let this one through.
  auto too_long = workspace::resolve_for_access(*fs, parsed("/w/" + std::string(1022, 'k')), false, false);
  ASSERT_FALSE(too_long);
  EXPECT_EQ(workspace::as_vfs_error(too_long.error())->kind, VfsError::Kind::InvalidPath);

  // A mount whose profile cannot give a client: the build error, nothing cached.
  auto broken = mount(srv, "", "x", "", MountMode::Full);
  // Validation still yields a workspace for the empty bucket; the failure is expected only when a
  // path is resolved and a client is needed.
  auto fs2 = workspace::validate_mounts({broken}, nullptr, {});
  auto r = workspace::resolve_for_access(*fs2, parsed("/x/a"), false, false);
  ASSERT_FALSE(r);
  // Null here tells a failed client build apart from a refusal by mode, workspace or path, which
  // would carry a VfsError.
  EXPECT_EQ(workspace::as_vfs_error(r.error()), nullptr);
  EXPECT_TRUE(fs2->cache->clients.empty());
}

TEST(VfsAccess, MountTrashFoldersOfOneStorage) {
  profiles::Profile p;
  p.endpoint = "http://s3.local";
  p.region = "r";
  p.bucket = "b";
  p.root = "";
  // Hides the file's own mount() and fills a ResolvedMount by hand. All share one profile, so
  // their storage differs only where `bucket` replaces the profile's.
  auto mount = [&](std::string prefix, std::string bucket = "") {
    workspace::ResolvedMount m;
    m.name = "m";
    m.profile = p;
    m.bucket = std::move(bucket);
    m.prefix = std::move(prefix);
    return m;
  };
  const std::vector<workspace::ResolvedMount> mounts = {mount("/work/"), mount(""), mount("work"), mount("x", "other")};
  // "/work/" and "work" reduce to the same folder, which is listed once, at its first place. The
  // empty prefix puts its folder at the bucket root, and the mount on "other" is left out because
  // its identity differs.
  EXPECT_EQ(workspace::mount_trash_folders(mounts, profiles::storage_identity(p)),
            (std::vector<std::string>{"work/.tavik-trash/", ".tavik-trash/"}));
  EXPECT_EQ(workspace::mount_trash_folders(mounts, profiles::storage_identity(p.endpoint, p.region, "other", p.root)),
            (std::vector<std::string>{"x/.tavik-trash/"}));
  EXPECT_TRUE(workspace::mount_trash_folders(mounts, "elsewhere").empty());
}

TEST(VfsAccess, ConfiguredTrashFoldersComeFromAgentJsonOverItsProfiles) {
  ::setenv("XDG_CONFIG_HOME", fresh_dir("config").c_str(), 1);
  EXPECT_TRUE(workspace::configured_trash_folders("any").empty());  // no agent.json yet
  profiles::Profile p;
  p.name = "a";
  p.endpoint = "http://s3.local";
  p.region = "r";
  p.bucket = "b";
  // Same storage as "a" under another name, so if this profile were ever picked,
  // "dup/.tavik-trash/" would show up in the result.
  profiles::Profile dup = p;
  dup.name = "dup";
  const auto file = paths::config_file("profiles.json");
  ASSERT_TRUE(paths::create_config_dir_for(file));
  // "dup" is written twice, which makes that name ambiguous.
  std::ofstream(file) << profiles::profiles_to_json({p, dup, dup});
  using workspace::agent_config::MountConfig;
  // Only "m" and "r" should count: "d" names the ambiguous profile, "n" a missing one, and "o"
  // lies in another bucket. "r" shows that a Read mount contributes its folder too, and that
  // folders are gathered across workspaces.
  const workspace::agent_config::Config config{{
      {"w1", {MountConfig{"m", "a", "", "work", MountMode::Full}, MountConfig{"d", "dup", "", "dup", MountMode::Full},
              MountConfig{"n", "none", "", "none", MountMode::Full}}, {}},
      {"w2", {MountConfig{"r", "a", "", "", MountMode::Read}, MountConfig{"o", "a", "other", "x", MountMode::Full}}, {}},
  }};
  ASSERT_TRUE(workspace::agent_config::save(config));
  // An ambiguous or missing profile reaches no storage.
  EXPECT_EQ(workspace::configured_trash_folders(profiles::storage_identity(p)),
            (std::vector<std::string>{"work/.tavik-trash/", ".tavik-trash/"}));
  // Malformed JSON must give an empty list, just as a missing file does.
  std::ofstream(paths::config_file("agent.json")) << "{";
  EXPECT_TRUE(workspace::configured_trash_folders(profiles::storage_identity(p)).empty());
}

TEST(VfsAccess, ZeroConcurrencyIsRefusedAndChangesNothing) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  auto fs = workspace::validate_mounts({mount(srv, bucket, "m", "", MountMode::Full)}, nullptr, {});
  ASSERT_TRUE(fs);
  // Puts a client in the cache before the refused call, so the last check can show that it gained
  // no limit.
  ASSERT_TRUE(workspace::resolve_for_access(*fs, parsed("/m/a"), false, false));
  auto r = workspace::set_backend_concurrency(*fs, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "concurrency must be positive");
  EXPECT_FALSE(fs->limiter);
  EXPECT_EQ(fs->backend_concurrency, 8u);
  EXPECT_FALSE(workspace::resolve_for_access(*fs, parsed("/m/a"), false, false)->client.config().request_limit);
}

// Every request through the proxy hangs until its caller goes away, so the
// requests the proxy has seen are the ones in flight.
TEST(VfsAccess, LimitHoldsAcrossMountsSharingAClient) {
  const auto& srv = moto();
  const auto bucket = fresh_bucket(srv);
  FaultProxy proxy(srv.host);
  auto fs = workspace::validate_mounts({mount(srv, bucket, "a", "x", MountMode::Read, proxy.endpoint()),
                                  mount(srv, bucket, "b", "y", MountMode::Full, proxy.endpoint())},
                                 nullptr, {});
  ASSERT_TRUE(fs);
  // One client cached before the limit is set; the other mount's is the same
  // client, reached after it.
  ASSERT_TRUE(workspace::resolve_for_access(*fs, parsed("/a/k"), false, false));
  // Set after a client was cached, so the limit must also reach clients handed out from the cache,
  // not just new ones.
  ASSERT_TRUE(workspace::set_backend_concurrency(*fs, 2));
  EXPECT_EQ(fs->backend_concurrency, 2u);
  // Copied after the limit is set; resolving through the copy must still draw on the limiter that
  // `fs` holds.
  const workspace::WorkspaceFs shared = *fs;

  // Far more hangs than the six requests below, so none of them completes and frees its permit
  // early.
  proxy.push(FaultProxy::Fault::Hang, 100);
  std::vector<runtime::Task<bool>> tasks;
  // Odd turns use mount "a" and even ones "b", three each, so a budget kept per mount would let
  // four requests out instead of two.
  for (int i = 0; i < 6; ++i) {
    auto resolved = workspace::resolve_for_access(shared, parsed(i % 2 ? "/a/k" : "/b/k"), false, false);
    ASSERT_TRUE(resolved);
    EXPECT_EQ(resolved->client.config().request_limit, fs->limiter);
    // `resolved` ends with each turn of the loop, so the task keeps its own copies of client and
    // key.
    tasks.push_back(runtime::spawn([client = resolved->client, key = resolved->key]() -> boost::asio::awaitable<bool> {
      std::string k = key;
      auto r = co_await client.head(std::move(k));
      co_return r.has_value();
    }));
  }
  proxy.wait_seen({}, 2, 2s);
  // Two requests have had time to arrive by now; the extra pause gives a third the chance to show
  // itself if the limit leaks.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(proxy.seen().size(), 2u);
  EXPECT_EQ(fs->limiter->available(), 0u);
  tasks.clear();  // cancels them; their permits come back
  // Cancelled tasks may give their permits back a little later, so this polls for up to 40 × 50
  // ms, or 2 seconds.
  for (int i = 0; i < 40 && fs->limiter->available() < 2; ++i) std::this_thread::sleep_for(50ms);
  EXPECT_EQ(fs->limiter->available(), 2u);
}

}  // namespace
}  // namespace orvo::test
