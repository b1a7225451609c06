#pragma once
// Live listings of object storage: folder listings streamed in batches,
// recursive walks, every object under a folder, and the connection test.
// Listings are sharded when the client can start a listing after a key.

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "entry/entry.h"
#include "listing/sharded.h"
#include "runtime/notifier.h"
#include "runtime/runtime.h"
#include "storage/client.h"

namespace orvo::listing {


// Entries of one batch of a plain listing.
inline constexpr std::size_t kBatchEntries = 1000;
// Batches waiting in a listing channel.
inline constexpr std::size_t kChannelBatches = 2;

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
ListingReceiver spawn_listing(storage::StorageClient client, std::string folder);
// Everything under a path at any depth, folder markers included; not counted.
ListingReceiver spawn_walk(storage::StorageClient client, std::string path);
// The same, each key ending in "/" with its listed bytes (a copy takes such
// a key as an object when it holds some).
ListingReceiver spawn_sized_walk(storage::StorageClient client, std::string path);
// Every object under a folder at any depth, folders left out; foreground.
storage::Async<std::vector<Entry>> list_dir(std::string path, const storage::StorageClient& client);
// Everything under a folder at any depth, folder markers included, for
// callers that must know the markers too (moves); foreground.
storage::Async<std::vector<Entry>> list_all(std::string path, const storage::StorageClient& client);
// A first page of the root can be read: the connection test.
storage::Async<void> probe_root(storage::StorageClient client);

}  // namespace orvo::listing
