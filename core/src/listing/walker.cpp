/*
 * Turns a storage listing into a stream of entries. Walker::list_from wraps the client's lister in
 * a WalkerList, whose next() pulls items until one lies outside the cache folder and converts it.
 * The walker's slash_key_sizes is copied when the list is opened and picks the conversion, so a
 * later change does not reach open lists.
 */
#include "listing/walker.h"

#include "storage/objects.h"

namespace orvo::listing {

namespace asio = boost::asio;

namespace {

class WalkerList : public EntryList {
 public:
  WalkerList(storage::Lister l, bool sized) : lister_(std::move(l)), sized_(sized) {}
  asio::awaitable<std::optional<Result<Entry>>> next() override {
    for (;;) {
      auto item = co_await lister_.next();
      if (!item) co_return std::nullopt;
      // A storage error is handed on as an item; only an empty optional marks the end.
      if (!*item) co_return std::optional<Result<Entry>>(std::unexpected(item->error()));
      if (in_cache_folder((*item)->path)) continue;
      co_return std::optional<Result<Entry>>(sized_ ? sized_entry_from_listing(std::move(**item))
                                                    : entry_from_listing(std::move(**item)));
    }
  }

 private:
  storage::Lister lister_;
  bool sized_ = false;
};

}  // namespace

// Matches at the start of the path only: "a/.tavik-cache/b" is still listed.
bool in_cache_folder(std::string_view path) { return path.starts_with(kCacheFolder); }

Entry entry_from_listing(storage::ListedItem item) {
  Entry e;
  std::string_view p = item.path;
  // Without this, the name of "a/b/" would come out empty instead of "b".
  if (p.ends_with('/')) p.remove_suffix(1);
  const auto slash = p.rfind('/');
  if (slash != std::string_view::npos) p.remove_prefix(slash + 1);
  while (p.ends_with('/')) p.remove_suffix(1);
  e.name = std::string(p);
  e.modified = item.modified;
  e.size = item.is_dir ? 0 : item.size;
  if (item.etag) e.etag = storage::strip_etag_quotes(std::move(*item.etag));
  e.is_dir = item.is_dir;
  // Moved last, because p is a view into item.path.
  e.path = std::move(item.path);
  return e;
}

Entry sized_entry_from_listing(storage::ListedItem item) {
  // Read before the move, since entry_from_listing sets a folder's size to 0.
  const std::uint64_t size = item.size;
  Entry e = entry_from_listing(std::move(item));
  e.size = size;
  return e;
}

asio::awaitable<Result<std::unique_ptr<EntryList>>> Walker::list_from(std::optional<std::string> after) const {
  storage::ListOptions opts;
  opts.path = path;
  opts.recursive = recursive;
  opts.start_after = std::move(after);
  // No error is returned from here; one met while listing comes out of next().
  std::unique_ptr<EntryList> list = std::make_unique<WalkerList>(client.list(std::move(opts)), slash_key_sizes);
  co_return list;
}

asio::awaitable<Result<std::unique_ptr<EntryList>>> walker_list_dir(const Walker& walker,
                                                                    std::optional<std::string> start_after) {
  return walker.list_from(std::move(start_after));
}

std::shared_ptr<Walker> walker_at_root(storage::StorageClient client) {
  return std::make_shared<Walker>("/", std::move(client), true);
}

}  // namespace orvo::listing
