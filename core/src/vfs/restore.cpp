/*
 * Moves one item out of a mount's trash, given a location that is checked in full before any
 * storage client is opened. restore resolves the location to a mount and key, proves that the key
 * has the shape of that mount's trash, and derives the old path with parse_trash_key and the
 * fallback with restored_name. It then picks a free destination, confirms the item exists, copies
 * it or makes the folder, and removes the trash key last. Index updates come after the storage
 * work.
 */
#include "vfs/restore.h"

#include "pipe/pipe.h"
#include "text/text.h"
#include "storage/objects.h"
#include "write_hook/write_hook.h"

namespace orvo::vfs::ops {

namespace {

// Keeps empty segments, so "a//b/" gives "a", "", "b", "" and callers can see doubled slashes. The
// views point into the argument, which must outlive them.
std::vector<std::string_view> split(std::string_view s) {
  std::vector<std::string_view> out;
  for (std::size_t start = 0;;) {
    const auto slash = s.find('/', start);
    out.push_back(s.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return out;
}

bool valid_stamp(std::string_view s) {
  // One leading "+" is allowed and zeros are dropped below, so "+007" counts as 7, while "+" alone
  // is refused.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return false;
  // Below 2^128: at most 39 digits, compared as text at 39.
  while (s.size() > 1 && s.front() == '0') s.remove_prefix(1);
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  constexpr std::string_view kTwoTo128 = "340282366920938463463374607431768211456";
  // Fewer digits mean a smaller number once leading zeros are gone; at equal length, text order is
  // number order.
  if (s.size() != kTwoTo128.size()) return s.size() < kTwoTo128.size();
  return s < kTwoTo128;
}

// The path after the stamp by the workspace path rules: no empty, "." or
// ".." segment (a folder's one trailing "/" aside), no control character.
bool clean_relative(std::string_view rel) {
  // Only one slash is forgiven: "docs/old/" passes, while "docs//" leaves an empty segment and is
  // refused.
  if (rel.ends_with('/')) rel.remove_suffix(1);
  if (rel.empty()) return false;
  for (auto seg : split(rel)) {
    if (seg.empty() || seg == "." || seg == "..") return false;
    for (unsigned char c : seg) {
      if (c < 0x20 || c == 0x7F) return false;
    }
  }
  return true;
}

}  // namespace

Result<std::string> parse_trash_key(std::string_view key) {
  const auto segs = split(key);
  std::size_t i = 0;
  while (i < segs.size() && segs[i] != kTrashSegment) ++i;
  // Covers both a key without the trash segment and one that ends with it, so the stamp can be
  // read next.
  if (i + 1 >= segs.size()) return fail(VfsError::Kind::InvalidPath);
  if (!valid_stamp(segs[i + 1])) return fail(VfsError::Kind::InvalidPath);
  std::string out;
  for (std::size_t k = i + 2; k < segs.size(); ++k) {
    // Empty segments are dropped here, not refused: "docs//a.txt" gives "docs/a.txt". A caller
    // that must refuse them has to check the raw key first, as restore does.
    if (segs[k].empty()) continue;
    if (!out.empty()) out += '/';
    out += segs[k];
  }
  if (out.empty()) return fail(VfsError::Kind::InvalidPath);
  if (key.ends_with('/')) out += '/';
  return out;
}

std::string restored_name(std::string_view path) {
  const bool folder = path.ends_with('/');
  while (path.ends_with('/')) path.remove_suffix(1);
  const auto slash = path.rfind('/');
  const std::string_view parent = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash + 1);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::string out(parent);
  const auto dot = name.rfind('.');
  // The suffix goes before the last extension only: "a.tar.gz" becomes "a.tar (restored).gz". A
  // leading or final dot starts no extension, so ".env" becomes ".env (restored)".
  if (dot != std::string_view::npos && dot != 0 && dot + 1 != name.size()) {
    out += name.substr(0, dot);
    out += " (restored).";
    out += name.substr(dot + 1);
  } else {
    out += name;
    out += " (restored)";
  }
  if (folder) out += '/';
  return out;
}

// Location and file system are taken by value because the coroutine uses them after it suspends;
// `text` below is a view into that location.
boost::asio::awaitable<Result<std::string>> restore(std::string location, WorkspaceFs fs, bool as_copy) {
  auto where = resolve_path(fs, location);
  if (!where) co_return std::unexpected(where.error());
  const std::string_view text = text::trim_white_space(location);
  if (!text.starts_with('/')) {
    // A bare key names no mount: one that several mounts could hold is
    // refused rather than restored into the first of them.
    int matches = 0;
    for (const auto& m : fs.mounts) {
      const std::string prefix = path::dir_prefix(m.prefix);
      if ((prefix.empty() || text.starts_with(prefix)) && path::has_trash_segment(text)) ++matches;
    }
    if (matches > 1) co_return fail(VfsError::Kind::InvalidPath);
  }
  const ResolvedMount* mount = fs.find(where->mount);
  if (mount == nullptr) co_return fail(VfsError::Kind::OutsideWorkspace);
  const std::string prefix = path::dir_prefix(mount->prefix);
  const std::string& trash_key = where->key;
  // The item must lie in this mount's own trash, at its top.
  const std::string trash_root = prefix + std::string(kTrashSegment) + "/";
  if (!trash_key.starts_with(trash_root)) co_return fail(VfsError::Kind::InvalidPath);
  {
    const std::string_view after_root = std::string_view(trash_key).substr(trash_root.size());
    const auto slash = after_root.find('/');
    // Must run on the raw key: parse_trash_key would turn "17//a" into "a" and hide the empty
    // segment.
    if (slash == std::string_view::npos || !clean_relative(after_root.substr(slash + 1))) {
      co_return fail(VfsError::Kind::InvalidPath);
    }
  }
  auto rel = parse_trash_key(trash_key);
  if (!rel) co_return std::unexpected(rel.error());
  // The restored path must itself be a valid workspace path, which also refuses one that is too
  // long or holds a trash segment.
  if (!path::parse("/" + mount->name + "/" + *rel)) co_return fail(VfsError::Kind::InvalidPath);

  auto client = open_mount_operators(fs, *mount);
  if (!client) co_return std::unexpected(client.error());

  const bool folder = rel->ends_with('/');
  const std::string original = prefix + *rel;
  const std::string copy_name = restored_name(*rel);
  std::string dest = original;
  // The original path is tried first even with as_copy, so a copy name is used only when the old
  // place is taken.
  auto taken = co_await storage::exists(original, *client, folder);
  if (!taken) co_return std::unexpected(taken.error());
  if (*taken) {
    // The error carries the copy name, so the caller can offer it and call again with as_copy.
    if (!as_copy) co_return std::unexpected(VfsError::restore_conflict(copy_name).error());
    dest = prefix + copy_name;
    auto copy_taken = co_await storage::exists(dest, *client, folder);
    if (!copy_taken) co_return std::unexpected(copy_taken.error());
    // One copy name is tried, with no counting upwards; nothing that exists is overwritten.
    if (*copy_taken) co_return std::unexpected(VfsError::restore_conflict(copy_name).error());
  }
  // create_dir does not read the trash, so without this check a key that names nothing could still
  // make a folder.
  auto present = co_await storage::exists(trash_key, *client, folder);
  if (!present) co_return std::unexpected(present.error());
  if (!*present) co_return fail(VfsError::Kind::InvalidPath);

  if (folder) {
    auto made = co_await client->create_dir(dest);
    if (!made) co_return std::unexpected(made.error());
  } else if (client->capabilities().server_side_copy) {
    auto copied = co_await client->copy(trash_key, dest);
    if (!copied) co_return std::unexpected(copied.error());
  } else {
    // Without a server-side copy the bytes pass through this process.
    auto copied = co_await pipe::copy_streamed(*client, trash_key, dest);
    if (!copied) co_return std::unexpected(copied.error());
  }
  // Comes after the destination was made, so a failed copy leaves the item in the trash.
  auto removed = co_await client->remove(trash_key);
  if (!removed) co_return std::unexpected(removed.error());
  std::uint64_t size = 0;
  if (!folder) {
    // The size for the index row is read from the new object; a folder keeps 0.
    auto meta = co_await storage::stat(*client, dest);
    if (!meta) co_return std::unexpected(meta.error());
    size = meta->size;
  }
  if (fs.db) {
    const std::string identity = storage_identity(*mount);
    co_await write_hook::update_index_after_write(fs.db, identity, dest, size);
    std::vector<store::DeleteItem> gone{store::DeleteItem{trash_key, folder}};
    co_await write_hook::update_index_after_delete(fs.db, identity, std::move(gone));
  }
  co_return path::key_to_workspace_path(*mount, dest);
}

}  // namespace orvo::vfs::ops
