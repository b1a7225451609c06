#pragma once
// Single-object reads, writes, metadata, existence and presigned links over
// a StorageClient. Each failure carries the client's error as it is.

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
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
std::string strip_etag_quotes(std::string etag);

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

}  // namespace orvo::storage
