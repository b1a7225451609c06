// The desktop's changes and reads through the objects layer on moto (and a
// fault proxy; the guarded save also on RGW) with a real database: a selection deleted for good with its
// per-step outcome, the editor's guarded save with what the index holds
// afterwards, and the plain reads the preview and thumbnails use.

#include <gtest/gtest.h>

#include <set>

#include "db/open.h"
#include "objects/delete.h"
#include "objects/error.h"
#include "objects/read.h"
#include "objects/upkeep.h"
#include "objects/write.h"
#include "store/write.h"
#include "support/bucket_fixture.h"
#include "support/objects_namespace.h"
#include "support/process.h"
#include "support/rgw.h"
#include "support/storage_client.h"
#include "support/test_env.h"

namespace orvo::test {
namespace {

using Fault = FaultProxy::Fault;

// The desktop editor's save: no trash, the key as spelt, a refusal answered.
const objects::WriteOptions kSave{.content_type = "text/plain", .refusal_as_answer = true, .read_back = true};
using Items = std::vector<objects::SelectionItem>;

struct DoorFixture : BucketFixture {
  using BucketFixture::BucketFixture;
  void SetUp() override {
    db_path = fresh_dir("objects-door") / "metadata.sqlite";
    auto opened = db::open(db_path, true);
    ASSERT_TRUE(opened) << opened.error().full();
    database = *opened;
  }

  // The desktop's handle over `client`.
  objects::Namespace handle(const storage::StorageClient& client) {
    auto ns = namespace_for(client, {}, database);
    ns.identity = namespace_for(direct).identity;  // one namespace for both clients
    ns.journal = false;
    ns.index_failure_fails = true;
    return ns;
  }

  // Index rows "path" (folders with their "/") and, for objects, "path size modified".
  std::set<std::string> rows() {
    auto c = db::open_connection(db_path);
    EXPECT_TRUE(c);
    auto st = c->prepare(
        "SELECT d.path || o.name || CASE WHEN o.is_dir THEN '/' ELSE ' ' || o.size || ' ' || o.modified END "
        "FROM objects o JOIN dirs d ON o.dir = d.id");
    EXPECT_TRUE(st);
    std::set<std::string> out;
    for (;;) {
      auto row = st->step();
      EXPECT_TRUE(row);
      if (!row || !*row) return out;
      out.emplace(st->text(0));
    }
  }

  void index(const std::vector<std::string>& files) {
    const auto ns = handle(direct);
    for (const auto& f : files) {
      auto r = await([&]() { return objects::record_write(ns, f, 1, std::int64_t{1}); });
      ASSERT_TRUE(r) << r.error().full();
    }
  }

  std::filesystem::path db_path;
  db::Database database;
};

// Files go in batches before any folder; what storage confirmed gone is
// told to the hook, then leaves the index; the outcome is the first error.
TEST_F(DoorFixture, DeleteSelectionForgetsWhatWentAndReportsTheFirstFailure) {
  struct Case {
    const char* what;
    Items selection;
    Fault fault;
    std::string fault_method;
    bool hook_fails;
    std::string error;  // part of the error text; "" for success
    Items told;         // what the hook was told, in order
    std::set<std::string> left;
  };
  const std::set<std::string> all = {"a.txt", "b.txt", "d/x.txt", "d/y/z.txt", "k.txt"};
  const Case cases[] = {
      {"files and a folder", {{"d/", true}, {"a.txt", false}}, Fault::None, "", false, "",
       {{"a.txt", false}, {"d/", true}}, {"b.txt", "k.txt"}},
      {"batch refused", {{"a.txt", false}, {"d/", true}}, Fault::DeleteRefusedIn200, "POST", false, "refused/key",
       {}, all},
      {"folder listing fails after the files", {{"d/", true}, {"a.txt", false}}, Fault::Status403, "GET", false,
       "403", {{"a.txt", false}}, {"b.txt", "d/x.txt", "d/y/z.txt", "k.txt"}},
      {"hook fails", {{"b.txt", false}}, Fault::None, "", true, "kept", {{"b.txt", false}},
       {"a.txt", "d/x.txt", "d/y/z.txt", "k.txt"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const auto& k : all) put(k, "x");
    index({"a.txt", "b.txt", "d/x.txt", "d/y/z.txt", "k.txt"});
    const auto indexed_before = rows();
    if (c.fault != Fault::None) proxy.push(c.fault, 1, c.fault_method);
    auto told = std::make_shared<Items>();
    objects::BeforeForgetting hook = [told, fails = c.hook_fails](Items deleted) -> boost::asio::awaitable<Result<void>> {
      *told = std::move(deleted);
      if (fails) co_return fail("kept");
      co_return Result<void>();
    };
    const auto ns = handle(proxied);
    auto r = await([&]() { return objects::delete_selection(ns, c.selection, hook); });
    if (c.error.empty()) {
      EXPECT_TRUE(r) << r.error().full();
    } else {
      ASSERT_FALSE(r);
      EXPECT_NE(r.error().full().find(c.error), std::string::npos) << r.error().full();
    }
    EXPECT_EQ(*told, c.told);
    EXPECT_EQ(s3cmd_keys(srv, bucket), c.left);
    // The index forgets exactly what the hook was told, unless the hook failed.
    std::set<std::string> want;
    for (const auto& row : indexed_before) {
      bool gone = false;
      for (const auto& [key, is_dir] : *told) {
        gone = gone || (!c.hook_fails && (row.starts_with(key + " ") || (is_dir && row.starts_with(key))));
      }
      if (!gone) want.insert(row);
    }
    EXPECT_EQ(rows(), want);
  }
}

void save_cases(DoorFixture& f) {
  const S3Server& srv = f.srv;
  const std::string& bucket = f.bucket;
  const storage::StorageClient& direct = f.direct;
  auto put = [&](const std::string& k, const std::string& b) { f.put(k, b); };
  auto body = [&](const std::string& k) {
    // rclone reads back what the save left.
    auto r = run({"rclone", "cat", "t:" + bucket + "/" + k}, rclone_env(srv));
    return r.exit_code == 0 ? r.out : "<missing>";
  };
  auto handle = [&](const storage::StorageClient& c) { return f.handle(c); };
  auto rows = [&]() { return f.rows(); };
  put("doc.txt", "one");
  const auto ns = handle(direct);
  const auto current = await([&]() { return objects::properties(ns, "doc.txt"); });
  ASSERT_TRUE(current) << current.error().full();
  struct Case {
    const char* what;
    std::string key;
    objects::WriteCondition condition;
    std::optional<bool> refused_as_changed;  // false: the name is taken
    std::string stored;
  };
  const Case cases[] = {
      {"create-only, taken", "doc.txt", objects::CreateOnly{}, false, "one"},
      {"same version, stale", "doc.txt", objects::IfMatch{"0000"}, true, "one"},
      {"same version, none expected but one stored", "doc.txt", objects::IfMatch{}, true, "one"},
      {"same version, current", "doc.txt", objects::IfMatch{current->etag}, {}, "saved"},
      {"unguarded over another version", "doc.txt", objects::Overwrite{}, {}, "saved"},
      {"create-only, free", "new/n.txt", objects::CreateOnly{}, {}, "saved"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = await([&]() { return objects::write(ns, c.key, "saved", c.condition, kSave); });
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(body(c.key), c.stored);
    if (c.refused_as_changed) {
      ASSERT_TRUE(r->refused);
      EXPECT_EQ(r->refused->changed, *c.refused_as_changed);
      continue;
    }
    ASSERT_FALSE(r->refused);
    ASSERT_TRUE(r->properties);
    const auto& meta = *r->properties;
    EXPECT_EQ(meta.size, 5u);
    EXPECT_EQ(meta.content_type, "text/plain");
    ASSERT_TRUE(meta.modified);
    EXPECT_TRUE(rows().contains(c.key + " 5 " + std::to_string(*meta.modified)));
  }

  // A writer that is gone: the object is written, the save fails.
  auto stopped = handle(direct);
  stopped.db = db::Database();
  auto r = await([&]() { return objects::write(stopped, "late.txt", "late", objects::Overwrite{}, kSave); });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "database writer stopped");
  EXPECT_EQ(body("late.txt"), "late");
}

// The editor's save (or the guarded write) of "a.txt" over `before`: true
// when it was refused as a change.
boost::asio::awaitable<Result<bool>> refused_as_changed(objects::Namespace ns, std::string before, bool save) {
  // Named first: no owning temporaries inside the co_await (g++ 12).
  if (save) {
    auto op = objects::write(ns, "a.txt", "mine", objects::IfMatch{storage::strip_etag_quotes(before)}, kSave);
    auto r = co_await std::move(op);
    if (!r) co_return std::unexpected(r.error());
    co_return r->refused && r->refused->changed;
  }
  auto op = objects::write(ns, "a.txt", "mine", objects::IfMatch{before});
  auto r = co_await std::move(op);
  if (r) co_return false;
  const auto* c = r.error().find_detail<objects::Conflict>();
  co_return c && c->changed;
}

// On a server that takes a write's If-Match only as the bare hex (RGW 16)
// the guarded write and the editor's save go through, each for a client
// that learns it and for one that knows it already; a change made between
// their stat and their write is still refused.
TEST_F(DoorFixture, GuardedWritesWhereTheServerTakesOnlyTheBareETag) {
  proxy.refuse_quoted_if_match(true);
  put("a.txt", "one");
  auto etag = [&]() { return *await([&]() { return direct.head("a.txt"); })->etag; };
  for (const char* client : {"learning", "knowing"}) {
    SCOPED_TRACE(client);
    const auto ns = handle(proxied);
    auto saved = await([&]() {
      return objects::write(ns, "a.txt", "saved", objects::IfMatch{storage::strip_etag_quotes(etag())}, kSave);
    });
    ASSERT_TRUE(saved) << saved.error().full();
    ASSERT_TRUE(saved->properties);
    EXPECT_EQ(body("a.txt"), "saved");
    auto written = await([&]() { return objects::write(ns, "a.txt", "written", objects::IfMatch{etag()}); });
    ASSERT_TRUE(written) << written.error().full();
    EXPECT_EQ(written->etag, etag());
    EXPECT_FALSE(written->weak);
    EXPECT_EQ(body("a.txt"), "written");
  }

  // Someone else's write lands while ours is held at the server.
  for (bool learned : {false, true}) {
    for (bool save : {false, true}) {
      SCOPED_TRACE(std::string(learned ? "knowing, " : "learning, ") + (save ? "save" : "write"));
      FaultProxy held{srv.host};
      held.refuse_quoted_if_match(true);
      const auto ns = handle(client_for(srv, bucket, fast_policy(), false, held.endpoint()));
      put("a.txt", "before");
      if (learned) {
        auto w = await([&]() { return objects::write(ns, "a.txt", "before", objects::IfMatch{etag()}); });
        ASSERT_TRUE(w) << w.error().full();
      }
      const std::string before = etag();
      const std::size_t puts = held.count("PUT");
      held.push(Fault::Held, 1, "PUT");
      auto pending = runtime::spawn([ns, before, save]() { return refused_as_changed(ns, before, save); });
      ASSERT_TRUE(held.wait_seen("PUT", puts + 1));
      put("a.txt", "theirs");
      held.release_held();
      auto refused = pending.wait();
      ASSERT_TRUE(refused && *refused);
      ASSERT_TRUE(**refused) << (*refused ? "" : refused->error().full());
      EXPECT_EQ(body("a.txt"), "theirs");
      // Quoted then nothing more for the learning client; bare alone for the other.
      EXPECT_EQ(held.count("PUT"), puts + 1);
    }
  }
}

TEST_F(DoorFixture, SaveChecksItsGuardAndIndexesWhatWasReadBack) { save_cases(*this); }

// RGW takes a guard's ETag only bare in If-Match on a PUT.
struct DoorOnRgw : DoorFixture {
  DoorOnRgw() : DoorFixture(rgw()) {}
};

TEST_F(DoorOnRgw, SaveChecksItsGuardAndIndexesWhatWasReadBack) { save_cases(*this); }

// The plain reads: exactly the key asked for, ranges cut to what was asked.
TEST_F(DoorFixture, PlainReadsAndTheDerivedWrite) {
  put("pic.png", "0123456789");
  put("only/child.txt", "c");
  const auto ns = handle(proxied);
  proxy.clear_seen();
  auto none = await([&]() { return objects::read_first(ns, "pic.png", 0); });
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_EQ(proxy.count(), 0u);
  auto head = await([&]() { return objects::read_first(ns, "pic.png", 4); });
  ASSERT_TRUE(head) << head.error().full();
  EXPECT_EQ(std::string(head->begin(), head->end()), "0123");
  auto whole = await([&]() { return objects::read_all(ns, "pic.png"); });
  ASSERT_TRUE(whole) << whole.error().full();
  EXPECT_EQ(whole->size(), 10u);
  auto props = await([&]() { return objects::properties(ns, "pic.png"); });
  ASSERT_TRUE(props) << props.error().full();
  EXPECT_EQ(props->etag, "781e5e245d69b566979b86e28d23f2c7");  // MD5, quotes gone
  auto missing = await([&]() { return objects::properties(ns, "nope.png"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  for (const auto& [key, is_dir, there] : std::vector<std::tuple<std::string, bool, bool>>{
           {"pic.png", false, true}, {"nope.png", false, false}, {"only/", true, true}, {"none/", true, false}}) {
    auto e = await([&]() { return objects::exists(ns, key, is_dir); });
    ASSERT_TRUE(e) << key << ": " << e.error().full();
    EXPECT_EQ(*e, there) << key;
  }

  const auto rows_before = rows();
  auto tile = await([&]() { return objects::put_derived(ns, "tiles/t.jpg", {1, 2, 3}, "image/jpeg"); });
  ASSERT_TRUE(tile) << tile.error().full();
  EXPECT_EQ(body("tiles/t.jpg"), "\x01\x02\x03");
  EXPECT_EQ(rows(), rows_before);
}

}  // namespace
}  // namespace orvo::test
