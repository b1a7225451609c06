#pragma once
// Uploads of local files and folders into a folder of a bucket: the chosen
// paths expanded into one item per file, and the upload job that streams
// one file into a new object in 8 MiB pieces.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "objects/namespace.h"
#include "runtime/semaphore.h"
#include "transfer/state.h"

namespace orvo::transfer {

inline constexpr std::size_t kUploadPiece = 8u << 20;

struct UploadItem {
  std::filesystem::path local_path;
  std::string key;
  std::uint64_t size = 0;  // when the file was examined
};

// One item per file below the chosen paths, in the order chosen and depth
// first inside folders (entries in the order the system lists them; no
// ".DS_Store" from inside a folder). A path's key is `prefix` ("" or ending
// in "/") followed by its name; names that are not UTF-8 get U+FFFD in the
// key. Links are followed, but each real folder is entered at most once, so
// a link loop ends. Whatever cannot be read is left out. Blocking.
std::vector<UploadItem> collect_upload_items(const std::vector<std::filesystem::path>& paths,
                                             const std::string& prefix);
// The walk of one path that maps to `key`, appending to `items`.
void walk_local_dir(const std::filesystem::path& path, const std::string& key, std::vector<UploadItem>& items);

// The folder prefix above a key: trailing "/" removed, then everything up
// to and including the last "/" ("a/b/c.txt" → "a/b/", "c.txt" → "").
std::string parent_prefix(std::string_view key);

// The upload job: `local_path` streamed to `key` inside the job frame. The
// object is created (or replaced) only by the final close; a failure or a
// cancel aborts the write, so nothing is left behind.
boost::asio::awaitable<void> upload(std::shared_ptr<TransferState> state, std::shared_ptr<runtime::Semaphore> limit,
                                    objects::Namespace ns, std::filesystem::path local_path, std::string key);

}  // namespace orvo::transfer
