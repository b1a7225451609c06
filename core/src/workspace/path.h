#pragma once
// The grammar of workspace paths "/<mount>/<rest>" and the mapping between a
// mount's storage keys and workspace paths.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "entry/entry.h"
#include "store/index_state.h"
#include "objects/trash.h"

namespace orvo::workspace {

struct Mount;
using ResolvedMount = Mount;

// The reserved trash folder; no workspace path may hold it below the mount.
using objects::kTrashSegment;
// Longest `rest` of a workspace path, in bytes.
inline constexpr std::size_t kMaxRestBytes = 1024;

struct ParsedPath {
  std::string mount;  // NFC; empty for the workspace root "/"
  std::string rest;   // NFC, trailing "/" kept; empty for the mount itself
  bool operator==(const ParsedPath&) const = default;
};

// Longest storage key, in bytes.
inline constexpr std::size_t kMaxKeyBytes = 1024;

enum class ListSource : std::uint8_t { Live, Index };

struct FolderTotal {
  std::string path;  // workspace path of the folder
  std::int64_t bytes = 0;
  std::int64_t files = 0;
};

// The index's folder totals for one listing page.
struct ListingTotals {
  std::int64_t bytes = 0;
  std::int64_t files = 0;
  bool exact = false;
  bool computing = false;  // an index run or a totals rebuild is pending
  std::vector<FolderTotal> folders;
};

// One row of a listing page read from the index, on the database reader
// thread; the views last until the next row.
struct PageRow {
  std::string_view path;  // workspace path
  bool is_dir = false;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  std::optional<std::string_view> etag;
};

// Takes a page read from the index on the database reader thread in place of
// ListPage::entries, so a large answer is written straight from its rows:
// the page's totals first, then its rows in path order. It is called only
// for a page whose ListPage says `streamed`.
class PageRows {
 public:
  virtual ~PageRows() = default;
  virtual void totals(const ListingTotals& totals) = 0;
  virtual void row(const PageRow& row) = 0;
};

// One page of a workspace listing; entry paths are workspace paths.
struct ListPage {
  std::vector<Entry> entries;     // in path byte order; empty when streamed
  bool streamed = false;                 // the rows went to a PageRows
  std::optional<std::string> next_cursor;  // last path of the page when more follow
  ListSource source = ListSource::Live;
  std::optional<std::int64_t> age;  // seconds since the index data was stored
  std::optional<ListingTotals> totals;
  // Keys below the folder that name no workspace path ("a//b"), left out.
  std::uint64_t skipped = 0;
  // The index state read in the same database job as the page's rows or
  // totals; none where no job read it.
  std::optional<store::IndexState> index;
};

namespace path {

// Errors: VfsError InvalidPath (also for text that is not UTF-8).
Result<ParsedPath> parse(std::string_view text);

// The folder key of a mount prefix as agent.json spells it: "" or the
// trimmed prefix without surrounding "/" followed by one "/".
std::string dir_prefix(std::string_view prefix);

// The mount's directory prefix followed by the path's key. Errors: VfsError
// OutsideWorkspace (the path names another mount or the root), InvalidPath
// (over 1024 bytes).
Result<std::string> storage_key(const Mount& mount, const ParsedPath& path);

// The workspace path of a key that a listing of the mount returned, in NFC.
// Errors: "outside mount prefix" (the prefix is matched on whole segments),
// VfsError InvalidPath (trash, bad segments, too long).
Result<ParsedPath> workspace_path(const Mount& mount, std::string_view key);

// Whether workspace_path(mount, key) succeeds, answered for plain-ASCII keys
// without building the path: a listing page asks it of every key.
// Keys of one folder come one after another: once a key has passed, the
// next key in the same folder has only its last segment checked. For one
// thread at a time.
class KeyCheck {
 public:
  explicit KeyCheck(const Mount& mount);
  bool operator()(std::string_view key) const;

 private:
  bool plain_name_ok(std::string_view key) const;
  const Mount& mount_;
  std::string prefix_;  // dir_prefix of the mount's prefix
  bool plain_name_ = false;  // the mount name is ASCII without "/"
  // The folder part ("/" included) of the last plain key that passed.
  mutable std::optional<std::string> folder_;
};

// Sorts by path and cuts the page that starts after `cursor`. Error: "limit
// must be positive".
Result<ListPage> page_entries(std::vector<Entry> entries, ListSource source, std::optional<std::int64_t> age,
                              std::optional<std::string> cursor, std::size_t limit);

// "/<mount>/<key without the mount's prefix>"; a key outside the mount maps
// to "/<mount>/.tavik-trash/", which parse refuses.
std::string key_to_workspace_path(const ResolvedMount& mount, std::string_view key);

}  // namespace path
}  // namespace orvo::workspace
