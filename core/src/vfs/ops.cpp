/*
 * Serves single workspace paths straight from storage: a live stat, a ranged read and a
 * conditional write. Each call first has resolve_for_access turn the path into a mount, client and
 * key, then tries that key as spelt. Only a NotFound leads on to resolve_stored_key, which lists
 * folders for a name whose composed form matches, so a hit costs no listing. The write checks its
 * condition, keeps the old object in the trash, puts the new one and then updates the index; that
 * order means a failed check or trash copy stops it before anything is replaced.
 */
#include "vfs/ops.h"

#include <memory>

#include "storage/s3_error.h"
#include "vfs/trash.h"
#include "write_hook/write_hook.h"

namespace orvo::vfs::ops {

namespace {

namespace asio = boost::asio;

// Pages of 1000 listed per folder when looking for another spelling of a
// key, and pages in all for one key: a bound on what a missing name costs.
constexpr int kSpellingPageSize = 1000;
// At 1000 per page this asks for at most 10,000 entries under one listing prefix.
constexpr int kSpellingPagesPerFolder = 10;
// Shared by all folders of one lookup through SpellingSearch::pages_left, so a deep path cannot
// multiply the per-folder bound.
constexpr int kSpellingPagesTotal = 40;

// NFC leaves ASCII text unchanged, so a key that passes here skips the spelling search.
bool plain_ascii(std::string_view s) {
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

Metadata folder_metadata() {
  Metadata m;
  m.is_dir = true;
  return m;
}

// The key's trailing "/" decides is_dir, not the head: a marker object "docs/" reads as a folder
// yet keeps its own size and etag.
Metadata metadata_of(const storage::ObjectHead& head, std::string_view key) {
  Metadata m;
  m.is_dir = key.ends_with('/');
  m.size = head.size;
  m.modified = head.modified;
  m.etag = head.etag;
  m.content_type = head.content_type;
  return m;
}

bool not_found(const CoreError& e) { return e.kind() == ErrorKind::NotFound; }

// For comparison only: "abc" with its quotes and a bare abc become equal, whichever form the
// caller passed back. The result is a view into the argument.
std::string_view without_quotes(std::string_view etag) {
  while (etag.starts_with('"')) etag.remove_prefix(1);
  while (etag.ends_with('"')) etag.remove_suffix(1);
  return etag;
}

// `changed` is true when an IfMatch failed and false when a CreateOnly found the name taken.
CoreError conflict(std::optional<std::string> current_etag, bool changed) {
  return VfsError::conflict(std::move(current_etag), changed).error();
}

// Only a refusal that the storage answered proves the write did not
// happen; after a time-out, a dropped connection or a 5xx it may have.
bool certainly_not_written(const CoreError& e) {
  // An error without an HTTP status counts as unclear, the same as a 5xx.
  const auto status = storage::http_status(e);
  return status && *status >= 400 && *status < 500;
}

// An empty handle becomes nullopt, the form in which the write hooks take a missing database.
std::optional<db::Database> database_of(const WorkspaceFs& fs) {
  if (!fs.db) return std::nullopt;
  return fs.db;
}

// Whether anything lies below `key` taken as a folder: one entry asked for.
asio::awaitable<Result<bool>> has_children(const storage::StorageClient& client, std::string key) {
  while (key.ends_with('/')) key.pop_back();
  // Exactly one "/" ends the prefix, so "docs" and "docs/" both ask for "docs/" and a neighbour
  // such as "docs2/a" does not count as a child.
  key += '/';
  storage::ListOptions opts;
  opts.path = std::move(key);
  opts.page_size = 1;
  auto lister = client.list(std::move(opts));
  auto step = lister.next();
  auto first = co_await std::move(step);
  if (!first) co_return false;
  if (!*first) co_return std::unexpected(first->error());
  co_return true;
}

struct SpellingSearch {
  storage::StorageClient client;
  std::string base;  // the mount's dir prefix, as stored
  int pages_left = kSpellingPagesTotal;
};

// The stored name in folder `dir` (a key prefix, "" or ending in "/") whose
// composed form is `name`; an entry of the wanted kind (folder or not) wins
// over one of the other kind.
asio::awaitable<Result<std::optional<std::string>>> find_spelling(SpellingSearch& s, std::string dir,
                                                                  std::string name, bool folder) {
  // Only names that start with the same ASCII run can compose to `name`;
  // its last character is left out in case marks follow it in storage.
  std::size_t lead = 0;
  while (lead < name.size() && static_cast<unsigned char>(name[lead]) < 0x80) ++lead;
  // For "café.txt" the ASCII run is "caf" and the listing asks for names starting "ca". For "été"
  // the run is empty and the whole folder is listed.
  if (lead > 0) --lead;
  storage::ListOptions opts;
  opts.path = dir + name.substr(0, lead);
  opts.page_size = kSpellingPageSize;
  std::optional<std::string> other_kind;
  std::optional<std::string> token;
  // Whichever bound is hit first ends the search, and what was seen so far decides: running out of
  // pages gives the same answer as finding nothing.
  for (int page = 0; page < kSpellingPagesPerFolder && s.pages_left > 0; ++page) {
    --s.pages_left;
    auto op = s.client.list_page(opts, token);
    auto listed = co_await std::move(op);
    if (!listed) co_return std::unexpected(listed.error());
    for (const auto& item : listed->items) {
      if (!item.path.starts_with(dir)) continue;
      std::string_view rest = std::string_view(item.path).substr(dir.size());
      const bool is_dir = rest.ends_with('/');
      if (is_dir) rest.remove_suffix(1);
      // Skips the folder's own marker, whose rest is empty, and anything deeper than one level.
      if (rest.empty() || rest.find('/') != std::string_view::npos) continue;
      if (path::nfc(rest) != name) continue;
      if (is_dir == folder) co_return std::optional<std::string>(std::string(rest));
      // The first entry of the other kind is only remembered, since a later page may still hold
      // the wanted kind. It is worth returning: a stat of "é" without a slash can then find the
      // folder stored as "é/".
      if (!other_kind) other_kind = std::string(rest);
    }
    if (!listed->continuation) break;
    token = std::move(listed->continuation);
  }
  co_return other_kind;
}

// `rel` below the mount (composed) to a stored spelling below the mount.
asio::awaitable<Result<std::optional<std::string>>> respell(SpellingSearch& s, std::string rel) {
  // Also ends the recursion for parents, which come back here one level shorter each time.
  if (plain_ascii(rel)) co_return std::nullopt;
  const bool folder = rel.ends_with('/');
  std::string trimmed = rel;
  if (folder) trimmed.pop_back();
  const auto slash = trimmed.rfind('/');
  const std::string parent = slash == std::string::npos ? std::string() : trimmed.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
  const std::string tail = folder ? "/" : "";
  // The parent is first taken as spelt, which settles the common case of one decomposed name with
  // a single folder search.
  if (!plain_ascii(name)) {
    auto op = find_spelling(s, s.base + parent, name, folder);
    auto found = co_await std::move(op);
    if (!found) co_return std::unexpected(found.error());
    if (*found) co_return std::optional<std::string>(parent + **found + tail);
  }
  // An ASCII parent was already searched as it stands, so there is no other folder to try.
  if (parent.empty() || plain_ascii(parent)) co_return std::nullopt;
  // For "réf/plan.txt" the name is ASCII, so the first search is skipped. This call finds the
  // stored form of "réf/", and "plan.txt" is then looked up inside that folder.
  auto up = respell(s, parent);
  auto stored_parent = co_await std::move(up);
  if (!stored_parent) co_return std::unexpected(stored_parent.error());
  if (!*stored_parent) co_return std::nullopt;
  auto op = find_spelling(s, s.base + **stored_parent, name, folder);
  auto found = co_await std::move(op);
  if (!found) co_return std::unexpected(found.error());
  if (!*found) co_return std::nullopt;
  // The given key's own ending is put back, even when the match was of the other kind.
  co_return std::optional<std::string>(**stored_parent + **found + tail);
}

}  // namespace

boost::asio::awaitable<Result<std::optional<std::string>>> resolve_stored_key(ResolvedPath resolved) {
  SpellingSearch s{resolved.client, path::dir_prefix(resolved.mount->prefix)};
  // The mount's prefix is configuration and is used as stored, so only the part below it is
  // respelt. The mount itself has no name to look up.
  if (!resolved.key.starts_with(s.base) || resolved.key.size() == s.base.size()) co_return std::nullopt;
  auto op = respell(s, resolved.key.substr(s.base.size()));
  auto found = co_await std::move(op);
  if (!found) co_return std::unexpected(found.error());
  // The search also matches the spelling that was given; reporting that as another one would make
  // callers repeat a request that has already failed.
  if (!*found || s.base + **found == resolved.key) co_return std::nullopt;
  co_return std::optional<std::string>(s.base + **found);
}

boost::asio::awaitable<Result<Metadata>> stat(const WorkspaceFs& fs, ParsedPath path) {
  auto resolved = resolve_for_access(fs, path, false, false);
  if (!resolved) co_return std::unexpected(resolved.error());
  // The mount itself is a folder even when its bucket holds nothing, and no request is made for
  // it.
  if (path.rest.empty()) co_return folder_metadata();
  const auto& client = resolved->client;
  auto head_op = client.head(resolved->key);
  auto head = co_await std::move(head_op);
  if (head) co_return metadata_of(*head, resolved->key);
  if (!not_found(head.error())) co_return std::unexpected(head.error());
  // A folder may exist only as a prefix of other keys, so a missing object is not yet a missing
  // path.
  auto below_op = has_children(client, resolved->key);
  auto below = co_await std::move(below_op);
  if (!below) co_return std::unexpected(below.error());
  if (*below) co_return folder_metadata();

  // Not there as spelt; maybe stored in another Unicode form. The lookup
  // only adds to the plain answer: when it fails, that answer stands.
  auto stored_op = resolve_stored_key(*resolved);
  auto stored = co_await std::move(stored_op);
  if (!stored || !*stored) co_return std::unexpected(head.error());
  auto again_op = client.head(**stored);
  auto again = co_await std::move(again_op);
  if (again) co_return metadata_of(*again, **stored);
  if (!not_found(again.error())) co_return std::unexpected(again.error());
  auto below_stored_op = has_children(client, **stored);
  auto below_stored = co_await std::move(below_stored_op);
  if (!below_stored) co_return std::unexpected(below_stored.error());
  if (*below_stored) co_return folder_metadata();
  // The caller gets the error for the key it asked about, not for the respelt one.
  co_return std::unexpected(head.error());
}

boost::asio::awaitable<Result<std::string>> read_range(const WorkspaceFs& fs, ParsedPath path,
                                                       std::optional<ByteRange> range) {
  auto resolved = resolve_for_access(fs, path, false, false);
  if (!resolved) co_return std::unexpected(resolved.error());
  std::optional<storage::ByteRange> window;
  if (range) {
    // An empty range is answered without a request, so it succeeds for a missing object too; a
    // reversed one is refused, which also keeps the subtraction below from wrapping.
    if (range->first > range->second) co_return fail(VfsError::Kind::InvalidPath);
    if (range->first == range->second) co_return std::string();
    // Turns start and end into offset and length: {10, 25} becomes offset 10, length 15.
    window = storage::ByteRange{range->first, range->second - range->first};
  }
  auto get_op = resolved->client.get(resolved->key, window);
  auto bytes = co_await std::move(get_op);
  if (bytes || !not_found(bytes.error())) co_return bytes;
  auto stored_op = resolve_stored_key(*resolved);
  auto stored = co_await std::move(stored_op);
  // A failed lookup, no other spelling or a folder key all give the first NotFound.
  if (!stored || !*stored || stored->value().ends_with('/')) co_return bytes;
  auto again_op = resolved->client.get(**stored, window);
  auto again = co_await std::move(again_op);
  co_return again;
}

boost::asio::awaitable<Result<WriteOutcome>> write_file(const WorkspaceFs& fs, ParsedPath path, std::string content,
                                                        WriteCondition condition) {
  auto resolved = resolve_for_access(fs, path, true, false);
  if (!resolved) co_return std::unexpected(resolved.error());
  if (path.rest.empty() || resolved->key.ends_with('/')) co_return fail(VfsError::Kind::InvalidPath);
  const Mount& mount = *resolved->mount;
  const auto& client = resolved->client;
  const auto* if_match = std::get_if<IfMatch>(&condition);
  const bool create_only = std::holds_alternative<CreateOnly>(condition);
  const auto caps = client.capabilities();
  // Overwrite has no condition to enforce, so it counts as enforced and its outcome is not weak.
  const bool enforced = if_match ? caps.write_if_match : create_only ? caps.write_if_not_exists : true;

  std::string key = resolved->key;
  std::optional<storage::ObjectHead> current;
  {
    auto head_op = client.head(key);
    auto head = co_await std::move(head_op);
    if (head) {
      current = std::move(*head);
    } else if (!not_found(head.error())) {
      co_return std::unexpected(head.error());
    } else {
      // An object stored under another Unicode form of the name is the one
      // the caller sees listed: replace that one, never add a twin.
      auto stored_op = resolve_stored_key(*resolved);
      auto stored = co_await std::move(stored_op);
      if (stored && *stored) {
        auto again_op = client.head(**stored);
        auto again = co_await std::move(again_op);
        if (again) {
          key = std::move(**stored);
          current = std::move(*again);
        } else if (!not_found(again.error())) {
          co_return std::unexpected(again.error());
        }
      }
    }
  }

  // Both conditions are checked against the head even when storage enforces them too, so a known
  // conflict ends here before a trash copy is made.
  if (create_only && current) co_return std::unexpected(conflict(current->etag, false));
  if (if_match) {
    const bool matches = current && current->etag && without_quotes(*current->etag) == without_quotes(if_match->etag);
    if (!matches) co_return std::unexpected(conflict(current ? current->etag : std::nullopt, true));
  }

  std::optional<std::string> kept;
  // Only a Full mount keeps the replaced object; in a Write mount the put replaces it with no
  // copy. A failed copy stops the write while the old object is still in place.
  if (current && mount.mode == MountMode::Full) {
    auto keep_op = keep_in_trash(mount, client, key);
    auto keep = co_await std::move(keep_op);
    if (!keep) co_return std::unexpected(keep.error());
    kept = std::move(*keep);
  }

  storage::WriteOptions opts;
  if (enforced && if_match) opts.if_match = if_match->etag;
  if (enforced && create_only) opts.if_none_match = true;
  // Taken now because the next line moves the content away.
  const std::uint64_t size = content.size();
  // The body carries this owner beside its view, so the bytes live as long as the request needs
  // them.
  auto owned = std::make_shared<const std::string>(std::move(content));
  storage::http::Body bytes{owned, *owned};
  auto put_op = client.put(key, std::move(bytes), std::move(opts));
  auto put = co_await std::move(put_op);
  const std::string identity = storage_identity(mount);
  if (!put) {
    // After an unclear failure the trash copy may be the last one of the old object, so it stays.
    if (kept && certainly_not_written(put.error())) {
      auto remove_op = client.remove(*kept);
      auto removed = co_await std::move(remove_op);
      (void)removed;  // a leftover trash copy harms nothing
    }
    auto report_op = write_hook::report_unfinished(identity, database_of(fs));
    co_await std::move(report_op);
    const auto kind = put.error().kind();
    // Another writer came between the head and the put. A fresh head gives the caller the etag
    // that holds now; if it fails, the conflict carries none.
    if (kind == ErrorKind::AlreadyExists || kind == ErrorKind::PreconditionFailed) {
      auto fresh_op = client.head(key);
      auto fresh = co_await std::move(fresh_op);
      co_return std::unexpected(conflict(fresh ? fresh->etag : std::nullopt, if_match != nullptr));
    }
    co_return std::unexpected(put.error());
  }

  std::optional<std::string> etag;
  if (!put->etag.empty()) {
    etag = std::move(put->etag);
  } else {
    auto head_op = client.head(key);
    auto head = co_await std::move(head_op);
    if (!head) co_return std::unexpected(head.error());
    etag = head->etag;
  }
  auto index_op = write_hook::update_index_after_write(database_of(fs), identity, key, size);
  co_await std::move(index_op);

  WriteOutcome out;
  out.etag = std::move(etag);
  if (kept) out.trash = path::key_to_workspace_path(mount, *kept);
  // Tells the caller that between the head and the put another writer could have slipped in
  // unnoticed.
  out.weak = !enforced;
  co_return out;
}

}  // namespace orvo::vfs::ops
