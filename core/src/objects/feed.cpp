/*
 * Lists one folder as a state machine: step_ says where the next pull goes on, and a pull falls
 * through steps that have nothing to give. While a database is kept, live batches are also
 * gathered in listed_, which write_back() moves into one submitted write; next() then waits for
 * its reply in saving_.
 */
#include "objects/feed.h"

#include <utility>

#include "store/query.h"

namespace orvo::objects {

FolderFeed::FolderFeed(const Namespace& ns, std::string folder, FeedOptions options)
    : client_(ns.client),
      identity_(ns.identity),
      db_(ns.db),
      folder_(std::move(folder)),
      step_(options.snapshot && ns.db ? Step::Snapshot : Step::Live) {}

FolderFeed open_folder(const Namespace& ns, std::string folder, FeedOptions options) {
  return FolderFeed(ns, std::move(folder), options);
}

void FolderFeed::write_back() {
  // Submitting moves the step on, so a second call does nothing.
  if (step_ != Step::Listed) return;
  step_ = Step::WriteBack;
  if (!db_) return;
  saving_ = db_->submit_write([identity = identity_, folder = folder_,
                               entries = std::move(listed_)](db::Connection& c) {
    return store::db_save_listing(c, identity, folder, entries);
  });
  listed_ = {};
}

boost::asio::awaitable<std::optional<FeedItem>> FolderFeed::next() {
  using Out = std::optional<FeedItem>;
  if (step_ == Step::Snapshot) {
    // Set before the wait, so the stored listing is tried once, whatever the read answers.
    step_ = Step::Live;
    auto reply = db_->submit_read([identity = identity_, folder = folder_](db::Connection& c) {
      return store::db_cached_listing(c, identity, folder);
    });
    auto reading = reply.result();
    auto read = co_await std::move(reading);
    // A stored listing that cannot be read is no news: storage answers next.
    if (read && *read && **read) {
      store::CachedListing& got = ***read;
      co_return Out(FolderSnapshot{std::move(got.entries), got.listed_at, std::move(got.totals)});
    }
  }
  if (step_ == Step::Live) {
    if (!live_) live_.emplace(listing::spawn_listing(client_, folder_.empty() ? std::string("/") : folder_));
    auto receiving = live_->next();
    std::optional<listing::Batch> batch = co_await std::move(receiving);
    // Three outcomes: an error, a batch, or none, which means the listing ended whole.
    if (batch && !*batch) {
      step_ = Step::Ended;
      live_.reset();
      listed_ = {};
      co_return Out(std::move(batch->error()));
    }
    if (batch) {
      // Has to copy before the next line moves the batch's entries away.
      if (db_) listed_.insert(listed_.end(), (*batch)->begin(), (*batch)->end());
      co_return Out(LiveBatch{std::move(**batch)});
    }
    step_ = Step::Listed;
    live_.reset();
    co_return Out(Listed{});
  }
  // Reached with Listed only when the caller did not call write_back() itself.
  if (step_ == Step::Listed) write_back();
  if (step_ == Step::WriteBack) {
    step_ = Step::Complete;
    // Without a database nothing was submitted, and the same pull goes on to Complete.
    if (saving_) {
      auto waiting = saving_->result();
      auto saved = co_await std::move(waiting);
      saving_.reset();
      co_return Out(WrittenBack{std::move(saved)});
    }
  }
  if (step_ == Step::Complete) {
    step_ = Step::Ended;
    co_return Out(Complete{});
  }
  co_return Out();
}

}  // namespace orvo::objects
