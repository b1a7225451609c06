#pragma once
// One folder of one namespace as a stream that both programs list through:
// the stored listing first (when the handle keeps an index and the folder
// was listed before), then the live listing batch by batch, then its
// write-back to the index, then the end. The caller pulls each step, so a
// caller that stops pulling holds at most the listing channel's batches
// and the entries listed so far; dropping the feed stops the listing.
//
// Errors come as items and end the feed; a listing that failed, or that
// the caller dropped before pulling past `Listed`, writes nothing back.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "entry/entry.h"
#include "error/error.h"
#include "listing/live.h"
#include "objects/namespace.h"
#include "store/totals.h"

namespace orvo::objects {

struct FeedOptions {
  // False: no stored listing first. For a caller that read its own part of
  // the index already and wants storage now.
  bool snapshot = true;
};

// The folder's stored listing and its own totals, read in one snapshot.
struct FolderSnapshot {
  std::vector<Entry> entries;
  std::int64_t listed_at = 0;
  store::FolderTotalsReport totals;
};

// Entries of the live listing, in storage order.
struct LiveBatch {
  std::vector<Entry> entries;
};

// The live listing ended whole: every batch was given. The write-back waits
// for the next pull (or write_back()), so a caller may still drop a listing
// it must not store.
struct Listed {};

// The write-back's own answer; only for a handle with a database.
struct WrittenBack {
  Result<void> result;
};

// The last item of a feed that did not fail.
struct Complete {};

using FeedItem = std::variant<FolderSnapshot, LiveBatch, Listed, WrittenBack, Complete, CoreError>;

class FolderFeed {
 public:
  FolderFeed(FolderFeed&&) noexcept = default;
  FolderFeed& operator=(FolderFeed&&) noexcept = default;
  FolderFeed(const FolderFeed&) = delete;
  FolderFeed& operator=(const FolderFeed&) = delete;

  // The next item; none once the feed gave Complete or an error. One call at
  // a time, on any executor.
  boost::asio::awaitable<std::optional<FeedItem>> next();

  // After Listed: submits the write-back now, so write-backs asked for one
  // after another reach the writer in that order, whichever thread pulls
  // them. next() then answers with its result. Nothing at any other step.
  void write_back();

  const std::string& folder() const { return folder_; }

 private:
  friend FolderFeed open_folder(const Namespace& ns, std::string folder, FeedOptions options);
  enum class Step : std::uint8_t { Snapshot, Live, Listed, WriteBack, Complete, Ended };

  FolderFeed(const Namespace& ns, std::string folder, FeedOptions options);

  storage::StorageClient client_;
  std::string identity_;
  std::optional<db::Database> db_;
  std::string folder_;
  Step step_;
  std::optional<listing::ListingReceiver> live_;
  // What the write-back stores; kept only with a database.
  std::vector<Entry> listed_;
  std::optional<db::Reply<void>> saving_;
};

// The feed of `folder` ("" for the root, else a folder key ending in "/")
// in the namespace of `ns`. Nothing is read before the first pull.
FolderFeed open_folder(const Namespace& ns, std::string folder, FeedOptions options = {});

}  // namespace orvo::objects
