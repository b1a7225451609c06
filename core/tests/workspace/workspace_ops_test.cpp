// Live stat, ranged reads, the guarded write and the workspace trash, on
// moto behind the fault proxy (which also counts the requests), with a real
// metadata database file.

#include <gtest/gtest.h>

#include <thread>

#include "db/open.h"
#include "storage/objects.h"
#include "support/workspace_fixture.h"
#include "workspace/ops.h"

namespace orvo::test {
namespace {

using workspace::VfsError;
using Fault = FaultProxy::Fault;

// A text that does not parse records a non-fatal failure and yields a default path, so the calling
// test runs on but is already marked as failed.
workspace::ParsedPath parsed(std::string_view text) {
  auto p = workspace::path::parse(text);
  EXPECT_TRUE(p) << text;
  return p ? *p : workspace::ParsedPath{};
}

// An error that carries no VfsError gives nullopt, so a comparison with an expected kind fails
// cleanly instead of following a null pointer.
std::optional<VfsError::Kind> vfs_kind(const CoreError& e) {
  const auto* v = workspace::as_vfs_error(e);
  return v ? std::optional(v->kind) : std::nullopt;
}

struct OpsFixture : WorkspaceFixture {
  // Every mount reaches the storage through `client` (the proxied one by
  // default), which the test can give other capabilities.
  workspace::WorkspaceFs fs(std::vector<workspace::Mount> mounts, bool with_db = false,
                            std::optional<storage::StorageClient> client = std::nullopt) {
    // The replacement below walks the entries already in the client cache, so the operators of
    // every mount are opened first. With the two loops swapped, clients opened later would miss
    // the proxied or restricted one.
    auto f = WorkspaceFixture::fs(std::move(mounts), with_db);
    for (const auto& m : f.mounts) EXPECT_TRUE(workspace::open_mount_operators(f, m));
    for (auto& [key, c] : f.cache->clients) c = client.value_or(proxied);
    return f;
  }
  // A failed request, a missing object and an answer without an etag all give nullopt. Two such
  // results compare equal, so a test that needs a real etag asserts or dereferences it first.
  std::optional<std::string> etag(const std::string& key) {
    auto r = await([&]() { return direct.head(key); });
    return r ? r->etag : std::nullopt;
  }
  // Every key of the bucket.
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    auto r = await([&]() -> storage::Async<void> {
      storage::ListOptions o;
      o.recursive = true;
      auto l = direct.list(o);
      for (;;) {
        auto step = l.next();
        auto item = co_await std::move(step);
        // Each step has two layers: an empty item ends the listing, while a present item can still
        // hold an error.
        if (!item) co_return Result<void>();
        if (!*item) co_return std::unexpected(item->error());
        out.push_back((*item)->path);
      }
    });
    // A listing that breaks off fails the test without stopping it, and the keys gathered up to
    // that point are still returned.
    EXPECT_TRUE(r);
    return out;
  }
  // Tests call clear_seen first when they want to count the requests of one step.
  std::size_t requests() { return proxy.seen().size(); }

  Result<workspace::ops::Metadata> stat(const workspace::WorkspaceFs& f, std::string path) {
    // The test thread waits here for the result, so the reference to f stays valid for the whole
    // operation.
    return await([&f, path]() { return workspace::ops::stat(f, parsed(path)); });
  }
  Result<workspace::ops::WriteOutcome> write(const workspace::WorkspaceFs& f, std::string path, std::string content,
                                       workspace::ops::WriteCondition condition) {
    return await([&f, path, content, condition]() { return workspace::ops::write_file(f, parsed(path), content, condition); });
  }
  // Rows of one query on the metadata database, each column joined by " ".
  std::vector<std::string> rows(const std::string& query) {
    // Each query opens its own connection to the file, so it sees what was really stored there and
    // not state held by the mounts.
    auto c = db::open_connection(db_path);
    EXPECT_TRUE(c);
    std::vector<std::string> out;
    if (!c) return out;
    auto st = c->prepare(query);
    EXPECT_TRUE(st) << query;
    while (st) {
      auto row = st->step();
      // A failed step and the end of the rows both end the loop, so an error while stepping shows
      // up as a shorter list.
      if (!row || !*row) break;
      // Only the first column is read. A query that wants several joins them itself, as in kind ||
      // ' ' || path, and a NULL becomes the text "NULL".
      out.emplace_back(st->opt_text(0).value_or("NULL"));
    }
    return out;
  }
  // A namespace indexed far in the future, so that any mark for a new
  // index run shows as a lower time.
  void indexed_late(const workspace::WorkspaceFs& f) {
    auto c = db::open_connection(db_path);
    ASSERT_TRUE(c);
    auto st = c->prepare("INSERT INTO namespaces (key, indexed_at) VALUES (?1, 4000000000)");
    ASSERT_TRUE(st);
    // The row is keyed by the storage identity of the first mount, so this must be the mount the
    // test writes through for a mark to land on this row.
    auto r = st->bind_all(workspace::storage_identity(f.mounts.front())).run();
    ASSERT_TRUE(r) << r.error().full();
  }
  // One text per namespace: "0" while the time is still 4000000000, since it is not below itself,
  // and "1" once a lower time has replaced it.
  std::vector<std::string> marked() { return rows("SELECT indexed_at < 4000000000 FROM namespaces"); }
  std::vector<std::string> seen_headers(const std::string& method, const std::string& header) {
    std::vector<std::string> out;
    for (const auto& s : proxy.seen()) {
      // Server-side copies are PUT requests too. Skipping them leaves the writes of content, so a
      // copy into the trash adds no entry.
      if (s.method != method || s.headers.contains("x-amz-copy-source")) continue;
      // A "-" stands for a request that did not carry the header, which keeps one entry per
      // request and lets the length of the list count them.
      out.push_back(s.headers.contains(header) ? s.headers.at(header) : "-");
    }
    return out;
  }
  Result<std::string> read(const workspace::WorkspaceFs& f, std::string path,
                           std::optional<workspace::ops::ByteRange> range = std::nullopt) {
    return await([&f, path, range]() { return workspace::ops::read_range(f, parsed(path), range); });
  }
};

storage::http::Body bytes_of(std::string s) {
  // The string moves into shared ownership before the body is built from it, so the bytes live as
  // long as the body does and do not depend on this function's parameter.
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
  const auto first = etag("c");
  ASSERT_TRUE(first);
  // This local write sends a plain PUT to "c" through the direct client. It hides the fixture's
  // method of that name and passes none of the workspace checks.
  auto write = [&](std::string text, storage::WriteOptions o) {
    return await([&]() { return direct.put("c", bytes_of(text), o); });
  };
  storage::WriteOptions create_only;
  create_only.if_none_match = true;
  auto taken = write("two", create_only);
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().kind(), ErrorKind::PreconditionFailed);
  storage::WriteOptions stale;
  // Has the quoted form of an etag but does not match the stored object, so the refusal comes from
  // the comparison.
  stale.if_match = "\"0123456789abcdef0123456789abcdef\"";
  auto changed = write("two", stale);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().kind(), ErrorKind::PreconditionFailed);
  // Both refusals left the object alone, which also means the etag taken at the start is still
  // current for the next write.
  EXPECT_EQ(body("c"), "one");

  // The same two conditions must let a write through when they hold; otherwise a storage that
  // refused every conditional write would pass.
  storage::WriteOptions current;
  current.if_match = *first;
  auto replaced = write("two", current);
  ASSERT_TRUE(replaced) << replaced.error().full();
  EXPECT_EQ(body("c"), "two");
  auto fresh = await([&]() { return direct.put("new", bytes_of("x"), create_only); });
  ASSERT_TRUE(fresh) << fresh.error().full();
}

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
  // The last case is the subtle one: the key "p/a/b.txt" starts with "p/a/b", but nothing lies
  // below "p/a/b/", so a folder check without the closing slash would wrongly find a folder.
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
    if (c.is_dir) {
      // A folder has no object of its own to describe, and even one that exists through its marker
      // must not show the marker's etag, time or type.
      EXPECT_FALSE(r->etag || r->modified || r->content_type) << c.path;
    }
  }
  auto file = stat(f, "/m/a/b.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(file->etag, etag("p/a/b.txt"));
  EXPECT_TRUE(file->etag->starts_with('"'));
  EXPECT_TRUE(file->modified);

  // The loop above has already sent requests, so the count is reset before the mount roots are
  // checked.
  proxy.clear_seen();
  ASSERT_TRUE(stat(f, "/empty"));
  ASSERT_TRUE(stat(f, "/m"));
  EXPECT_EQ(requests(), 0u);

  // Another failure of the stat is returned without the folder check.
  proxy.push(Fault::Status403, 1, "HEAD");
  auto denied = stat(f, "/m/a/b.txt");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().kind(), ErrorKind::AccessDenied);
  // A single request shows both that the refusal was not retried and that no listing followed it.
  // The count starts from the zero checked just above.
  EXPECT_EQ(requests(), 1u);

  // The path parses, but its first part names no mount, so the error is about the workspace and
  // not a NotFound from the storage.
  auto outside = stat(f, "/nomount/x");
  ASSERT_FALSE(outside);
  EXPECT_EQ(vfs_kind(outside.error()), VfsError::Kind::OutsideWorkspace);
}

TEST_F(OpsFixture, ReadWindowsWholeObjectsAndBadRanges) {
  put("p/digits", "0123456789");
  put("p/empty", "");
  auto f = fs({mount("m", "p", workspace::MountMode::Read)});

  using R = std::optional<workspace::ops::ByteRange>;
  // Ranges include the start and exclude the end: {2, 5} takes the digits at 2, 3 and 4, which
  // gives "234". An end past the object is allowed, so {8, 100} gives the last two.
  const std::pair<R, const char*> ok[] = {
      {std::nullopt, "0123456789"},
      {workspace::ops::ByteRange{2, 5}, "234"},
      {workspace::ops::ByteRange{0, 10}, "0123456789"},
      {workspace::ops::ByteRange{8, 100}, "89"},  // the service cuts at the end
  };
  for (const auto& [range, want] : ok) {
    auto r = read(f, "/m/digits", range);
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_EQ(*r, want);
  }
  // A whole read of a zero-byte object must succeed with empty text, although there is no byte a
  // range could name.
  auto empty = read(f, "/m/empty");
  ASSERT_TRUE(empty) << empty.error().full();
  EXPECT_EQ(*empty, "");

  proxy.clear_seen();
  // Equal bounds ask for nothing and are answered locally, while a start above the end is an
  // invalid argument. The request count below covers both.
  auto none = read(f, "/m/digits", workspace::ops::ByteRange{10, 10});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
  auto backwards = read(f, "/m/digits", workspace::ops::ByteRange{11, 10});
  ASSERT_FALSE(backwards);
  EXPECT_EQ(vfs_kind(backwards.error()), VfsError::Kind::InvalidPath);
  EXPECT_EQ(requests(), 0u);

  auto missing = read(f, "/m/none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  // The start lies past the ten stored bytes, so there is nothing to cut: unlike {8, 100} above,
  // this is an error and not an empty text.
  auto beyond = read(f, "/m/digits", workspace::ops::ByteRange{20, 30});
  EXPECT_FALSE(beyond);
}

// What a Mac uploads: names in decomposed form. ls shows them composed.
TEST_F(OpsFixture, DecomposedKeysAreReachedByTheirComposedPaths) {
  const std::string cafe_nfd = "cafe\xCC\x81.txt";        // e + U+0301
  const std::string resume_nfd = "Re\xCC\x81sume\xCC\x81";  // folder
  put("p/dir/" + cafe_nfd, "coffee");
  // A neighbour without the accent. A lookup that dropped accents could pick it, and the sizes
  // tell them apart: "coffee" has 6 bytes and "plain" has 5.
  put("p/dir/cafe.txt", "plain");
  put("p/" + resume_nfd + "/a.txt", "cv");
  // The literal is split before "ber" because b and e are hex digits and would otherwise be read
  // as part of the \xBC escape. The mixed forms show that each part of the path is matched on its
  // own.
  put("p/" + resume_nfd + "/\xC3\xBC" "ber/u\xCC\x88.md", "nested");  // composed folder, decomposed file
  auto f = fs({mount("m", "p")});

  auto file = stat(f, "/m/dir/caf\xC3\xA9.txt");
  ASSERT_TRUE(file) << file.error().full();
  EXPECT_FALSE(file->is_dir);
  EXPECT_EQ(file->size, 6u);
  // A ranged read has to find the stored spelling as well, not just stat.
  auto text = read(f, "/m/dir/caf\xC3\xA9.txt", workspace::ops::ByteRange{0, 3});
  ASSERT_TRUE(text) << text.error().full();
  EXPECT_EQ(*text, "cof");

  auto folder = stat(f, "/m/R\xC3\xA9sum\xC3\xA9");
  ASSERT_TRUE(folder) << folder.error().full();
  EXPECT_TRUE(folder->is_dir);
  auto inside = read(f, "/m/R\xC3\xA9sum\xC3\xA9/a.txt");
  ASSERT_TRUE(inside) << inside.error().full();
  EXPECT_EQ(*inside, "cv");
  auto deep = read(f, "/m/R\xC3\xA9sum\xC3\xA9/\xC3\xBC" "ber/\xC3\xBC.md");
  ASSERT_TRUE(deep) << deep.error().full();
  EXPECT_EQ(*deep, "nested");

  auto resolved = workspace::resolve_for_access(f, parsed("/m/R\xC3\xA9sum\xC3\xA9/a.txt"), false, false);
  ASSERT_TRUE(resolved);
  auto stored = await([&]() { return workspace::ops::resolve_stored_key(f, *resolved); });
  ASSERT_TRUE(stored) << stored.error().full();
  // The resolved key keeps the decomposed bytes as stored, with the mount's prefix in front, so
  // later requests can use it directly.
  EXPECT_EQ(*stored, "p/" + resume_nfd + "/a.txt");

  // A composed name with no stored twin stays missing; plain ASCII names
  // are never looked up again.
  auto missing = stat(f, "/m/dir/th\xC3\xA9.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
  proxy.clear_seen();
  ASSERT_FALSE(stat(f, "/m/dir/tea.txt"));
  // The two requests are the lookup of the object and the folder check; a search for another
  // spelling would add at least one more.
  EXPECT_EQ(requests(), 2u);
}

// The returned pointer refers to the error inside r, so callers keep the result in a named
// variable for as long as they use it. Passing a temporary would leave the pointer dangling after
// the statement.
const workspace::VfsError* conflict_of(const Result<workspace::ops::WriteOutcome>& r) {
  EXPECT_FALSE(r);
  if (r) return nullptr;
  const auto* v = workspace::as_vfs_error(r.error());
  EXPECT_TRUE(v && v->kind == VfsError::Kind::Conflict) << r.error().full();
  return v && v->kind == VfsError::Kind::Conflict ? v : nullptr;
}

TEST_F(OpsFixture, WriteRefusesMountRootsMarkersAndReadMounts) {
  // Both mounts cover the same prefix, so the ReadOnly refusal can come from nothing but the mode.
  auto f = fs({mount("m", "p"), mount("ro", "p", workspace::MountMode::Read)});
  for (const char* path : {"/m", "/m/dir/"}) {
    auto r = write(f, path, "x", workspace::ops::Overwrite{});
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(vfs_kind(r.error()), VfsError::Kind::InvalidPath) << path;
  }
  auto ro = write(f, "/ro/a", "x", workspace::ops::Overwrite{});
  ASSERT_FALSE(ro);
  EXPECT_EQ(vfs_kind(ro.error()), VfsError::Kind::ReadOnly);
  // Counted from the start of the test: opening the mounts sends nothing, and each refusal is
  // decided before the storage is asked.
  EXPECT_EQ(requests(), 0u);
}

TEST_F(OpsFixture, CreateOnlyAndIfMatchConditions) {
  auto f = fs({mount("m", "p")}, true);
  auto created = write(f, "/m/a.txt", "one", workspace::ops::CreateOnly{});
  ASSERT_TRUE(created) << created.error().full();
  EXPECT_EQ(created->etag, etag("p/a.txt"));
  EXPECT_FALSE(created->trash);
  EXPECT_FALSE(created->weak);

  auto again = write(f, "/m/a.txt", "two", workspace::ops::CreateOnly{});
  const auto* taken = conflict_of(again);
  ASSERT_TRUE(taken);
  // The flag separates the two conflicts: false means a create met an existing object, true means
  // an expected version is no longer there.
  EXPECT_FALSE(taken->changed);
  EXPECT_EQ(taken->current_etag, created->etag);
  EXPECT_EQ(body("p/a.txt"), "one");

  // Quotes around the expected etag do not matter, on either side.
  const std::string quoted = *etag("p/a.txt");
  ASSERT_TRUE(quoted.starts_with('"'));
  // Drops the first and last character, so "abc" in quotes, five characters long, becomes the
  // three characters abc.
  const std::string bare = quoted.substr(1, quoted.size() - 2);
  auto by_bare = write(f, "/m/a.txt", "two", workspace::ops::IfMatch{bare});
  ASSERT_TRUE(by_bare) << by_bare.error().full();
  EXPECT_EQ(body("p/a.txt"), "two");
  auto by_quoted = write(f, "/m/a.txt", "three", workspace::ops::IfMatch{*by_bare->etag});
  ASSERT_TRUE(by_quoted) << by_quoted.error().full();
  EXPECT_EQ(body("p/a.txt"), "three");

  // This etag belongs to the content "one", which has been replaced twice since.
  auto stale_write = write(f, "/m/a.txt", "four", workspace::ops::IfMatch{quoted});
  const auto* stale = conflict_of(stale_write);
  ASSERT_TRUE(stale);
  EXPECT_TRUE(stale->changed);
  EXPECT_EQ(stale->current_etag, by_quoted->etag);
  auto missing_write = write(f, "/m/none.txt", "x", workspace::ops::IfMatch{quoted});
  const auto* missing = conflict_of(missing_write);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->changed);
  // An expected version that is gone altogether also counts as changed; the absent current etag is
  // what tells deletion from replacement.
  EXPECT_FALSE(missing->current_etag);
  EXPECT_EQ(body("p/a.txt"), "three");
  EXPECT_EQ(body("p/none.txt"), "<missing>");

  // Refused preconditions change neither storage nor index.
  EXPECT_EQ(rows("SELECT kind || ' ' || path FROM changes ORDER BY id"),
            (std::vector<std::string>{"write p/a.txt", "write p/a.txt", "write p/a.txt"}));
  // The size 5 is that of "three", so the index follows the last accepted write. The trash copies
  // of the two replacements do not appear as files here.
  EXPECT_EQ(rows("SELECT d.path || o.name || ' ' || o.size FROM objects o JOIN dirs d ON o.dir = d.id WHERE o.is_dir = 0"),
            (std::vector<std::string>{"p/a.txt 5"}));
}

TEST_F(OpsFixture, TheConditionGoesToTheStorageOnlyWhenItCanEnforceIt) {
  put("p/a.txt", "old");
  // Held in a variable that outlives the table, since the cases below keep raw pointers into its
  // text.
  const auto tag = *etag("p/a.txt");
  storage::Capabilities none;
  none.write_if_match = false;
  none.write_if_not_exists = false;
  struct Case {
    bool enforcing;
    workspace::ops::WriteCondition condition;
    const char* path;
    bool weak;
    const char* if_match;
    const char* if_none_match;
  };
  // A write is weak when it has a condition that the storage cannot enforce, so the check rests on
  // the earlier stat alone. Overwrite has no condition and is therefore never weak. The two
  // creates use different paths so that each meets a missing object.
  const Case cases[] = {
      {true, workspace::ops::IfMatch{tag}, "/m/a.txt", false, tag.c_str(), "-"},
      {true, workspace::ops::CreateOnly{}, "/m/b.txt", false, "-", "*"},
      {true, workspace::ops::Overwrite{}, "/m/a.txt", false, "-", "-"},
      {false, workspace::ops::IfMatch{tag}, "/m/a.txt", true, "-", "-"},
      {false, workspace::ops::CreateOnly{}, "/m/c.txt", true, "-", "-"},
      {false, workspace::ops::Overwrite{}, "/m/a.txt", false, "-", "-"},
  };
  for (const auto& c : cases) {
    // Each IfMatch case starts from the same object.
    put("p/a.txt", "old");
    auto f = fs({mount("m", "p", workspace::MountMode::Write)}, false,
                c.enforcing ? proxied : proxied.with_capabilities(none));
    proxy.clear_seen();
    auto r = write(f, c.path, "new", c.condition);
    ASSERT_TRUE(r) << c.path << ": " << r.error().full();
    EXPECT_EQ(r->weak, c.weak) << c.path;
    EXPECT_FALSE(r->trash);
    // Comparing with a list of one also proves that exactly one content PUT was sent.
    EXPECT_EQ(seen_headers("PUT", "if-match"), std::vector<std::string>{c.if_match}) << c.path;
    EXPECT_EQ(seen_headers("PUT", "if-none-match"), std::vector<std::string>{c.if_none_match}) << c.path;
  }
}

TEST_F(OpsFixture, OverwriteKeepsTheOldObjectInTheTrashOnFullMountsOnly) {
  put("proj/src/a.rs", "v1");
  put("b.txt", "v1");
  auto f = fs({mount("full", "proj"), mount("write", "proj", workspace::MountMode::Write), mount("all", "")});

  auto kept = write(f, "/full/src/a.rs", "v2", workspace::ops::Overwrite{});
  ASSERT_TRUE(kept) << kept.error().full();
  ASSERT_TRUE(kept->trash);
  EXPECT_TRUE(kept->trash->starts_with("/full/.tavik-trash/")) << *kept->trash;
  EXPECT_TRUE(kept->trash->ends_with("/src/a.rs")) << *kept->trash;
  // "/full/.tavik-trash/" is 19 characters long and "/src/a.rs" is 9, so what remains between them
  // is the stamp, which must be all digits.
  const std::string stamp = kept->trash->substr(19, kept->trash->size() - 19 - 9);
  EXPECT_FALSE(stamp.empty());
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  EXPECT_EQ(body("proj/.tavik-trash/" + stamp + "/src/a.rs"), "v1");
  EXPECT_EQ(body("proj/src/a.rs"), "v2");
  EXPECT_FALSE(kept->weak);

  // The Write mount reaches the same object as the full one. An unchanged key count shows that it
  // replaced the object without leaving a copy anywhere.
  const auto before = keys().size();
  auto replaced = write(f, "/write/src/a.rs", "v3", workspace::ops::Overwrite{});
  ASSERT_TRUE(replaced) << replaced.error().full();
  EXPECT_FALSE(replaced->trash);
  EXPECT_EQ(keys().size(), before);
  EXPECT_EQ(body("proj/src/a.rs"), "v3");

  // Nothing to keep for a new object; an empty prefix keeps at the top.
  auto fresh = write(f, "/full/new.txt", "n", workspace::ops::Overwrite{});
  ASSERT_TRUE(fresh);
  EXPECT_FALSE(fresh->trash);
  auto top = write(f, "/all/b.txt", "v2", workspace::ops::Overwrite{});
  ASSERT_TRUE(top);
  ASSERT_TRUE(top->trash);
  EXPECT_TRUE(top->trash->starts_with("/all/.tavik-trash/")) << *top->trash;
  // Cutting the 5 characters of "/all/" leaves the storage key itself, because this mount has an
  // empty prefix.
  const std::string top_key = top->trash->substr(5);
  EXPECT_EQ(body(top_key), "v1");
  // ".tavik-trash/" has 13 characters, so the later stamp starts there. Cut to the same length,
  // digit texts sort like numbers, and a later copy must sort after an earlier one.
  EXPECT_LT(stamp, top_key.substr(13, stamp.size()));
}

TEST_F(OpsFixture, StorageRefusalAfterTheStatIsAConflict) {
  put("p/a.txt", "theirs");
  auto f = fs({mount("m", "p")}, true);
  indexed_late(f);
  // The stat misses the object that another writer just made; the storage
  // still refuses to create it again.
  proxy.push(Fault::Status404, 1, "HEAD");
  auto refused = write(f, "/m/a.txt", "mine", workspace::ops::CreateOnly{});
  const auto* v = conflict_of(refused);
  ASSERT_TRUE(v);
  EXPECT_FALSE(v->changed);
  // The stat saw no object, so this etag must have been fetched after the refusal.
  EXPECT_EQ(v->current_etag, etag("p/a.txt"));
  EXPECT_EQ(body("p/a.txt"), "theirs");
  // Reported: the namespace is marked for a new index run.
  EXPECT_EQ(marked(), std::vector<std::string>{"1"});
  EXPECT_TRUE(rows("SELECT path FROM changes").empty());
}

// A refused write removes the trash copy it made; one that may have
// happened keeps it, since the copy can be the only one of the old data.
TEST_F(OpsFixture, FailedWriteDropsTheTrashCopyOnlyWhenNothingWasWritten) {
  struct Case {
    Fault fault;
    int times;
    ErrorKind kind;
    bool trash_kept;
  };
  // A 403 is final, so one is enough. The temporary faults must hit the first attempt and each
  // retry: with max_retries at 2, three are queued. One fewer and the last attempt would succeed.
  const Case cases[] = {
      {Fault::Status403, 1, ErrorKind::AccessDenied, false},
      {Fault::Status500, fast_policy().max_retries + 1, ErrorKind::Temporary, true},
      {Fault::DropAnswer, fast_policy().max_retries + 1, ErrorKind::Temporary, true},
  };
  for (const auto& c : cases) {
    // Each case gets a new database file, because indexed_late adds a row and marked() is expected
    // to return a single one.
    db_path = fresh_dir("ops") / "metadata.sqlite";
    database = {};
    const auto f = fs({mount("m", "p")}, true);
    indexed_late(f);
    put("p/a.txt", "old");
    // The bucket is not emptied between cases, so trash kept by an earlier case is still there and
    // only the difference counts.
    const auto before = keys();
    // Faults are used up in order by matching requests. The copy is the first PUT, so without this
    // entry it would take the fault meant for the write itself.
    proxy.push(Fault::None, 1, "PUT");  // the copy into the trash
    proxy.push(c.fault, c.times, "PUT");
    auto r = write(f, "/m/a.txt", "new", workspace::ops::Overwrite{});
    ASSERT_FALSE(r) << static_cast<int>(c.fault);
    EXPECT_EQ(r.error().kind(), c.kind) << r.error().full();
    // Where the answer was lost the write did happen: the trash copy is
    // then the only copy of the old content.
    EXPECT_EQ(body("p/a.txt"), c.fault == Fault::DropAnswer ? "new" : "old");
    std::size_t trash = 0;
    for (const auto& k : keys()) trash += k.starts_with("p/.tavik-trash/") ? 1 : 0;
    std::size_t trash_before = 0;
    for (const auto& k : before) trash_before += k.starts_with("p/.tavik-trash/") ? 1 : 0;
    EXPECT_EQ(trash, trash_before + (c.trash_kept ? 1 : 0)) << r.error().full();
    EXPECT_EQ(marked(), std::vector<std::string>{"1"});
    EXPECT_TRUE(rows("SELECT path FROM changes").empty());
  }
}

// A guarded write sent again after its answer was lost meets its own first
// attempt and is refused: what is stored decides. Its own content is a
// success; anything else is a conflict that keeps the replaced version's
// trash copy, since the first attempt may have replaced it.
TEST_F(OpsFixture, ARefusalOnlyOnTheRetryIsCheckedAgainstWhatIsStored) {
  auto f = fs({mount("m", "p")}, true);
  indexed_late(f);
  put("p/a.txt", "old");
  const auto old_etag = etag("p/a.txt");
  auto trash_keys = [&] {
    std::vector<std::string> out;
    for (const auto& k : keys()) {
      if (k.starts_with("p/.tavik-trash/")) out.push_back(k);
    }
    return out;
  };

  // The guarded PUT takes effect but its answer is lost. The retry still expects the old etag, is
  // refused, and finds "new" stored, which is this write's own content.
  proxy.push(Fault::None, 1, "PUT");  // the copy into the trash
  proxy.push(Fault::DropAnswer, 1, "PUT");
  auto mine = write(f, "/m/a.txt", "new", workspace::ops::IfMatch{*old_etag});
  ASSERT_TRUE(mine) << mine.error().full();
  EXPECT_EQ(mine->etag, etag("p/a.txt"));
  EXPECT_FALSE(mine->weak);
  ASSERT_TRUE(mine->trash);
  // Replaces the mount part of the trash path with the prefix "p" to get the storage key of the
  // copy.
  EXPECT_EQ(body("p/.tavik-trash/" + mine->trash->substr(std::string("/m/.tavik-trash/").size())), "old");
  EXPECT_EQ(body("p/a.txt"), "new");
  EXPECT_EQ(rows("SELECT kind || ' ' || path FROM changes"), std::vector<std::string>{"write p/a.txt"});
  // The outcome was settled and recorded as a change, so the namespace needs no new index run.
  EXPECT_EQ(marked(), std::vector<std::string>{"0"});

  // A new object has nothing to copy into the trash, so the first PUT is already the write and no
  // pass-through entry is queued.
  proxy.push(Fault::DropAnswer, 1, "PUT");
  auto created = write(f, "/m/fresh.txt", "first", workspace::ops::CreateOnly{});
  ASSERT_TRUE(created) << created.error().full();
  EXPECT_EQ(created->etag, etag("p/fresh.txt"));
  EXPECT_EQ(body("p/fresh.txt"), "first");

  // The first attempt fails outright, someone else writes, and the retry
  // is refused: a conflict with their etag, and the trash copy stays.
  const auto trash_before = trash_keys().size();
  const auto current = etag("p/a.txt");
  proxy.clear_seen();
  proxy.push(Fault::None, 1, "PUT");
  proxy.push(Fault::Status500, 1, "PUT");
  proxy.push(Fault::Held, 1, "PUT");
  // The write runs in the background because this thread has to act while the retry is held; the
  // fixture's write would block until the end.
  auto pending = runtime::spawn([&f, current]() {
    return workspace::ops::write_file(f, parsed("/m/a.txt"), "mine", workspace::ops::IfMatch{*current});
  });
  for (int i = 0; i < 6000; ++i) {
    std::size_t puts = 0;
    for (const auto& s : proxy.seen()) puts += s.method == "PUT";
    // The three PUTs are the trash copy, the failed first attempt and the held retry. The wait
    // gives up after 6000 rounds of 5 ms, about 30 seconds.
    if (puts >= 3) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The foreign write must land before the held retry is released, or the retry would still find
  // the expected etag and succeed.
  put("p/a.txt", "theirs");
  proxy.release_held();
  auto refused = pending.wait();
  ASSERT_TRUE(refused);
  const auto* v = conflict_of(*refused);
  ASSERT_TRUE(v);
  EXPECT_TRUE(v->changed);
  EXPECT_EQ(v->current_etag, etag("p/a.txt"));
  EXPECT_EQ(body("p/a.txt"), "theirs");
  EXPECT_EQ(trash_keys().size(), trash_before + 1);
  // The same row read "0" earlier in this test, so the mark comes from this conflict.
  EXPECT_EQ(marked(), std::vector<std::string>{"1"});
}

TEST_F(OpsFixture, WithoutADatabaseTheWriteStillHappens) {
  auto f = fs({mount("m", "p")}, false);
  auto r = write(f, "/m/x/y.txt", "data", workspace::ops::CreateOnly{});
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(body("p/x/y.txt"), "data");
  // A write without a database must not create the file as a side effect.
  EXPECT_FALSE(std::filesystem::exists(db_path));
}

TEST_F(OpsFixture, WritesReplaceTheDecomposedObjectTheyWereListedAs) {
  const std::string nfd = "p/cafe\xCC\x81.txt";
  const std::string nfc_path = "/m/caf\xC3\xA9.txt";
  put(nfd, "v1");
  auto f = fs({mount("m", "p")}, true);
  auto taken = write(f, nfc_path, "v2", workspace::ops::CreateOnly{});
  const auto* v = conflict_of(taken);
  ASSERT_TRUE(v);
  // The create is refused because of the stored decomposed twin, even though no object has the
  // composed key.
  EXPECT_EQ(v->current_etag, etag(nfd));

  auto r = write(f, nfc_path, "v2", workspace::ops::IfMatch{*etag(nfd)});
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_EQ(body(nfd), "v2");
  ASSERT_TRUE(r->trash);
  // The trash copy keeps the stored spelling of the name, not the one in the requested path.
  EXPECT_TRUE(r->trash->ends_with("/cafe\xCC\x81.txt"));
  std::size_t objects = 0;
  for (const auto& k : keys()) objects += k.starts_with("p/.tavik-trash/") ? 0 : 1;
  EXPECT_EQ(objects, 1u);  // no composed twin
  EXPECT_EQ(rows("SELECT path FROM changes"), std::vector<std::string>{nfd});
}

}  // namespace
}  // namespace orvo::test
