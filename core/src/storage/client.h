#pragma once
// StorageClient: a handle of one S3-compatible bucket root. Cheap to copy;
// copies share configuration, credentials, connection pool and request
// policy. Every operation is an awaitable for the core runtime, signed with
// Signature Version 4, under the time limits and retries of the policy.
// Paths are relative to the client's root; a path ending in "/" is a folder.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "storage/config.h"
#include "storage/http.h"

namespace orvo::storage {

template <class T>
using Async = boost::asio::awaitable<Result<T>>;

struct ObjectHead {
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;  // Unix seconds
  std::optional<std::string> etag;       // as the service sent it (quoted)
  std::optional<std::string> content_type;
  std::optional<std::string> cache_control;
  std::optional<std::string> content_disposition;
  std::optional<std::string> content_encoding;
  std::map<std::string, std::string> user_metadata;  // "x-amz-meta-" removed, names in lower case
  bool is_dir = false;  // the key ends in "/"
};

// One item of a listing, path relative to the root.
struct ListedItem {
  std::string path;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
  std::optional<std::string> etag;  // as listed (quoted)
  bool is_dir = false;
};

struct ListOptions {
  std::string path;  // folder ("" or "/" for the root) or any key prefix
  bool recursive = false;
  std::optional<std::string> start_after;  // a path relative to the root
  std::optional<int> page_size;            // max-keys of each page
};

struct ListPage {
  std::vector<ListedItem> items;
  std::optional<std::string> continuation;  // none on the last page
};

struct Capabilities {
  bool list_start_after = true;
  bool server_side_copy = true;
  // Most keys one batch deletion takes; none when the storage has no batch
  // deletion.
  std::optional<std::size_t> batch_delete_max = 1000;
  // Conditional writes the storage itself refuses atomically: PutObject
  // with If-Match (replace only this ETag) and with If-None-Match: * (create
  // only). Both checked against moto; S3 enforces both as well.
  bool write_if_match = true;
  bool write_if_not_exists = true;
  // What a write (a copy with replaced metadata included) can carry.
  bool write_content_type = true;
  bool write_content_disposition = true;
  bool write_content_encoding = true;
  bool write_cache_control = true;
  bool write_user_metadata = true;
};

struct WriteOptions {
  // Content headers and "x-amz-meta-" pairs (names without the prefix) the
  // new object carries; sent with PutObject and CreateMultipartUpload.
  std::optional<std::string> content_type;
  std::optional<std::string> cache_control;
  std::optional<std::string> content_disposition;
  std::optional<std::string> content_encoding;
  std::vector<std::pair<std::string, std::string>> user_metadata;
  // Parts of a streamed write; the policy's part size when none.
  std::optional<std::uint64_t> part_size;
  // Replace only this ETag (quoted or not). Sent quoted as S3 gives it, or
  // bare to an endpoint that refused the quoted form for an ETag it still
  // had (RGW 16); a streamed write sends it with its completion.
  std::optional<std::string> if_match;
  bool if_none_match = false;  // create only
};

// A write's answer: the ETag (as sent, quoted; empty when the service sent
// none) and how many times the request was sent. A write sent again after an
// attempt whose answer was lost may meet what that attempt did: a create-only
// or if-match write then gets PreconditionFailed for its own object.
struct PutResult {
  std::string etag;
  int attempts = 1;
  bool retried() const { return attempts > 1; }
};

// A copy from another client's bucket on the same service and keys.
struct CopyOptions {
  // The source's size from a stat; a HeadObject of the source when none.
  std::optional<std::uint64_t> size;
  // The source's ETag as that stat gave it: a source changed since fails
  // the copy with PreconditionFailed rather than copying another version.
  std::optional<std::string> source_etag;
  // The target's content headers and "x-amz-meta-" headers, sent in this
  // order in place of the source's; none keeps the source's metadata.
  std::optional<http::Headers> metadata;
  // Larger sizes are copied in parts; the policy's threshold when none.
  std::optional<std::uint64_t> threshold;
  // Smallest part of a multipart copy; 64 MiB when none.
  std::optional<std::uint64_t> part_size;
  // Limit of each request; the policy's when none.
  std::optional<std::chrono::milliseconds> timeout;
  // Create only: If-None-Match: * on CopyObject, or on the completion of a
  // multipart copy. What a service that ignores it does is its own.
  bool if_none_match = false;
};

// The part size of a multipart copy of `size` bytes: `base`, grown to a whole
// MiB that keeps the parts within 10,000, at most 5 GiB. Fails above 5 TiB,
// the largest object S3 keeps.
Result<std::uint64_t> copy_part_size(std::uint64_t size, std::uint64_t base);

struct ByteRange {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;  // to the end when none
};

class StorageClient;
struct ClientShared;

// Whether the service refuses a create-only write (If-None-Match: *) onto a
// key that exists, for each request that can carry one. Services differ
// request by request, and one that ignores the header replaces the object.
struct CreateOnlySupport {
  bool put = false;       // PutObject
  bool complete = false;  // CompleteMultipartUpload
  bool copy = false;      // CopyObject
};

// A listing read page by page on demand; each page fetch is one step.
class Lister {
 public:
  // The next item, or nullopt at the end. After an error nothing follows.
  boost::asio::awaitable<std::optional<Result<ListedItem>>> next();

 private:
  friend class StorageClient;
  std::shared_ptr<ClientShared> shared_;
  ListOptions opts_;
  std::vector<ListedItem> page_;
  std::size_t pos_ = 0;
  std::optional<std::string> token_;
  bool last_ = false;
  bool failed_ = false;
};

// A streamed read: chunks in order, with the connection paused while the
// consumer is behind. A dropped connection is resumed from the next byte
// (same ETag) within the retry policy.
class ObjectReader {
 public:
  // Bytes this read delivers (0 when the server sent no length).
  std::uint64_t size() const { return size_; }
  const std::optional<std::string>& etag() const { return etag_; }
  // The answer's headers as a stat gives them: the version read, with its
  // content headers and user metadata.
  const ObjectHead& head() const { return head_; }
  // The next chunk, or nullopt after the last.
  boost::asio::awaitable<Result<std::optional<std::string>>> next();

 private:
  friend class StorageClient;
  std::shared_ptr<ClientShared> shared_;
  std::string key_;
  std::uint64_t start_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t done_ = 0;
  bool known_size_ = true;
  std::optional<std::string> etag_;
  ObjectHead head_;
  std::shared_ptr<http::ChunkPool> chunks_;
  http::Call call_;
};

struct WriterState;

// A streamed write: bytes gathered into parts, several parts in flight; at
// most parts_in_flight + 1 parts are held in memory. An object smaller than
// one part is written with a single PutObject. A writer dropped before
// close() (or whose close fails) aborts its multipart upload.
class ObjectWriter {
 public:
  ObjectWriter() = default;
  ObjectWriter(ObjectWriter&&) noexcept = default;
  ObjectWriter& operator=(ObjectWriter&&) noexcept;
  ~ObjectWriter();
  Async<void> write(std::string_view bytes);
  Async<void> close();
  // Gives the write up and waits until its multipart upload (if one was
  // started) is aborted; nothing is created. A second call does nothing.
  Async<void> abort();

 private:
  friend class StorageClient;
  std::shared_ptr<WriterState> state_;
};

class StorageClient {
 public:
  // No I/O; fails only for a configuration that cannot work (no bucket).
  static Result<StorageClient> create(ClientConfig config);

  const ClientConfig& config() const;
  // The same client drawing each request from `limit`'s permits; it shares
  // this client's connections.
  StorageClient with_request_limit(std::shared_ptr<runtime::Semaphore> limit) const;
  Capabilities capabilities() const;
  // The same client declaring `caps` in place of what it would work out;
  // it shares this client's connections and limits.
  StorageClient with_capabilities(Capabilities caps) const;
  // The same client writing its multipart uploads down in `journal`; it
  // shares this client's connections and limits.
  StorageClient with_upload_journal(std::shared_ptr<UploadJournal> journal) const;
  // The object key of a path: root + path.
  std::string key_of(std::string_view path) const;
  // Scheme and host (with the bucket under virtual-host style) of every
  // address it sends to or presigns: "https://bucket.host:port".
  std::string origin() const;

  Async<ObjectHead> head(std::string path) const;
  // With `if_match` (an ETag as sent) a read of any other version fails
  // with PreconditionFailed.
  Async<std::string> get(std::string path, std::optional<ByteRange> range = std::nullopt,
                         std::optional<std::string> if_match = std::nullopt) const;
  // `chunks`: where the answer's chunk buffers come from (the caller puts
  // back those it is done with).
  Async<ObjectReader> open_read(std::string path, std::optional<ByteRange> range = std::nullopt,
                                std::optional<std::string> if_match = std::nullopt,
                                std::shared_ptr<http::ChunkPool> chunks = nullptr) const;
  Async<PutResult> put(std::string path, http::Body bytes, WriteOptions opts = {}) const;
  Async<ObjectWriter> open_write(std::string path, WriteOptions opts = {}) const;
  // Server-side copy inside the bucket; multipart above the policy's
  // threshold. `size` saves a HeadObject when the caller knows it.
  Async<void> copy(std::string from, std::string to, std::optional<std::uint64_t> size = std::nullopt) const;
  // Aborts a multipart upload of the object `key` (a full key, not a path
  // under the root); one that is gone already counts as aborted.
  Async<void> abort_multipart(std::string key, std::string upload_id) const;
  // Server-side copy of `from` in `source`'s bucket to `to` in this one,
  // signed with this client's keys. Each request is sent once; a failed
  // multipart copy is aborted. Error texts carry the status and the answer.
  Async<void> copy_from(const StorageClient& source, std::string from, std::string to, CopyOptions opts = {}) const;
  // The same, answering the new object's ETag as the service's answer names
  // it (quoted as sent; none when it names none).
  Async<std::optional<std::string>> copy_from_etag(const StorageClient& source, std::string from, std::string to,
                                                   CopyOptions opts = {}) const;
  Async<void> create_dir(std::string path) const;
  // What the service does with create-only writes, found out once per
  // origin in this process: a probe object under the folder path `dir`
  // (written, tried with each request, removed; eight small requests). A
  // probe that fails answers "none refused" and is tried again next time.
  Async<CreateOnlySupport> create_only_support(std::string dir) const;
  // What an earlier probe found for this client's origin; none before one.
  std::optional<CreateOnlySupport> known_create_only_support() const;
  // Takes `support` as this origin's without a probe (a service known in
  // advance).
  void remember_create_only_support(CreateOnlySupport support) const;
  // An object, or with `recursive` every object under a folder path. A key
  // already gone counts as removed. With `if_match` (an ETag, quoted or
  // not) one object is removed only while it has that ETag (DeleteObject
  // with If-Match): another version fails with PreconditionFailed.
  Async<void> remove(std::string path, bool recursive = false,
                     std::optional<std::string> if_match = std::nullopt) const;
  // Exactly these paths, in DeleteObjects batches of 1000. A key the service
  // did not remove fails the call; a key already gone does not.
  Async<void> remove_paths(std::vector<std::string> paths) const;
  Async<ListPage> list_page(ListOptions opts, std::optional<std::string> continuation = std::nullopt) const;
  Lister list(ListOptions opts) const;
  // A GET URL signed in its query; at most 7 days.
  Async<std::string> presign_get(std::string path, std::chrono::seconds validity) const;

 private:
  friend class Lister;
  friend class ObjectReader;
  friend class ObjectWriter;
  explicit StorageClient(std::shared_ptr<ClientShared> s) : shared_(std::move(s)) {}
  std::shared_ptr<ClientShared> shared_;
};

}  // namespace orvo::storage
