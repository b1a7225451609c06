// The in-bucket trash on moto: stamps, trash keys below a handle's prefix,
// keeping objects and folder markers, and the trash key layout a restore
// reads back.

#include <gtest/gtest.h>

#include "objects/error.h"
#include "objects/trash.h"
#include "runtime/runtime.h"
#include "support/bucket_fixture.h"
#include "support/objects_namespace.h"

namespace orvo::test {
namespace {

TEST(TrashStamp, StrictlyIncreasingAlsoWhenTheClockStandsStillOrGoesBack) {
  auto first = objects::next_trash_stamp();
  ASSERT_TRUE(first);
  const std::uint64_t ahead = *first + 100'000;  // a clock 100 s ahead of ours
  EXPECT_EQ(objects::advance_trash_stamp(ahead), ahead);
  EXPECT_EQ(objects::advance_trash_stamp(ahead), ahead + 1);  // same millisecond
  EXPECT_EQ(objects::advance_trash_stamp(*first), ahead + 2);  // clock went back
  auto now = objects::next_trash_stamp();
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, ahead + 3);
  EXPECT_EQ(objects::advance_trash_stamp(ahead + 50), ahead + 50);
}

TEST(TrashKeys, KeysLieInTheHandlesOwnPrefix) {
  struct Case {
    const char* prefix;
    const char* key;
    const char* want;  // nullptr: "outside prefix"
  };
  const Case cases[] = {
      {"proj/", "proj/src/a.rs", "proj/.tavik-trash/17/src/a.rs"},
      {"team/docs/", "team/docs/d/", "team/docs/.tavik-trash/17/d/"},
      {"", "a/b.txt", ".tavik-trash/17/a/b.txt"},
      {"proj/", "projx/a", nullptr},
      {"proj/", "other/a", nullptr},
  };
  for (const auto& c : cases) {
    auto k = objects::trash_key(c.prefix, c.key, 17);
    if (c.want == nullptr) {
      ASSERT_FALSE(k) << c.key;
      EXPECT_EQ(k.error().text(), "outside prefix");
    } else {
      ASSERT_TRUE(k) << c.key;
      EXPECT_EQ(*k, c.want);
    }
  }
  EXPECT_TRUE(objects::has_trash_segment("a/.tavik-trash/1/x"));
  EXPECT_TRUE(objects::has_trash_segment(".tavik-trash"));
  EXPECT_FALSE(objects::has_trash_segment("a/x.tavik-trash/1"));
  EXPECT_EQ(objects::trash_folder("p/"), "p/.tavik-trash/");
}

TEST(TrashKeys, ParseTrashKeyAndRestoredName) {
  using objects::parse_trash_key;
  EXPECT_EQ(parse_trash_key("data/.tavik-trash/17/docs/a.txt"), "docs/a.txt");
  EXPECT_EQ(parse_trash_key(".tavik-trash/+17/docs/"), "docs/");
  EXPECT_EQ(parse_trash_key(".tavik-trash/17/a//b"), "a/b");
  for (const char* bad : {".tavik-trash/12a/x", ".tavik-trash//x", ".tavik-trash/17/", ".tavik-trash/17", "docs/a.txt",
                          ".tavik-trash/-1/x", ".tavik-trash/+/x", ".tavik-trash/340282366920938463463374607431768211456/x"}) {
    auto r = parse_trash_key(bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find_detail<objects::NotInTrash>(), nullptr) << bad;
  }
  EXPECT_TRUE(parse_trash_key(".tavik-trash/340282366920938463463374607431768211455/x"));
  const std::pair<const char*, const char*> names[] = {
      {"report.pdf", "report (restored).pdf"}, {"a.tar.gz", "a.tar (restored).gz"}, {".env", ".env (restored)"},
      {"notes.", "notes. (restored)"},         {"README", "README (restored)"},     {"docs/old/", "docs/old (restored)/"},
      {"docs/a.txt", "docs/a (restored).txt"}};
  for (const auto& [in, out] : names) EXPECT_EQ(objects::restored_name(in), out);
}

using TrashFixture = BucketFixture;

TEST_F(TrashFixture, KeepInTrashCopiesObjectsAndMakesFolderMarkers) {
  put("proj/src/a.rs", "fn main() {}");
  const auto ns = namespace_for(proxied, "proj/");
  auto kept = await([&]() { return objects::keep_in_trash(ns, "proj/src/a.rs"); });
  ASSERT_TRUE(kept) << kept.error().full();
  EXPECT_TRUE(kept->starts_with("proj/.tavik-trash/"));
  EXPECT_TRUE(kept->ends_with("/src/a.rs"));
  EXPECT_EQ(body(*kept), "fn main() {}");
  EXPECT_EQ(body("proj/src/a.rs"), "fn main() {}");
  // Inside one storage the copy never passes through this process.
  for (const auto& s : proxy.seen()) EXPECT_NE(s.method, "GET") << s.target;

  auto marker = await([&]() { return objects::keep_in_trash(ns, "proj/dir/"); });
  ASSERT_TRUE(marker) << marker.error().full();
  EXPECT_TRUE(marker->ends_with("/dir/"));
  EXPECT_NE(*marker, *kept);

  proxy.clear_seen();
  auto outside = await([&]() { return objects::keep_in_trash(ns, "elsewhere/a"); });
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(), "outside prefix");
  EXPECT_TRUE(proxy.seen().empty());
  auto missing = await([&]() { return objects::keep_in_trash(ns, "proj/none"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
}

// A handle of the desktop program (the bucket root, no mount) restores what
// lies at the top of its own trash and refuses anything else.
TEST_F(TrashFixture, RestoreAtTheTopOfTheHandlesTrash) {
  put(".tavik-trash/17/docs/a.txt", "old");
  put("docs/.tavik-trash/17/b.txt", "deep");
  const auto ns = namespace_for(direct);
  auto back = await([&]() { return objects::restore_from_trash(ns, ".tavik-trash/17/docs/a.txt", false); });
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(*back, "docs/a.txt");
  EXPECT_EQ(body("docs/a.txt"), "old");
  EXPECT_EQ(body(".tavik-trash/17/docs/a.txt"), "<missing>");

  put(".tavik-trash/18/docs/a.txt", "older");
  auto taken = await([&]() { return objects::restore_from_trash(ns, ".tavik-trash/18/docs/a.txt", false); });
  ASSERT_FALSE(taken);
  const auto* occupied = taken.error().find_detail<objects::Occupied>();
  ASSERT_NE(occupied, nullptr) << taken.error().full();
  EXPECT_EQ(occupied->suggested, "docs/a (restored).txt");

  for (const char* bad : {"docs/.tavik-trash/17/b.txt", ".tavik-trash/17/gone", ".tavik-trash/17/a/../b", "docs/a.txt"}) {
    auto r = await([&]() { return objects::restore_from_trash(ns, bad, false); });
    ASSERT_FALSE(r) << bad;
    EXPECT_NE(r.error().find_detail<objects::NotInTrash>(), nullptr) << bad << ": " << r.error().full();
  }
  EXPECT_EQ(body("docs/.tavik-trash/17/b.txt"), "deep");
}

// A writer that reaches the original path while a restore is under way
// keeps its object: the restore is refused as occupied and the item stays
// in the trash, to come back under the copy name.
TEST_F(TrashFixture, RestoreNeverReplacesAnObjectWrittenMeanwhile) {
  put(".tavik-trash/17/docs/a.txt", "old");
  const auto ns = namespace_for(proxied);
  // Both looks at the original path are done when the trashed bytes are read.
  proxy.push(FaultProxy::Fault::Held, 1, "GET");
  auto restoring = runtime::spawn([&]() { return objects::restore_from_trash(ns, ".tavik-trash/17/docs/a.txt", false); });
  ASSERT_TRUE(proxy.wait_seen("GET"));
  put("docs/a.txt", "newer");
  proxy.release_held();
  auto back = restoring.wait();
  ASSERT_TRUE(back);
  ASSERT_FALSE(*back);
  const auto* occupied = back->error().find_detail<objects::Occupied>();
  ASSERT_NE(occupied, nullptr) << back->error().full();
  EXPECT_EQ(occupied->suggested, "docs/a (restored).txt");
  EXPECT_EQ(body("docs/a.txt"), "newer");
  EXPECT_EQ(body(".tavik-trash/17/docs/a.txt"), "old");

  // The same under the copy name, taken while its restore reads.
  put(".tavik-trash/18/docs/a.txt", "older");
  proxy.push(FaultProxy::Fault::Held, 1, "GET");
  proxy.clear_seen();
  auto copying = runtime::spawn([&]() { return objects::restore_from_trash(ns, ".tavik-trash/18/docs/a.txt", true); });
  ASSERT_TRUE(proxy.wait_seen("GET"));
  put("docs/a (restored).txt", "third");
  proxy.release_held();
  auto copied = copying.wait();
  ASSERT_TRUE(copied);
  ASSERT_FALSE(*copied);
  EXPECT_NE(copied->error().find_detail<objects::Occupied>(), nullptr) << copied->error().full();
  EXPECT_EQ(body("docs/a (restored).txt"), "third");
  EXPECT_EQ(body(".tavik-trash/18/docs/a.txt"), "older");

  // With the path free the first item comes back, its metadata kept.
  storage::WriteOptions typed;
  typed.content_type = "text/x-c";
  auto bytes = std::make_shared<const std::string>("see");
  auto seeded = await([&]() { return direct.put(".tavik-trash/19/docs/c.txt", storage::http::Body{bytes, *bytes}, typed); });
  ASSERT_TRUE(seeded) << seeded.error().full();
  auto free = await([&]() { return objects::restore_from_trash(ns, ".tavik-trash/19/docs/c.txt", false); });
  ASSERT_TRUE(free) << free.error().full();
  EXPECT_EQ(body("docs/c.txt"), "see");
  auto head = await([&]() { return direct.head("docs/c.txt"); });
  ASSERT_TRUE(head) << head.error().full();
  EXPECT_EQ(head->content_type, "text/x-c");
}

// A service that refuses create-only copies gets one: the bytes stay in it,
// and the restore still never replaces what another writer put there. (moto
// takes the copy but ignores the condition: the look before it refuses the
// occupied path here.)
TEST_F(TrashFixture, RestoreCopiesInsideAServiceThatRefusesCreateOnlyCopies) {
  proxied.remember_create_only_support({true, true, true});
  const auto ns = namespace_for(proxied);
  storage::WriteOptions typed;
  typed.content_type = "text/x-c";
  auto bytes = std::make_shared<const std::string>("kept inside");
  auto seeded = await([&]() { return direct.put(".tavik-trash/21/docs/d.txt", storage::http::Body{bytes, *bytes}, typed); });
  ASSERT_TRUE(seeded) << seeded.error().full();
  proxy.clear_seen();
  auto back = await([&]() { return objects::restore_from_trash(ns, ".tavik-trash/21/docs/d.txt", false); });
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(*back, "docs/d.txt");
  int copies = 0;
  for (const auto& seen : proxy.seen()) {
    EXPECT_NE(seen.method, "GET") << "the object came through the desktop: " << seen.target;
    if (seen.method == "PUT" && seen.headers.contains("x-amz-copy-source")) {
      ++copies;
      EXPECT_EQ(seen.headers.at("if-none-match"), "*");
    }
  }
  EXPECT_EQ(copies, 1);
  EXPECT_EQ(body("docs/d.txt"), "kept inside");
  EXPECT_EQ(body(".tavik-trash/21/docs/d.txt"), "<missing>");
  auto head = await([&]() { return direct.head("docs/d.txt"); });
  ASSERT_TRUE(head) << head.error().full();
  EXPECT_EQ(head->content_type, "text/x-c");
}

// A large object on a service this process has not asked yet: the restore
// asks it, and moto refuses a create-only completion, so a copy larger than
// the multipart threshold stays inside it.
TEST_F(TrashFixture, ALargeRestoreAsksTheServiceAndCopiesInsideIt) {
  storage::RequestPolicy policy = fast_policy();
  policy.multipart_copy_threshold = 5ull << 20;
  const storage::StorageClient big = client_for(srv, bucket, policy, false, proxy.endpoint());
  ASSERT_FALSE(big.known_create_only_support());
  const auto ns = namespace_for(big);
  const std::string bytes = pattern(9u << 20);
  put(".tavik-trash/22/docs/big.bin", bytes);
  proxy.clear_seen();
  auto back = await([&]() { return objects::restore_from_trash(ns, ".tavik-trash/22/docs/big.bin", false); });
  ASSERT_TRUE(back) << back.error().full();
  EXPECT_EQ(*back, "docs/big.bin");
  ASSERT_TRUE(big.known_create_only_support());
  EXPECT_TRUE(big.known_create_only_support()->complete);
  for (const auto& seen : proxy.seen()) {
    EXPECT_NE(seen.method, "GET") << "the object came through the desktop: " << seen.target;
  }
  EXPECT_EQ(body("docs/big.bin"), bytes);
  EXPECT_EQ(body(".tavik-trash/22/docs/big.bin"), "<missing>");
  // The probe's objects went again.
  const auto left = rclone_tree(srv, bucket, "docs");
  EXPECT_EQ(left, (std::set<std::string>{"big.bin"}));
}

}  // namespace
}  // namespace orvo::test
