#include "workspace/list.h"

#include <utility>
#include <variant>

#include "objects/feed.h"
#include "objects/spelling.h"
#include "store/paths.h"
#include "store/query.h"
#include "workspace/error.h"
#include "workspace/ops.h"

namespace orvo::workspace::ops {

namespace {

std::string path_text(const ParsedPath& p) { return "/" + p.mount + "/" + p.rest; }

// The live listing of the feed's folder, at most kLiveListingCap entries.
// The feed is left at Listed: nothing is stored until its caller pulls on.
boost::asio::awaitable<Result<std::vector<Entry>>> list_folder(objects::FolderFeed& feed) {
  std::vector<Entry> entries;
  for (;;) {
    auto pulling = feed.next();
    std::optional<objects::FeedItem> item = co_await std::move(pulling);
    if (!item || std::holds_alternative<objects::Listed>(*item)) co_return entries;
    if (auto* error = std::get_if<CoreError>(&*item)) co_return std::unexpected(std::move(*error));
    auto* batch = std::get_if<objects::LiveBatch>(&*item);
    if (batch == nullptr) continue;
    if (entries.size() + batch->entries.size() > kLiveListingCap) co_return fail(VfsError::Kind::LimitReached);
    for (auto& e : batch->entries) entries.push_back(std::move(e));
  }
}

// Writes the listed folder back through its feed; a handle without a
// database stores nothing.
boost::asio::awaitable<Result<void>> store_listed(objects::FolderFeed& feed) {
  for (;;) {
    auto pulling = feed.next();
    std::optional<objects::FeedItem> item = co_await std::move(pulling);
    if (!item) co_return Result<void>();
    if (auto* written = std::get_if<objects::WrittenBack>(&*item)) co_return std::move(written->result);
  }
}

}  // namespace

boost::asio::awaitable<Result<std::optional<store::IndexState>>> index_state(const WorkspaceFs& fs,
                                                                            const Mount& mount) {
  if (!fs.db) co_return std::nullopt;
  auto reply =
      fs.db.submit_read([key = storage_identity(mount)](db::Connection& c) { return store::db_index_state(c, key); });
  auto state = co_await reply.result();
  if (!state) co_return std::unexpected(std::move(state.error()));
  co_return std::optional<store::IndexState>(std::move(*state));
}

boost::asio::awaitable<Result<std::optional<store::FolderTotalsReport>>> mount_totals(const WorkspaceFs& fs,
                                                                                     const Mount& mount) {
  if (!fs.db) co_return std::nullopt;
  // The folder key path mapping uses, so a prefix with blanks or slashes
  // around it finds its totals.
  auto reply = fs.db.submit_read([key = storage_identity(mount), folder = path::dir_prefix(mount.prefix)](
                                     db::Connection& c) { return store::db_folder_totals(c, key, folder); });
  auto totals = co_await reply.result();
  co_return totals;
}

namespace {

ListingTotals totals_of(const Mount& mount, const store::FolderTotalsReport& report) {
  ListingTotals totals;
  totals.bytes = report.bytes;
  totals.files = report.files;
  totals.exact = report.totals_exact;
  totals.computing = report.pending;
  for (const auto& row : report.children) {
    auto wp = path::workspace_path(mount, row.path);
    if (!wp) continue;
    totals.folders.push_back(FolderTotal{path_text(*wp), row.bytes, row.files});
  }
  return totals;
}

// Maps keys to workspace paths, then sorts and cuts the page.
Result<ListPage> page_of(const Mount& mount, std::vector<Entry> entries, ListSource source,
                         std::optional<std::int64_t> age, std::optional<std::string> cursor, std::size_t limit) {
  std::vector<Entry> mapped;
  mapped.reserve(entries.size());
  std::uint64_t skipped = 0;
  for (auto& e : entries) {
    auto wp = path::workspace_path(mount, e.path);
    if (!wp) {
      // The trash is left out by design; any other key is one the
      // workspace cannot name ("a//b").
      if (!objects::has_trash_segment(e.path)) ++skipped;
      continue;
    }
    e.path = path_text(*wp);
    mapped.push_back(std::move(e));
  }
  auto page = path::page_entries(std::move(mapped), source, age, std::move(cursor), limit);
  if (page) page->skipped = skipped;
  return page;
}

// Hands the rows of a keyed page on as workspace paths: the names are ASCII,
// which normalising leaves as they are, so a path is the folder's path and
// the rest of the key.
class RowsAsPaths final : public store::FolderRows {
 public:
  RowsAsPaths(const Mount& mount, std::size_t folder_key_size, const std::string& base_text, PageRows& rows)
      : mount_(mount), cut_(folder_key_size), path_(base_text), base_(base_text.size()), rows_(rows) {}
  void totals(const store::FolderTotalsReport& report) override {
    listing_totals = totals_of(mount_, report);
    rows_.totals(*listing_totals);
  }
  void row(const store::RowView& row) override {
    path_.resize(base_);
    path_.append(row.key.substr(cut_));
    rows_.row(PageRow{path_, row.is_dir, row.size, row.modified, row.etag});
  }
  std::optional<ListingTotals> listing_totals;

 private:
  const Mount& mount_;
  std::size_t cut_;
  std::string path_;
  std::size_t base_;
  PageRows& rows_;
};

// A page of a stored folder read by key after the cursor: only the page's
// rows are read, and they come in the order their workspace paths sort in.
boost::asio::awaitable<Result<std::optional<ListPage>>> stored_page(const WorkspaceFs& fs, const Mount& mount,
                                                                   const std::string& folder_key,
                                                                   const std::optional<std::string>& cursor,
                                                                   std::size_t limit,
                                                                   std::shared_ptr<PageRows> rows) {
  using Out = std::optional<ListPage>;
  if (limit == 0) co_return orvo::fail("limit must be positive");
  auto base = path::workspace_path(mount, folder_key);
  if (!base) co_return std::unexpected(std::move(base.error()));
  const std::string base_text = path_text(*base);
  // Every path of the folder starts with its own: a cursor outside it is
  // before them all or after them all.
  std::string after = folder_key;
  bool past_end = false;
  if (cursor) {
    if (cursor->starts_with(base_text)) {
      after += cursor->substr(base_text.size());
    } else {
      past_end = *cursor > base_text;
    }
  }
  Mount names{mount.name, {}, {}, mount.prefix, mount.mode};
  // A page past the folder's end has no rows to hand over.
  if (past_end) rows.reset();
  struct Read {
    std::optional<std::optional<store::FolderPage>> page;
    store::IndexState state;
    std::optional<ListingTotals> totals;  // those a streamed page's rows were given
  };
  auto reply = fs.db.submit_read([ns_key = storage_identity(mount), folder_key, after = std::move(after), limit,
                                  names = std::move(names), base_text, rows = std::move(rows)](
                                     db::Connection& c) -> Result<Read> {
    const path::KeyCheck names_a_path(names);
    std::optional<RowsAsPaths> as_paths;
    if (rows) as_paths.emplace(names, folder_key.size(), base_text, *rows);
    ORVO_TRY(page, store::db_cached_folder_page(c, ns_key, folder_key, after, limit, kTrashSegment,
                                                [&names_a_path](std::string_view key) { return names_a_path(key); },
                                                as_paths ? &*as_paths : nullptr));
    // Read here, the tool saves a hop to the reader for it.
    ORVO_TRY(state, store::db_index_state(c, ns_key));
    std::optional<ListingTotals> totals;
    if (as_paths) totals = std::move(as_paths->listing_totals);
    return Read{std::move(page), std::move(state), std::move(totals)};
  });
  auto got = co_await reply.result();
  if (!got) co_return std::unexpected(std::move(got.error()));
  if (!got->page || !*got->page) co_return Out();
  store::FolderPage stored = std::move(**got->page);
  store::IndexState state = std::move(got->state);
  const std::int64_t age = store::age_since(stored.listed_at, store::now_seconds());
  if (!stored.keyed) {
    auto page = page_of(mount, std::move(stored.entries), ListSource::Index, age, cursor, limit);
    if (!page) co_return std::unexpected(std::move(page.error()));
    page->totals = totals_of(mount, stored.totals);
    page->index = std::move(state);
    co_return Out(std::move(*page));
  }
  ListPage page;
  page.source = ListSource::Index;
  page.age = age;
  page.index = std::move(state);
  if (stored.streamed) {
    page.streamed = true;
    if (stored.more_after) page.next_cursor = base_text + stored.more_after->substr(folder_key.size());
    page.totals = std::move(got->totals);
    co_return Out(std::move(page));
  }
  if (!past_end) {
    page.entries = std::move(stored.entries);
    // Names are ASCII here, which normalising leaves as they are.
    for (auto& e : page.entries) e.path.replace(0, folder_key.size(), base_text);
    if (page.entries.size() > limit) {
      page.entries.resize(limit);
      page.next_cursor = page.entries.back().path;
    }
  }
  page.totals = totals_of(mount, stored.totals);
  co_return Out(std::move(page));
}

}  // namespace

boost::asio::awaitable<Result<ListPage>> list_indexed(const WorkspaceFs& fs, const Mount& mount,
                                                      std::string folder_key, std::vector<Entry> entries,
                                                      ListSource source, std::optional<std::int64_t> age,
                                                      std::optional<std::string> cursor, std::size_t limit) {
  std::optional<store::FolderTotalsReport> report;
  std::optional<store::IndexState> state;
  if (fs.db) {
    std::vector<std::string> folders;
    for (const auto& e : entries)
      if (e.is_dir) folders.push_back(e.path);
    using Read = std::pair<std::optional<store::FolderTotalsReport>, store::IndexState>;
    auto reply = fs.db.submit_read(
        [ns_key = storage_identity(mount), folder_key, folders = std::move(folders)](db::Connection& c) -> Result<Read> {
          ORVO_TRY(totals, store::db_listing_totals(c, ns_key, folder_key, folders));
          ORVO_TRY(index, store::db_index_state(c, ns_key));
          return Read{std::move(totals), std::move(index)};
        });
    auto got = co_await reply.result();
    if (!got) co_return std::unexpected(std::move(got.error()));
    report = std::move(got->first);
    state = std::move(got->second);
  }
  auto page = page_of(mount, std::move(entries), source, age, std::move(cursor), limit);
  if (!page) co_return std::unexpected(std::move(page.error()));
  if (report) page->totals = totals_of(mount, *report);
  page->index = std::move(state);
  co_return std::move(*page);
}

boost::asio::awaitable<Result<ListPage>> list_live(const WorkspaceFs& fs, ParsedPath folder,
                                                   std::optional<std::string> cursor, std::size_t limit, bool fresh,
                                                   std::shared_ptr<PageRows> rows) {
  if (folder.mount.empty()) {
    std::vector<Entry> mounts;
    for (const Mount* m : list_mounts(fs)) {
      Entry e;
      e.name = m->name;
      e.path = "/" + m->name + "/";
      e.is_dir = true;
      mounts.push_back(std::move(e));
    }
    co_return path::page_entries(std::move(mounts), ListSource::Live, std::nullopt, std::move(cursor), limit);
  }

  auto resolved = resolve_for_access(fs, folder, false, false);
  if (!resolved) co_return std::unexpected(std::move(resolved.error()));
  const Mount& mount = *resolved->mount;
  std::string folder_key = store::folder_key(resolved->key);

  if (!fresh && fs.db) {
    auto reading = stored_page(fs, mount, folder_key, cursor, limit, std::move(rows));
    auto stored = co_await std::move(reading);
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    if (*stored) co_return std::move(**stored);
  }

  // The stored page above is this tool's own read of the index: the feed
  // goes to storage at once.
  const objects::Namespace handle = namespace_of(fs, *resolved);
  objects::FolderFeed feed = objects::open_folder(handle, folder_key, {.snapshot = false});
  auto listing = list_folder(feed);
  auto listed = co_await std::move(listing);
  if (!listed) co_return std::unexpected(std::move(listed.error()));
  std::vector<Entry> entries = std::move(*listed);
  if (entries.empty() && !objects::plain_ascii(folder_key)) {
    // Nothing under the folder as spelt: its keys may be stored in another
    // Unicode form, as stat and read find them.
    auto stored_op = resolve_stored_key(fs, ResolvedPath{&mount, resolved->client, folder_key});
    auto stored = co_await std::move(stored_op);
    if (stored && *stored) {
      // The empty listing as spelt is dropped unstored.
      feed = objects::open_folder(handle, **stored, {.snapshot = false});
      auto again = list_folder(feed);
      auto relisted = co_await std::move(again);
      if (!relisted) co_return std::unexpected(std::move(relisted.error()));
      folder_key = std::move(**stored);
      entries = std::move(*relisted);
    }
  }

  // The index keeps the folder as storage has it; the trash drops out of
  // the page when keys become workspace paths.
  auto storing = store_listed(feed);
  auto saved = co_await std::move(storing);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_return co_await list_indexed(fs, mount, std::move(folder_key), std::move(entries), ListSource::Live,
                                  std::nullopt, std::move(cursor), limit);
}

}  // namespace orvo::workspace::ops
