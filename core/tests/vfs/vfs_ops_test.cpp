// Live stat, ranged reads, the guarded write and the workspace trash, on
// moto behind the fault proxy (which also counts the requests), with a real
// metadata database file.

#include <gtest/gtest.h>

#include "db/open.h"
#include "storage/objects.h"
#include "support/fault_proxy.h"
#include "support/s3_server.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "vfs/ops.h"
#include "vfs/trash.h"

namespace orvo::test {
namespace {

using vfs::VfsError;
using Fault = FaultProxy::Fault;

// A text that does not parse fails the test here but still gives a default ParsedPath, so the
// caller goes on without dereferencing an empty result.
vfs::ParsedPath parsed(std::string_view text) {
  auto p = vfs::path::parse(text);
  EXPECT_TRUE(p) << text;
  return p ? *p : vfs::ParsedPath{};
}

// An error that is no VfsError gives nullopt, which compares unequal to every Kind, so an
// expectation on the kind fails instead of following a null pointer.
std::optional<VfsError::Kind> vfs_kind(const CoreError& e) {
  const auto* v = vfs::as_vfs_error(e);
  return v ? std::optional(v->kind) : std::nullopt;
}

// Two clients share one fresh bucket. `direct` goes straight to the server and serves to prepare
// and inspect objects; `proxied` goes through the fault proxy, so requests() counts what the code
// under test sends and not the fixture's own traffic. The members depend on each other in
// declaration order: the bucket needs srv, the proxied client needs both the bucket and the
// proxy's endpoint.
struct OpsFixture : ::testing::Test {
  const S3Server& srv = moto();
  std::string bucket = fresh_bucket(srv);
  FaultProxy proxy{srv.host};
  storage::StorageClient direct = client_for(srv, bucket);
  storage::StorageClient proxied = client_for(srv, bucket, fast_policy(), false, proxy.endpoint());
  std::filesystem::path db_path = fresh_dir("ops") / "metadata.sqlite";

  vfs::Mount mount(std::string name, std::string prefix, vfs::MountMode mode = vfs::MountMode::Full) {
    vfs::Mount m;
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
  // Every mount reaches the storage through `client` (the proxied one by
  // default), which the test can give other capabilities.
  vfs::WorkspaceFs fs(std::vector<vfs::Mount> mounts, bool with_db = false,
                      std::optional<storage::StorageClient> client = std::nullopt) {
    // Without with_db the mounts are validated with a default-made Database, and no database file
    // is opened.
    db::Database d;
    if (with_db) {
      auto opened = db::open(db_path, true);
      EXPECT_TRUE(opened) << opened.error().full();
      d = *opened;
    }
    auto f = vfs::validate_mounts(std::move(mounts), nullptr, d);
    EXPECT_TRUE(f) << f.error().full();
    // Opening the operators fills the client cache. It has to come before the loop below, which
    // can only replace clients that are already in the cache.
    for (const auto& m : f->mounts) EXPECT_TRUE(vfs::open_mount_operators(*f, m));
    for (auto& [key, c] : f->cache->clients) c = client.value_or(proxied);
    return *f;
  }
  // A key ending in '/' becomes a folder marker and its body is ignored. The ASSERT ends only this
  // helper, so after a failed put the calling test still runs on.
  void put(const std::string& key, const std::string& body = "") {
    auto r = key.ends_with('/')
                 ? await([&]() { return direct.create_dir(key); })
                 : await([&]() { return storage::write(direct, key, std::vector<std::uint8_t>(body.begin(), body.end())); });
    ASSERT_TRUE(r) << r.error().full();
  }
  // Every failed read gives "<missing>", not just an absent key, so comparing with the expected
  // text also covers errors.
  std::string body(const std::string& key) {
    auto r = await([&]() { return storage::read_all(direct, key); });
    return r ? std::string(r->begin(), r->end()) : "<missing>";
  }
  std::optional<std::string> etag(const std::string& key) {
    auto r = await([&]() { return direct.head(key); });
    return r ? r->etag : std::nullopt;
  }
  // Every key of the bucket.
  std::vector<std::string> keys() {
    // The lambda fills `out` by reference while it walks the listing. Each step has three
    // outcomes: an empty item ends the walk with success, an item holding an error ends it with
    // that error, and an entry adds its path.
    std::vector<std::string> out;
    auto r = await([&]() -> storage::Async<void> {
      storage::ListOptions o;
      o.recursive = true;
      auto l = direct.list(o);
      for (;;) {
        auto step = l.next();
        auto item = co_await std::move(step);
        if (!item) co_return Result<void>();
        if (!*item) co_return std::unexpected(item->error());
        out.push_back((*item)->path);
      }
    });
    EXPECT_TRUE(r);
    return out;
  }
  std::size_t requests() { return proxy.seen().size(); }

  Result<vfs::ops::Metadata> stat(const vfs::WorkspaceFs& f, std::string path) {
    return await([&f, path]() { return vfs::ops::stat(f, parsed(path)); });
  }
  Result<std::string> read(const vfs::WorkspaceFs& f, std::string path,
                           std::optional<vfs::ops::ByteRange> range = std::nullopt) {
    return await([&f, path, range]() { return vfs::ops::read_range(f, parsed(path), range); });
  }
};

// The string moves to the heap under a shared pointer that is handed over with it, so the bytes do
// not depend on the parameter, which ends with this call.
storage::http::Body bytes_of(std::string s) {
  auto owned = std::make_shared<const std::string>(std::move(s));
  return storage::http::Body{owned, *owned};
}

// The capabilities say what the storage refuses atomically; the guarded
// write trusts them for its "strong" outcome.
TEST_F(OpsFixture, TheStorageEnforcesTheConditionalWritesItDeclares) {
  const auto caps = direct.capabilities();
  EXPECT_TRUE(caps.write_if_match);
  EXPECT_TRUE(caps.write_if_not_exists);
  put("c", "one");
  // The ETag of "one" is kept now, because it is the condition that has to match in the accepted
  // write further down.
  const auto first = etag("c");
  ASSERT_TRUE(first);
  auto write = [&](std::string text, storage::WriteOptions o) {
    return await([&]() { return direct.put("c", bytes_of(text), o); });
  };
  // "c" already exists, so a write that may only create must be refused.
  storage::WriteOptions create_only;
  create_only.if_none_match = true;
  auto taken = write("two", create_only);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), ErrorKind::PreconditionFailed);
  // Quoted as an ETag is, but not the one of the stored content, as if another writer had replaced
  // the object since it was read.
  storage::WriteOptions stale;
  stale.if_match = "\"0123456789abcdef0123456789abcdef\"";
  auto changed = write("two", stale);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind(), ErrorKind::PreconditionFailed);
  // Read after both refusals: an error alone would not show that the old content survived.
  EXPECT_EQ(body("c"), "one");

  storage::WriteOptions current;
  current.if_match = *first;
  auto replaced = write("two", current);
  ASSERT_TRUE(replaced) << replaced.error().full();
  EXPECT_EQ(body("c"), "two");
  // The same options that were refused for "c" must pass for a key that does not exist yet.
  auto fresh = await([&]() { return direct.put("new", bytes_of("x"), create_only); });
  ASSERT_TRUE(fresh) << fresh.error().full();
}

// The last stamp is kept between calls, so the test works relative to the first one instead of
// assuming a start value. A stamp is the clock's value if that is greater than the last stamp,
// else the last stamp plus one. The sequence here is ahead, ahead + 1, ahead + 2, ahead + 3. Later
// calls in the same process continue from the advanced value.
TEST(TrashStamp, StrictlyIncreasingAlsoWhenTheClockStandsStillOrGoesBack) {
  auto first = vfs::ops::next_trash_stamp();
  ASSERT_TRUE(first);
  const std::uint64_t ahead = *first + 100'000;  // a clock 100 s ahead of ours
  EXPECT_EQ(vfs::ops::advance_trash_stamp(ahead), ahead);
  EXPECT_EQ(vfs::ops::advance_trash_stamp(ahead), ahead + 1);  // same millisecond
  EXPECT_EQ(vfs::ops::advance_trash_stamp(*first), ahead + 2);  // clock went back
  auto now = vfs::ops::next_trash_stamp();
  ASSERT_TRUE(now);
  EXPECT_EQ(*now, ahead + 3);
  // The last stamp was ahead + 3, so ahead + 50 is newer and is taken unchanged.
  EXPECT_EQ(vfs::ops::advance_trash_stamp(ahead + 50), ahead + 50);
}

// The part of the key after the mount's prefix is put under .tavik-trash and the stamp. Spaces and
// slashes around the prefix do not count, so " /proj/ " acts like "proj", and a key's trailing
// slash is kept. The prefix has to match whole path segments: "projx/a" begins with the letters of
// "proj" but lies outside it.
TEST(TrashStamp, TrashKeysLieInTheMountsOwnPrefix) {
  struct Case {
    const char* prefix;
    const char* key;
    const char* want;  // nullptr: "outside prefix"
  };
  const Case cases[] = {
      {"proj", "proj/src/a.rs", "proj/.tavik-trash/17/src/a.rs"},
      {" /proj/ ", "proj/src/a.rs", "proj/.tavik-trash/17/src/a.rs"},
      {"team/docs", "team/docs/d/", "team/docs/.tavik-trash/17/d/"},
      {"", "a/b.txt", ".tavik-trash/17/a/b.txt"},
      {"/", "a/b.txt", ".tavik-trash/17/a/b.txt"},
      {"proj", "projx/a", nullptr},
      {"proj", "other/a", nullptr},
  };
  for (const auto& c : cases) {
    vfs::Mount m;
    m.name = "m";
    m.prefix = c.prefix;
    auto k = vfs::ops::trash_key(m, c.key, 17);
    if (c.want == nullptr) {
      ASSERT_FALSE(k) << c.key;
      EXPECT_EQ(k.error().text(), "outside prefix");
    } else {
      ASSERT_TRUE(k) << c.key;
      EXPECT_EQ(*k, c.want);
    }
  }
}

TEST_F(OpsFixture, KeepInTrashCopiesObjectsAndMakesFolderMarkers) {
  put("proj/src/a.rs", "fn main() {}");
  auto m = mount("m", "proj");
  auto kept = await([&]() { return vfs::ops::keep_in_trash(m, proxied, "proj/src/a.rs"); });
  ASSERT_TRUE(kept) << kept.error().full();
  EXPECT_TRUE(kept->starts_with("proj/.tavik-trash/"));
  EXPECT_TRUE(kept->ends_with("/src/a.rs"));
  // body() reads through the direct client, so this GET does not appear in the proxy's list that
  // is checked below.
  EXPECT_EQ(body(*kept), "fn main() {}");
  // Keeping is a copy and not a move: the source must still be there afterwards.
  EXPECT_EQ(body("proj/src/a.rs"), "fn main() {}");
  // Inside one storage the copy never passes through this process.
  for (const auto& s : proxy.seen()) EXPECT_NE(s.method, "GET") << s.target;

  // No object "proj/dir/" was ever put. A key ending in '/' gets a new marker in the trash without
  // needing a source, whereas the missing object "proj/none" below is an error.
  auto marker = await([&]() { return vfs::ops::keep_in_trash(m, proxied, "proj/dir/"); });
  ASSERT_TRUE(marker) << marker.error().full();
  EXPECT_TRUE(marker->ends_with("/dir/"));
  EXPECT_NE(*marker, *kept);

  // Taken after the two successful calls, so that the refused ones can be shown to add no key at
  // all.
  const auto before = keys();
  auto outside = await([&]() { return vfs::ops::keep_in_trash(m, proxied, "elsewhere/a"); });
  ASSERT_FALSE(outside);
  EXPECT_EQ(outside.error().text(), "outside prefix");
  auto missing = await([&]() { return vfs::ops::keep_in_trash(m, proxied, "proj/none"); });
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  EXPECT_EQ(keys(), before);
}

// stat asks for the object first and looks for a folder only when the object is not found.
// "/m/a/b" shows that a folder needs a '/' after its name: "p/a/b.txt" merely begins with the same
// letters.
TEST_F(OpsFixture, StatObjectsFoldersAndMisses) {
  put("p/a/b.txt", "hello");
  put("p/marker/");
  auto f = fs({mount("m", "p"), mount("empty", "nothing/here")});

  struct Case {
    const char* path;
    bool ok;
    bool is_dir;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"/empty", true, true, 0},   // mount root: no request at all
      {"/m", true, true, 0},
      {"/m/a", true, true, 0},     // only keys below it
      {"/m/a/", true, true, 0},
      {"/m/marker", true, true, 0},  // only the marker 'marker/'
      {"/m/a/b.txt", true, false, 5},
      {"/m/none", false, false, 0},
      {"/m/a/b", false, false, 0},
  };
  for (const auto& c : cases) {
    auto r = stat(f, c.path);
    ASSERT_EQ(r.has_value(), c.ok) << c.path;
    if (!c.ok) {
      EXPECT_EQ(r.error().kind(), ErrorKind::NotFound) << c.path;
      continue;
    }
    EXPECT_EQ(r->is_dir, c.is_dir) << c.path;
    EXPECT_EQ(r->size, c.size) << c.path;
    // A folder carries none of these, even when a marker object with an ETag of its own stands
    // behind it.
    if (c.is_dir) {
      EXPECT_FALSE(r->etag || r->modified || r->content_type) << c.path;
    }
  }
  // The expected ETag comes from a separate head on the direct client. The quotes belong to the
  // value, so it can go back unchanged as an if_match condition.
  auto file = stat(f, "/m/a/b.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->etag, etag("p/a/b.txt"));
  EXPECT_TRUE(file->etag->starts_with('"'));
  EXPECT_TRUE(file->modified);

  // The table above checks only the answers. With the count cleared, these two calls show that a
  // mount root is answered without the storage, even where no key lies under its prefix.
  proxy.clear_seen();
  ASSERT_TRUE(stat(f, "/empty"));
  ASSERT_TRUE(stat(f, "/m"));
  EXPECT_EQ(requests(), 0u);

  // Another failure of the stat is returned without the folder check.
  proxy.push(Fault::Status403, 1, "HEAD");
  auto denied = stat(f, "/m/a/b.txt");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), ErrorKind::AccessDenied);
  // The two root calls sent nothing, so the one request since the clearing is the refused HEAD.
  EXPECT_EQ(requests(), 1u);

  auto outside = stat(f, "/nomount/x");
  ASSERT_FALSE(outside);
  EXPECT_EQ(vfs_kind(outside.error()), VfsError::Kind::OutsideWorkspace);
}

// Ranges are half open: {2, 5} covers the bytes at 2, 3 and 4 and gives "234". The mount is in
// Read mode, which is enough for all of these calls.
TEST_F(OpsFixture, ReadWindowsWholeObjectsAndBadRanges) {
  put("p/digits", "0123456789");
  put("p/empty", "");
  auto f = fs({mount("m", "p", vfs::MountMode::Read)});

  using R = std::optional<vfs::ops::ByteRange>;
  const std::pair<R, const char*> ok[] = {
      {std::nullopt, "0123456789"},
      {vfs::ops::ByteRange{2, 5}, "234"},
      {vfs::ops::ByteRange{0, 10}, "0123456789"},
      {vfs::ops::ByteRange{8, 100}, "89"},  // the service cuts at the end
  };
  for (const auto& [range, want] : ok) {
    auto r = read(f, "/m/digits", range);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*r, want);
  }
  auto empty = read(f, "/m/empty");
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_EQ(*empty, "");

  proxy.clear_seen();
  // An empty window is answered with an empty string, and one whose end lies before its start is
  // refused as InvalidPath. Both are settled before the storage is asked, as the count of 0 below
  // shows.
  auto none = read(f, "/m/digits", vfs::ops::ByteRange{10, 10});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  auto backwards = read(f, "/m/digits", vfs::ops::ByteRange{11, 10});
  ASSERT_FALSE(backwards);
  EXPECT_EQ(vfs_kind(backwards.error()), VfsError::Kind::InvalidPath);
  EXPECT_EQ(requests(), 0u);

  auto missing = read(f, "/m/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  // Unlike {8, 100}, which still overlaps the ten bytes, this range starts past the end and has
  // nothing to return, so it fails. The kind of error is left open.
  auto beyond = read(f, "/m/digits", vfs::ops::ByteRange{20, 30});
  EXPECT_FALSE(beyond);
}

// What a Mac uploads: names in decomposed form. ls shows them composed.
TEST_F(OpsFixture, DecomposedKeysAreReachedByTheirComposedPaths) {
  const std::string cafe_nfd = "cafe\xCC\x81.txt";        // e + U+0301
  const std::string resume_nfd = "Re\xCC\x81sume\xCC\x81";  // folder
  put("p/dir/" + cafe_nfd, "coffee");
  // A decoy: the same name without the accent. The sizes tell them apart, "coffee" having 6 bytes
  // and "plain" 5.
  put("p/dir/cafe.txt", "plain");
  put("p/" + resume_nfd + "/a.txt", "cv");
  // The literal is split after \xBC because a hex escape takes every hex digit that follows, and
  // the b and e of "ber" would be read as part of it.
  put("p/" + resume_nfd + "/\xC3\xBC" "ber/u\xCC\x88.md", "nested");  // composed folder, decomposed file
  auto f = fs({mount("m", "p")});

  auto file = stat(f, "/m/dir/caf\xC3\xA9.txt");
  ASSERT_TRUE(file) << file.error().full();
  EXPECT_FALSE(file->is_dir);
  EXPECT_EQ(file->size, 6u);
  // A ranged read must find the decomposed key too: bytes 0 to 2 of "coffee" are "cof".
  auto text = read(f, "/m/dir/caf\xC3\xA9.txt", vfs::ops::ByteRange{0, 3});
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_EQ(*text, "cof");

  auto folder = stat(f, "/m/R\xC3\xA9sum\xC3\xA9");
  ASSERT_TRUE(folder) << folder.error().full();
  EXPECT_TRUE(folder->is_dir);
  auto inside = read(f, "/m/R\xC3\xA9sum\xC3\xA9/a.txt");
  ASSERT_TRUE(inside) << inside.error().full();
  EXPECT_EQ(*inside, "cv");
  // One path mixes the forms: its first folder and its file are stored decomposed, the folder
  // between them composed. Converting the whole path to either form would miss the key, so each
  // segment has to be matched with what is stored.
  auto deep = read(f, "/m/R\xC3\xA9sum\xC3\xA9/\xC3\xBC" "ber/\xC3\xBC.md");
  ASSERT_TRUE(deep) << deep.error().full();
  EXPECT_EQ(*deep, "nested");

  auto resolved = vfs::resolve_for_access(f, parsed("/m/R\xC3\xA9sum\xC3\xA9/a.txt"), false, false);
  ASSERT_TRUE(resolved);
  auto stored = await([&]() { return vfs::ops::resolve_stored_key(*resolved); });
  ASSERT_TRUE(stored) << stored.error().full();
  // The result is the key as the bucket spells it, with the decomposed folder name, not the
  // spelling that was asked for.
  EXPECT_EQ(*stored, "p/" + resume_nfd + "/a.txt");

  // A composed name with no stored twin stays missing; plain ASCII names
  // are never looked up again.
  auto missing = stat(f, "/m/dir/th\xC3\xA9.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  proxy.clear_seen();
  ASSERT_FALSE(stat(f, "/m/dir/tea.txt"));
  // The two requests are the look for the object and the look for a folder. A third would mean
  // that the ASCII name was searched for again.
  EXPECT_EQ(requests(), 2u);
}

}  // namespace
}  // namespace orvo::test
