/*
 * Streams listings from a spawned producer task to a consumer through a bounded BatchChannel.
 * start_listing picks the producer by one capability of the client: the sharded reader when a
 * listing can start after a key, otherwise one plain listing cut into batches. Destroying the
 * ListingReceiver closes the channel, and a producer whose send returns false stops. collect walks
 * without a channel and returns a single vector, or the first error.
 */
#include "listing/live.h"

#include "listing/foreground.h"
#include "listing/walker.h"

namespace orvo::listing {

namespace asio = boost::asio;

using storage::Async;
using storage::ListedItem;
using storage::ListOptions;
using storage::StorageClient;

namespace {

// Brings a path into the form listed keys are compared in: "/a/b/" becomes "a/b/", and "/" becomes
// empty.
std::string without_leading_slash(std::string path) {
  std::size_t n = 0;
  while (n < path.size() && path[n] == '/') ++n;
  path.erase(0, n);
  return path;
}

}  // namespace

// ---- the channel ------------------------------------------------------------

asio::awaitable<bool> BatchChannel::send(Batch batch) {
  // One batch may wait beyond the buffered ones: the one being handed over.
  const bool ok = co_await wait([this] { return receiver_closed_ || queue_.size() < kChannelBatches; });
  std::vector<Wake> wakes;
  {
    std::lock_guard lock(mutex);
    // The receiver may have closed between the end of the wait and taking the lock, so the flag is
    // read again. The free place needs no second look while there is one producer, since the
    // consumer only shrinks the queue.
    if (!ok || receiver_closed_) co_return false;
    queue_.push_back(std::move(batch));
    wakes = take_all();
  }
  // Called after the lock is released, so a waiter resumed here can take the mutex itself.
  for (auto& w : wakes) w(true);
  co_return true;
}

asio::awaitable<std::optional<Batch>> BatchChannel::receive() {
  // Keeps the channel alive while this coroutine is suspended, even if its ListingReceiver goes
  // away. The channel must therefore be owned by a shared_ptr.
  auto self = std::static_pointer_cast<BatchChannel>(shared_from_this());
  for (;;) {
    const bool ok = co_await wait([this] { return !queue_.empty() || sender_closed_; });
    if (!ok) co_return std::nullopt;
    std::optional<Batch> got;
    std::vector<Wake> wakes;
    {
      std::lock_guard lock(mutex);
      // The queue is looked at before the closed flag, so batches sent before the close are still
      // delivered: two sends and a close give two batches, then nullopt.
      if (queue_.empty()) {
        if (sender_closed_) co_return std::nullopt;
        continue;
      }
      got.emplace(std::move(queue_.front()));
      queue_.pop_front();
      wakes = take_all();
    }
    for (auto& w : wakes) w(true);
    co_return got;
  }
}

void BatchChannel::close_sender() {
  std::vector<Wake> wakes;
  {
    std::lock_guard lock(mutex);
    sender_closed_ = true;
    wakes = take_all();
  }
  for (auto& w : wakes) w(true);
}

void BatchChannel::close_receiver() {
  std::vector<Wake> wakes;
  {
    std::lock_guard lock(mutex);
    receiver_closed_ = true;
    // Nobody will take these batches any more. A producer waiting on a full queue is woken below
    // and gets false from send.
    queue_.clear();
    wakes = take_all();
  }
  for (auto& w : wakes) w(true);
}

ListingReceiver::~ListingReceiver() {
  // A moved-from receiver has no channel left to close.
  if (ch_) ch_->close_receiver();
  // task_ is dropped after this: the producer is cancelled too.
}

// ---- producers --------------------------------------------------------------

namespace {

// Closes the sending side however the producing task ends.
struct SenderClose {
  std::shared_ptr<BatchChannel> ch;
  ~SenderClose() {
    if (ch) ch->close_sender();
  }
};

// One listing without start-after keys, in batches of kBatchEntries.
asio::awaitable<void> walk_page(StorageClient client, std::string path, bool recursive, bool sized,
                                std::shared_ptr<BatchChannel> ch) {
  ListOptions opts;
  opts.path = path;
  opts.recursive = recursive;
  auto lister = client.list(std::move(opts));
  const std::string listed = without_leading_slash(path);
  std::vector<Entry> batch;
  batch.reserve(kBatchEntries);
  for (;;) {
    auto item = co_await lister.next();
    // The item has two layers: an empty optional is the end of the listing, a filled one holds
    // either an item or an error.
    if (!item) break;
    if (!*item) {
      // The error takes the place of entries gathered since the last full batch: a failure after
      // 1500 kept entries gives one batch of 1000, then the error.
      Batch err(std::unexpected(item->error()));
      co_await ch->send(std::move(err));
      co_return;
    }
    ListedItem& it = **item;
    // A listing can return the listed folder itself, which is not one of its own children.
    if (it.path == listed || it.path == "/" || in_cache_folder(it.path)) continue;
    batch.push_back(sized ? sized_entry_from_listing(std::move(it)) : entry_from_listing(std::move(it)));
    // With 2500 entries the consumer gets batches of 1000, 1000 and 500; the last one is sent
    // after the loop.
    if (batch.size() == kBatchEntries) {
      Batch full(std::move(batch));
      if (!co_await ch->send(std::move(full))) co_return;
      batch = std::vector<Entry>();
      batch.reserve(kBatchEntries);
    }
  }
  if (!batch.empty()) {
    Batch rest(std::move(batch));
    co_await ch->send(std::move(rest));
  }
}

asio::awaitable<void> forward_sharded(StorageClient client, std::string path, bool recursive, bool sized,
                                      std::shared_ptr<BatchChannel> ch) {
  auto walker = std::make_shared<Walker>(path, std::move(client), recursive);
  walker->slash_key_sizes = sized;
  auto stream = lister(without_leading_slash(path), std::move(walker));
  for (;;) {
    // An error travels through the channel as an ordinary batch; the stream then ends on the
    // following call.
    auto batch = co_await stream.next();
    if (!batch) co_return;
    if (!co_await ch->send(std::move(*batch))) co_return;
  }
}

ListingReceiver start_listing(StorageClient client, std::string path, bool recursive, bool foreground,
                              bool sized = false) {
  auto ch = std::make_shared<BatchChannel>();
  // Read before the lambda's capture moves the client away.
  const bool sharded = client.capabilities().list_start_after;
  auto task = runtime::spawn([client = std::move(client), path = std::move(path), recursive, foreground, sharded,
                              sized, ch]() mutable -> asio::awaitable<bool> {
    // Declared before the guard and so destroyed after it: by the time the consumer sees the end,
    // the foreground count has already been lowered.
    SenderClose closer{ch};
    std::optional<ForegroundGuard> guard;
    if (foreground) guard.emplace();
    if (sharded) {
      co_await forward_sharded(std::move(client), std::move(path), recursive, sized, ch);
    } else {
      co_await walk_page(std::move(client), std::move(path), recursive, sized, ch);
    }
    co_return true;
  });
  return ListingReceiver(std::move(ch), std::move(task));
}

// Everything under `path` at any depth, or the first error.
Async<std::vector<Entry>> collect(std::string path, const StorageClient& client, bool keep_folders) {
  ForegroundGuard guard;
  std::vector<Entry> out;
  if (client.capabilities().list_start_after) {
    auto walker = std::make_shared<Walker>(path, client, true);
    auto stream = lister(without_leading_slash(path), std::move(walker));
    for (;;) {
      auto batch = co_await stream.next();
      if (!batch) break;
      // What was gathered so far is dropped, so a caller never takes a partial walk for a complete
      // one.
      if (!*batch) co_return std::unexpected(batch->error());
      for (auto& e : **batch) {
        if (keep_folders || !e.is_dir) out.push_back(std::move(e));
      }
    }
    co_return out;
  }
  ListOptions opts;
  opts.path = path;
  opts.recursive = true;
  auto lister = client.list(std::move(opts));
  const std::string listed = without_leading_slash(path);
  for (;;) {
    auto item = co_await lister.next();
    if (!item) break;
    if (!*item) co_return std::unexpected(item->error());
    if ((**item).path == listed || in_cache_folder((**item).path)) continue;
    if (!keep_folders && (**item).is_dir) continue;
    out.push_back(entry_from_listing(std::move(**item)));
  }
  co_return out;
}

}  // namespace

ListingReceiver spawn_listing(StorageClient client, std::string folder) {
  return start_listing(std::move(client), std::move(folder), false, true);
}

ListingReceiver spawn_walk(StorageClient client, std::string path) {
  return start_listing(std::move(client), std::move(path), true, false);
}

ListingReceiver spawn_sized_walk(StorageClient client, std::string path) {
  return start_listing(std::move(client), std::move(path), true, false, true);
}

// The client is held by reference across the awaits, so the caller must keep it alive until the
// result has arrived.
Async<std::vector<Entry>> list_dir(std::string path, const StorageClient& client) {
  co_return co_await collect(std::move(path), client, false);
}

Async<std::vector<Entry>> list_all(std::string path, const StorageClient& client) {
  co_return co_await collect(std::move(path), client, true);
}

Async<void> probe_root(StorageClient client) {
  ListOptions opts;
  opts.path = "/";
  opts.page_size = 1;
  auto page = co_await client.list_page(std::move(opts));
  // Only an error fails the probe; an empty root passes.
  if (!page) co_return std::unexpected(page.error());
  co_return Result<void>();
}

}  // namespace orvo::listing
