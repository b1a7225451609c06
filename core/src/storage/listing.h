#pragma once
// Live listings of object storage: folder listings streamed in batches,
// recursive walks, every object under a folder, and the connection test.
// Listings are sharded when the client can start a listing after a key.
// The in-bucket cache folder ".tavik-cache/" at the top of the root never
// shows up.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "listing/sharded.h"
#include "runtime/notifier.h"
#include "runtime/runtime.h"
#include "storage/client.h"
#include "storage/entry.h"

namespace orvo::storage {

inline constexpr std::string_view kCacheFolder = ".tavik-cache/";
// Entries of one batch of a plain listing.
inline constexpr std::size_t kBatchEntries = 1000;
// Batches waiting in a listing channel.
inline constexpr std::size_t kChannelBatches = 2;

Entry entry_from_listing(ListedItem item);

// The lister factory: listings of one path that begin after a given key.
struct Walker : listing::ShardSource {
  Walker(std::string path, StorageClient client, bool recursive)
      : path(std::move(path)), client(std::move(client)), recursive(recursive) {}
  std::string path;
  StorageClient client;
  bool recursive = false;

  boost::asio::awaitable<Result<std::unique_ptr<listing::EntryList>>> list_from(
      std::optional<std::string> after) const override;
};

boost::asio::awaitable<Result<std::unique_ptr<listing::EntryList>>> walker_list_dir(
    const Walker& walker, std::optional<std::string> start_after);

// The whole root, recursive: what the indexer lists.
std::shared_ptr<Walker> walker_at_root(StorageClient client);

using listing::Batch;

// A bounded queue of batches from one producing task to one consumer.
class BatchChannel : public runtime::Notifier {
 public:
  // False when the receiver is gone (or the wait was cancelled).
  boost::asio::awaitable<bool> send(Batch batch);
  // The next batch; nullopt once the producer closed and all were taken.
  boost::asio::awaitable<std::optional<Batch>> receive();
  void close_sender();
  void close_receiver();

 private:
  std::deque<Batch> queue_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

// The receiving end of a listing. Dropping it stops the listing.
class ListingReceiver {
 public:
  ListingReceiver(std::shared_ptr<BatchChannel> ch, runtime::Task<bool> task)
      : ch_(std::move(ch)), task_(std::move(task)) {}
  ListingReceiver(ListingReceiver&&) noexcept = default;
  ListingReceiver& operator=(ListingReceiver&&) noexcept = default;
  ~ListingReceiver();
  // May be awaited on any executor.
  boost::asio::awaitable<std::optional<Batch>> next() { return ch_->receive(); }

 private:
  std::shared_ptr<BatchChannel> ch_;
  runtime::Task<bool> task_;
};

// A folder's direct children, counted as a foreground listing. Any thread.
ListingReceiver spawn_listing(StorageClient client, std::string folder);
// Everything under a path at any depth, folder markers included; not counted.
ListingReceiver spawn_walk(StorageClient client, std::string path);
// Every object under a folder at any depth, folders left out; foreground.
Async<std::vector<Entry>> list_dir(std::string path, const StorageClient& client);
// Everything under a folder at any depth, folder markers included, for
// callers that must know the markers too (moves); foreground.
Async<std::vector<Entry>> list_all(std::string path, const StorageClient& client);
// A first page of the root can be read: the connection test.
Async<void> probe_root(StorageClient client);

}  // namespace orvo::storage
