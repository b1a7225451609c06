#pragma once
// Single-object reads, writes, metadata, existence and presigned links over
// a StorageClient. Each failure carries the client's error as it is.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "storage/client.h"

namespace orvo::storage {

struct ObjectMeta {
  std::optional<std::int64_t> modified;
  std::optional<std::string> content_type;
  std::optional<std::string> etag;  // without surrounding quotes
  std::optional<std::string> storage_class;
  std::uint64_t size = 0;
};

// One pair of surrounding double quotes removed; anything else unchanged.
std::string strip_etag_quotes(std::string_view etag);

// The storage class from user metadata: the first key, in key order, equal
// to "storage-class", "storage_class" or "x-amz-storage-class" ignoring
// ASCII case.
std::optional<std::string> meta_from_stat(const std::map<std::string, std::string>& user_metadata);

Async<std::vector<std::uint8_t>> read_all(const StorageClient& client, std::string path);
// At most the first n bytes; no request when n is 0.
Async<std::vector<std::uint8_t>> read_range(const StorageClient& client, std::string path, std::uint64_t n);
Async<ObjectMeta> stat(const StorageClient& client, std::string path);
Async<void> write(const StorageClient& client, std::string path, std::vector<std::uint8_t> bytes,
                  std::optional<std::string> content_type = std::nullopt);
Async<bool> exists(std::string path, const StorageClient& client, bool is_dir);
Async<std::string> presign_read(const StorageClient& client, std::string path, std::chrono::seconds validity);

// The folder's empty marker object; `path` ends in "/".
Async<void> create_folder(const StorageClient& client, std::string path);
// A read link valid for 7 days.
Async<std::string> share_link(const StorageClient& client, std::string path);

// A path and whether it is a folder (its path ends in "/").
using DeleteTarget = std::pair<std::string, bool>;

struct DeleteReport {
  // What storage confirmed gone: files of every batch that answered without
  // error, folders whose removal ran to its end.
  std::vector<DeleteTarget> deleted;
  std::optional<CoreError> error;  // the first; nothing is tried after it
};

// Every file, in batches of at most 1000, before the first folder; then
// each folder with everything under it, in order.
boost::asio::awaitable<DeleteReport> delete_paths(StorageClient client, std::vector<DeleteTarget> targets);

}  // namespace orvo::storage
