#pragma once
// The storage side of the sharded listing: a Walker opens listings of one
// path of a StorageClient, after a given key, and turns listed items into
// entries. The in-bucket cache folder ".tavik-cache/" at the top of the
// root never shows up.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "entry/entry.h"
#include "listing/sharded.h"
#include "storage/client.h"

namespace orvo::listing {


inline constexpr std::string_view kCacheFolder = ".tavik-cache/";

// Whether a listed path lies in the cache folder, which listings leave out.
bool in_cache_folder(std::string_view path);

Entry entry_from_listing(storage::ListedItem item);
// The same, with the listed size of a key ending in "/" kept: such a key
// may hold bytes (0 for a folder the listing only names).
Entry sized_entry_from_listing(storage::ListedItem item);

// The lister factory: listings of one path that begin after a given key.
struct Walker : ShardSource {
  Walker(std::string path, storage::StorageClient client, bool recursive)
      : path(std::move(path)), client(std::move(client)), recursive(recursive) {}
  std::string path;
  storage::StorageClient client;
  bool recursive = false;
  bool slash_key_sizes = false;  // entries made by sized_entry_from_listing

  boost::asio::awaitable<Result<std::unique_ptr<EntryList>>> list_from(
      std::optional<std::string> after) const override;
};

boost::asio::awaitable<Result<std::unique_ptr<EntryList>>> walker_list_dir(const Walker& walker,
                                                                           std::optional<std::string> start_after);

// The whole root, recursive: what the indexer lists.
std::shared_ptr<Walker> walker_at_root(storage::StorageClient client);

}  // namespace orvo::listing
