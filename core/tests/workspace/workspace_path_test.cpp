// Workspace paths, mount tables and trash locations.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "objects/error.h"
#include "workspace/error.h"
#include "workspace/path.h"
#include "workspace/workspace_fs.h"

namespace orvo::workspace {
namespace {

constexpr const char* kInvalid = "invalid workspace path";

TEST(VfsPath, ParseTable) {
  struct Case {
    std::string text;
    const char* mount;  // null: expect InvalidPath
    const char* rest;
  };
  const std::string rest1024 = std::string(1020, 'x') + "/abc";
  const Case cases[] = {
      {"/", "", ""},
      {"/m", "m", ""},
      {"/m/", "m", ""},
      {"/m/a/", "m", "a/"},
      {"/m/a/b.txt", "m", "a/b.txt"},
      {"/.tavik-trash/x", ".tavik-trash", "x"},
      {"/e\u0301/caf\u0065\u0301", "\u00e9", "caf\u00e9"},
      {"/m/" + rest1024, "m", rest1024.c_str()},
      {"", nullptr, nullptr},
      {"a/b", nullptr, nullptr},
      {"//", nullptr, nullptr},
      {"/m//", nullptr, nullptr},
      {"/m/a//b", nullptr, nullptr},
      {"/m/./a", nullptr, nullptr},
      {"/m/../a", nullptr, nullptr},
      {"/m/a/..", nullptr, nullptr},
      {"/m/a\\b", nullptr, nullptr},
      {"/m/a\tb", nullptr, nullptr},
      {"/m/a\u0085b", nullptr, nullptr},
      {"/m/a\x7f", nullptr, nullptr},
      {std::string("/m/a\0b", 6), nullptr, nullptr},
      {"/m/" + rest1024 + "y", nullptr, nullptr},
      {"/m/.tavik-trash/17/x", nullptr, nullptr},
      {"/m/a/.tavik-trash", nullptr, nullptr},
      {"/m/\xff", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    auto r = path::parse(c.text);
    if (c.mount == nullptr) {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().full(), kInvalid);
      ASSERT_NE(as_vfs_error(r.error()), nullptr);
      EXPECT_EQ(as_vfs_error(r.error())->kind, VfsError::Kind::InvalidPath);
    } else {
      ASSERT_TRUE(r) << c.text;
      EXPECT_EQ(r->mount, c.mount) << c.text;
      EXPECT_EQ(r->rest, c.rest) << c.text;
    }
  }
}

TEST(VfsError, TextsAndDebugForms) {
  using K = VfsError::Kind;
  const std::pair<K, const char*> texts[] = {
      {K::OutsideWorkspace, "outside workspace"},
      {K::Cancelled, "job cancelled; partial work remains"},
      {K::ReadOnly, "mount permissions refuse this operation"},
      {K::InvalidPath, "invalid workspace path"},
      {K::InvalidArgument, "invalid argument"},
      {K::Conflict, "precondition conflict"},
      {K::RestoreConflict, "original path is occupied"},
      {K::IndexUnavailable, "index unavailable; open Orvo to index this mount"},
      {K::LimitReached, "live enumeration exceeds 100000 entries; use glob or a narrower path"},
  };
  for (const auto& [kind, text] : texts) EXPECT_EQ(VfsError::of(kind).display(), text);
  const VfsError c = VfsError::conflict("abc", true);
  EXPECT_EQ(c.display(), "precondition conflict");
  EXPECT_EQ(c.debug(), "Conflict { current_etag: Some(\"abc\"), changed: true }");
  EXPECT_EQ(VfsError::conflict(std::nullopt, false).debug(), "Conflict { current_etag: None, changed: false }");
  const CoreError e = VfsError::restore_conflict("/m/a (1).txt").error().context("restoring");
  EXPECT_EQ(e.full(), "restoring: original path is occupied");
  ASSERT_NE(as_vfs_error(e), nullptr);
  EXPECT_EQ(as_vfs_error(e)->suggested, "/m/a (1).txt");
  EXPECT_EQ(as_vfs_error(CoreError("plain")), nullptr);
}

// The objects layer's refusals, in the workspace's terms; other errors pass.
TEST(VfsError, FromTheObjectsLayer) {
  using K = VfsError::Kind;
  const std::pair<CoreError, K> cases[] = {
      {objects::cancelled_error(), K::Cancelled},
      {objects::too_many_error(), K::LimitReached},
      {objects::not_in_trash_error(), K::InvalidPath},
      {objects::occupied_error("a (restored).txt"), K::RestoreConflict},
      {objects::conflict_error("\"e\"", false), K::Conflict},
  };
  for (const auto& [error, kind] : cases) {
    const CoreError mapped = from_objects(error);
    ASSERT_NE(as_vfs_error(mapped), nullptr) << error.full();
    EXPECT_EQ(as_vfs_error(mapped)->kind, kind) << error.full();
    EXPECT_EQ(mapped.text(), VfsError::of(kind).display());
  }
  EXPECT_EQ(as_vfs_error(from_objects(objects::occupied_error("a (restored).txt")))->suggested, "a (restored).txt");
  const CoreError conflict = from_objects(objects::conflict_error("\"e\"", false));
  const auto* c = as_vfs_error(conflict);
  EXPECT_EQ(c->current_etag, "\"e\"");
  EXPECT_FALSE(c->changed);
  const CoreError plain("denied", ErrorKind::AccessDenied);
  EXPECT_EQ(from_objects(plain).full(), "denied");
  EXPECT_EQ(as_vfs_error(from_objects(plain)), nullptr);
}

ResolvedMount mount(std::string name, std::string prefix, std::string bucket = "") {
  ResolvedMount m;
  m.name = std::move(name);
  m.prefix = std::move(prefix);
  m.bucket = std::move(bucket);
  m.profile.endpoint = "https://s3.example.com";
  m.profile.region = "eu";
  m.profile.bucket = "profile-bucket";
  return m;
}

TEST(VfsMounts, DirPrefixAndKeyMapping) {
  EXPECT_EQ(path::dir_prefix("  /data/logs//  "), "data/logs/");
  EXPECT_EQ(path::dir_prefix("///"), "");
  EXPECT_EQ(path::dir_prefix("   "), "");
  EXPECT_EQ(path::dir_prefix("data"), "data/");
  EXPECT_EQ(path::key_to_workspace_path(mount("m", "data"), "data/x.txt"), "/m/x.txt");
  EXPECT_EQ(path::key_to_workspace_path(mount("m", "data"), "other/x.txt"), "/m/.tavik-trash/");
  EXPECT_EQ(path::key_to_workspace_path(mount("m", ""), "any/key"), "/m/any/key");
  EXPECT_EQ(storage_identity(mount("a", "x")), storage_identity(mount("b", "y", "  ")));
  EXPECT_EQ(storage_identity(mount("a", "x", " other ")), "https://s3.example.com\neu\nother\n");
}

ParsedPath parsed(std::string_view text) {
  auto p = path::parse(text);
  EXPECT_TRUE(p) << text;
  return p ? *p : ParsedPath{};
}

TEST(VfsMounts, StorageKeyAndWorkspacePath) {
  const Mount docs = mount("docs", " /team/docs/ ");
  const Mount bare = mount("m", "");
  EXPECT_EQ(*path::storage_key(docs, parsed("/docs/a/b.txt")), "team/docs/a/b.txt");
  EXPECT_EQ(*path::storage_key(docs, parsed("/docs/")), "team/docs/");
  EXPECT_EQ(*path::storage_key(docs, parsed("/docs/a/")), "team/docs/a/");
  EXPECT_EQ(*path::storage_key(bare, parsed("/m/x")), "x");
  EXPECT_EQ(*path::storage_key(bare, parsed("/m")), "");
  for (const char* other : {"/", "/doc/a", "/docsx/a"}) {
    auto r = path::storage_key(docs, parsed(other));
    ASSERT_FALSE(r) << other;
    EXPECT_EQ(r.error().full(), "outside workspace") << other;
  }
  // The length limit counts the prefix: 10 + 1014 bytes is the most.
  EXPECT_TRUE(path::storage_key(docs, parsed("/docs/" + std::string(1014, 'k'))));
  auto long_key = path::storage_key(docs, parsed("/docs/" + std::string(1015, 'k')));
  ASSERT_FALSE(long_key);
  EXPECT_EQ(as_vfs_error(long_key.error())->kind, VfsError::Kind::InvalidPath);

  const std::pair<const char*, const char*> back[] = {
      {"team/docs/a/b.txt", "/docs/a/b.txt"}, {"/team/docs/a/b.txt", "/docs/a/b.txt"},
      {"team/docs/a/", "/docs/a/"},           {"team/docs/", "/docs/"},
      {"team/docs/cafe\u0301", "/docs/caf\u00e9"},
  };
  for (const auto& [key, want] : back) {
    auto r = path::workspace_path(docs, key);
    ASSERT_TRUE(r) << key;
    EXPECT_EQ(r->mount, "docs");
    EXPECT_EQ("/docs/" + r->rest, want) << key;
  }
  // Mapping the NFC path back gives the composed key, not the stored one.
  EXPECT_EQ(*path::storage_key(docs, *path::workspace_path(docs, "team/docs/cafe\u0301")), "team/docs/caf\u00e9");
  EXPECT_EQ(path::workspace_path(bare, "any/key")->rest, "any/key");
  for (const char* outside : {"team/docsx/a", "team/docs", "team/doc", "other/a"}) {
    auto r = path::workspace_path(docs, outside);
    ASSERT_FALSE(r) << outside;
    EXPECT_EQ(r.error().full(), "outside mount prefix") << outside;
    EXPECT_EQ(as_vfs_error(r.error()), nullptr);
  }
  for (const char* bad : {"team/docs/.tavik-trash/1/a", "team/docs/a//b", "team/docs/a/../b", "team/docs/a\x01"}) {
    auto r = path::workspace_path(docs, bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(as_vfs_error(r.error())->kind, VfsError::Kind::InvalidPath) << bad;
  }
}

// The quick check answers exactly what the full mapping answers: random keys
// over the bytes that matter, in runs of one folder, for mounts with and
// without a prefix.
TEST(VfsMounts, KeyCheckAgreesWithWorkspacePath) {
  const Mount mounts[] = {mount("docs", " /team/docs/ "), mount("m", ""), mount("..", ""), mount("caf\u00e9", "p")};
  const std::string_view parts[] = {"a",  "/",  ".",   "..", "\\", "\x01", "\x7f", " ", "team/docs/", "p/",
                                    "x9", "\u00e9", "e\u0301", ".tavik-trash", "\xc2\x85", "\xff"};
  std::mt19937 rng(11);
  std::vector<std::string> keys = {"", "/", "team/docs/", "team/docs//", "team/docs/a/", "team/docs/" + std::string(1024, 'k'),
                                   "team/docs/" + std::string(1025, 'k'), "/team/docs/a"};
  for (int i = 0; i < 100'000; ++i) {
    std::string key;
    const int n = static_cast<int>(rng() % 7);
    for (int k = 0; k < n; ++k) key += parts[rng() % std::size(parts)];
    // Then keys of the same folder, as a listing asks them one after another.
    const std::size_t cut = key.find_last_of('/', key.size() > 1 ? key.size() - 2 : 0);
    const std::string folder = cut == std::string::npos ? std::string() : key.substr(0, cut + 1);
    keys.push_back(std::move(key));
    for (int sibling = static_cast<int>(rng() % 4); sibling > 0; --sibling) {
      std::string next = folder;
      for (int k = 1 + static_cast<int>(rng() % 2); k > 0; --k) next += parts[rng() % std::size(parts)];
      keys.push_back(std::move(next));
    }
  }
  for (const Mount& m : mounts) {
    const path::KeyCheck check(m);
    for (const std::string& key : keys) {
      ASSERT_EQ(check(key), path::workspace_path(m, key).has_value()) << m.name << " " << key;
    }
  }
}

TEST(VfsMounts, PageEntries) {
  auto entries = [](std::initializer_list<const char*> paths) {
    std::vector<Entry> out;
    for (const char* p : paths) out.push_back(Entry{std::nullopt, "", p, 0, std::nullopt, false});
    return out;
  };
  auto paths = [](const ListPage& page) {
    std::vector<std::string> out;
    for (const auto& e : page.entries) out.push_back(e.path);
    return out;
  };
  auto zero = path::page_entries({}, ListSource::Live, std::nullopt, std::nullopt, 0);
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().full(), "limit must be positive");

  const auto all = entries({"/m/b", "/m/a0", "/m/a/b", "/m/B", "/m/a"});
  auto p = path::page_entries(all, ListSource::Index, 42, std::nullopt, 10);
  ASSERT_TRUE(p);
  EXPECT_EQ(paths(*p), (std::vector<std::string>{"/m/B", "/m/a", "/m/a/b", "/m/a0", "/m/b"}));
  EXPECT_FALSE(p->next_cursor);
  EXPECT_EQ(p->source, ListSource::Index);
  EXPECT_EQ(p->age, 42);
  EXPECT_FALSE(p->totals);

  p = path::page_entries(all, ListSource::Live, std::nullopt, std::nullopt, 2);
  EXPECT_EQ(paths(*p), (std::vector<std::string>{"/m/B", "/m/a"}));
  EXPECT_EQ(p->next_cursor, "/m/a");
  p = path::page_entries(all, ListSource::Live, std::nullopt, *p->next_cursor, 2);
  EXPECT_EQ(paths(*p), (std::vector<std::string>{"/m/a/b", "/m/a0"}));
  EXPECT_EQ(p->next_cursor, "/m/a0");
  p = path::page_entries(all, ListSource::Live, std::nullopt, *p->next_cursor, 1);  // exactly the limit left
  EXPECT_EQ(paths(*p), (std::vector<std::string>{"/m/b"}));
  EXPECT_FALSE(p->next_cursor);
  // A cursor between entries, and one past the end.
  EXPECT_EQ(paths(*path::page_entries(all, ListSource::Live, std::nullopt, "/m/a.", 9)),
            (std::vector<std::string>{"/m/a/b", "/m/a0", "/m/b"}));
  EXPECT_TRUE(path::page_entries(all, ListSource::Live, std::nullopt, "/n", 9)->entries.empty());
  EXPECT_TRUE(path::page_entries({}, ListSource::Live, std::nullopt, "/m/a", 9)->entries.empty());

  // Equal paths keep their order (stable).
  auto dup = entries({"/m/x", "/m/x"});
  dup[0].size = 1;
  dup[1].size = 2;
  p = path::page_entries(dup, ListSource::Live, std::nullopt, std::nullopt, 5);
  EXPECT_EQ(p->entries[0].size, 1u);
  EXPECT_EQ(p->entries[1].size, 2u);
}

TEST(VfsMounts, OverlapAndSortedList) {
  EXPECT_TRUE(mounts_overlap(mount("a", ""), mount("b", "x")));
  EXPECT_TRUE(mounts_overlap(mount("a", "/a/"), mount("b", "a")));
  EXPECT_TRUE(mounts_overlap(mount("a", "photos"), mount("b", "photos/2024")));
  EXPECT_FALSE(mounts_overlap(mount("a", "photos"), mount("b", "photos2")));
  EXPECT_TRUE(mounts_overlap(mount("a", "x"), mount("a", "x")));
  EXPECT_FALSE(mounts_overlap(mount("a", "x"), mount("b", "x", "other-bucket")));
  Mount elsewhere = mount("b", "x");
  elsewhere.profile.endpoint = "https://s3.other.example.com";
  EXPECT_FALSE(mounts_overlap(mount("a", "x"), elsewhere));

  auto fs = validate_mounts({mount("b", ""), mount("a", ""), mount("B", "")}, nullptr, {});
  ASSERT_TRUE(fs);
  std::vector<std::string> names;
  for (const Mount* m : list_mounts(*fs)) names.push_back(m->name);
  EXPECT_EQ(names, (std::vector<std::string>{"B", "a", "b"}));
  EXPECT_TRUE(list_mounts(WorkspaceFs{}).empty());
}

TEST(VfsMounts, ValidateMounts) {
  auto ok = validate_mounts({mount("a", " /data/logs// "), mount(" a", "")}, nullptr, {});
  ASSERT_TRUE(ok) << ok.error().full();
  EXPECT_EQ(ok->mounts.size(), 2u);
  EXPECT_EQ(ok->mounts[0].prefix, " /data/logs// ");  // stored as configured
  EXPECT_FALSE(ok->db);
  const std::pair<std::vector<ResolvedMount>, const char*> bad[] = {
      {{mount("", "")}, "invalid mount name"},
      {{mount("a/b", "")}, "invalid mount name"},
      {{mount("..", "")}, "invalid workspace path"},
      {{mount("a\\b", "")}, "invalid workspace path"},
      {{mount("e\u0301", "")}, "mount name must be NFC"},
      {{mount("m", "a//b")}, "invalid workspace path"},
      {{mount("m", "a/.tavik-trash")}, "invalid workspace path"},
      {{mount("m", std::string(1024, 'p'))}, "invalid workspace path"},
      {{mount("m", ""), mount("m", "x")}, "duplicate mount"},
  };
  for (const auto& [mounts, text] : bad) {
    auto r = validate_mounts(mounts, nullptr, {});
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error().full(), text);
  }
  EXPECT_TRUE(validate_mounts({mount("m", std::string(1023, 'p'))}, nullptr, {}));
}

TEST(VfsMounts, ClientCacheSharesOnlyIdenticalAccess) {
  ResolvedMount a = mount("a", "x");
  ResolvedMount b = mount("b", "y");  // same identity, other prefix
  ResolvedMount admin = mount("admin", "z");
  admin.profile.access_key_id = "AKIAADMIN";
  admin.profile.secret_access_key = "admin";
  ResolvedMount vhs = mount("vhs", "");
  vhs.profile.virtual_host_style = true;
  ResolvedMount blank = mount("blank", "");
  blank.profile.bucket = " ";
  auto fs = validate_mounts({a, b, admin, vhs, blank}, nullptr, {});
  ASSERT_TRUE(fs);
  auto ca = open_mount_operators(*fs, fs->mounts[0]);
  auto cb = open_mount_operators(*fs, fs->mounts[1]);
  auto cadmin = open_mount_operators(*fs, fs->mounts[2]);
  auto cvhs = open_mount_operators(*fs, fs->mounts[3]);
  ASSERT_TRUE(ca && cb && cadmin && cvhs);
  EXPECT_EQ(&ca->config(), &cb->config());
  EXPECT_NE(&ca->config(), &cadmin->config());
  EXPECT_NE(&ca->config(), &cvhs->config());
  EXPECT_EQ(cadmin->config().access_key_id, "AKIAADMIN");
  const WorkspaceFs copy = *fs;  // copies share the cache
  EXPECT_EQ(&open_mount_operators(copy, fs->mounts[0])->config(), &ca->config());
  EXPECT_FALSE(open_mount_operators(*fs, fs->mounts[4]));  // no bucket: an error, nothing cached
  EXPECT_EQ(fs->cache->clients.size(), 3u);
}

TEST(VfsMounts, ResolveTrashLocation) {
  auto fs = validate_mounts({mount("m", "data"), mount("root", "")}, nullptr, {});
  ASSERT_TRUE(fs);
  EXPECT_EQ(*resolve_path(*fs, " /m/.tavik-trash/17/a.txt "), (TrashLocation{"m", "data/.tavik-trash/17/a.txt"}));
  EXPECT_EQ(*resolve_path(*fs, "data/.tavik-trash/17/a.txt"), (TrashLocation{"m", "data/.tavik-trash/17/a.txt"}));
  EXPECT_EQ(*resolve_path(*fs, "/root/.tavik-trash/1/x"), (TrashLocation{"root", ".tavik-trash/1/x"}));
  auto kind = [&](std::string_view text) { return as_vfs_error(resolve_path(*fs, text).error())->kind; };
  EXPECT_EQ(kind("/m/a.txt"), VfsError::Kind::InvalidPath);
  EXPECT_EQ(kind("/m"), VfsError::Kind::InvalidPath);
  EXPECT_EQ(kind("/nope/.tavik-trash/1/x"), VfsError::Kind::OutsideWorkspace);
  EXPECT_EQ(kind("data/plain.txt"), VfsError::Kind::OutsideWorkspace);
}

}  // namespace
}  // namespace orvo::workspace
