#pragma once
// The two tile caches: the key that names a tile, the local cache folder
// (one for every connection, kept under 256 MiB by a prune after every 32nd
// write) and the shared cache inside a bucket (never pruned), and the rules
// for accepting a tile found in either.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "entry/entry.h"

namespace orvo::thumbnails {

inline constexpr std::string_view kKeyTag = "tile-256-jpeg-v1";
inline constexpr std::string_view kSharedPrefix = ".tavik-cache/thumbnails/v1/";
inline constexpr std::string_view kTileContentType = "image/jpeg";
inline constexpr std::size_t kMaxSharedTile = 262'144;
inline constexpr std::uint64_t kLocalCacheLimit = 268'435'456;
inline constexpr std::uint64_t kPruneEvery = 32;

// The local key: BLAKE3 of the scope (the connection's storage identity),
// the path, the ETag, the size, the time and the tag. Pure.
std::string cache_key(std::string_view scope, const Entry& entry);
// The same without the scope, so every profile reaching the object finds it.
std::string shared_key(const Entry& entry);

// $XDG_CACHE_HOME/tavik/thumbnails, else the per-user temporary fallback's
// "thumbnails"; none when neither can be had (the local cache is then off).
std::optional<std::filesystem::path> local_cache_dir();
std::optional<std::filesystem::path> local_tile_path(std::string_view key);
// Only for a shared connection and an entry with an ETag.
std::optional<std::string> shared_tile_path(const Entry& entry, bool shared);

bool accept_local(const std::vector<std::uint8_t>& bytes);
// Also reads the header, with the format told by the content.
bool accept_shared(const std::vector<std::uint8_t>& bytes);

// The whole local tile file, or none on any failure. Blocking.
std::optional<std::vector<std::uint8_t>> read_local_tile(const std::filesystem::path& path);

// Stores `tile` at `path` through a temporary file and a rename, and prunes
// the folder after every 32nd write of the process. Every failure is
// ignored: the tile is made again when next needed. Blocking.
void store_tile(const std::filesystem::path& path, const std::vector<std::uint8_t>& tile);
// store_tile on the runtime's blocking pool.
boost::asio::awaitable<void> prune_cache(std::filesystem::path path, std::vector<std::uint8_t> tile);

// Deletes the oldest-written ".jpg" files of `dir` until they hold at most
// `limit` bytes; other files are neither counted nor touched. Blocking.
void prune_folder(const std::filesystem::path& dir, std::uint64_t limit = kLocalCacheLimit);

// Local writes of this process so far.
std::uint64_t local_writes();

}  // namespace orvo::thumbnails
