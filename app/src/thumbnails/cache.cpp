/*
 * Names, checks, reads and stores tiles for the two caches. A key hashes what tells one version of
 * an entry from another, and the path functions turn it into a local file or an object name in the
 * bucket. Bytes read back count as a tile only once the matching accept function agrees. The
 * process-wide write counter both names store_tile's temporary files and decides when the folder
 * is pruned.
 */
#include "thumbnails/cache.h"

#include <algorithm>
#include <atomic>
#include <fstream>
#include <system_error>

#include <fmt/format.h>

#include "thumbnails/decode.h"
#include "checksum/blake3.h"
#include "platform/files.h"
#include "platform/known_folders.h"
#include "platform/thread.h"
#include "runtime/runtime.h"

namespace orvo::thumbnails {

namespace fs = std::filesystem;

namespace {

// Raised before the file is opened, so a write that then fails counts too.
std::atomic<std::uint64_t> g_writes{0};

// Fixes the byte order, so a shared key is the same on every machine: 258 is hashed as 02 01 and
// six zero bytes.
void put_le64(checksum::Blake3& h, std::uint64_t v) {
  unsigned char b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<unsigned char>(v >> (8 * i));
  h.update(b, 8);
}

// The zero bytes mark where path and ETag end; without them path "ab" with ETag "c" would hash
// like "a" with "bc". A missing ETag hashes like an empty one, a missing time like 0. Changing the
// order or the tag changes the keys, so tiles already stored are no longer found.
std::string key_from(checksum::Blake3& h, const Entry& e) {
  static constexpr char kZero = '\0';
  h.update(e.path);
  h.update(&kZero, 1);
  if (e.etag) h.update(*e.etag);
  h.update(&kZero, 1);
  put_le64(h, e.size);
  put_le64(h, static_cast<std::uint64_t>(e.modified.value_or(0)));
  h.update(kKeyTag);
  return h.hex();
}

bool starts_jpeg(const std::vector<std::uint8_t>& b) { return b.size() >= 2 && b[0] == 0xFF && b[1] == 0xD8; }

}  // namespace

std::string cache_key(std::string_view scope, const Entry& entry) {
  static constexpr char kZero = '\0';
  checksum::Blake3 h;
  h.update(scope);
  h.update(&kZero, 1);
  return key_from(h, entry);
}

std::string shared_key(const Entry& entry) {
  checksum::Blake3 h;
  return key_from(h, entry);
}

std::optional<fs::path> local_cache_dir() {
  if (auto base = platform::cache_dir()) return *base / "tavik" / "thumbnails";
  // Not /tmp itself: the prune deletes every ".jpg" there, and other users
  // could plant files in a shared folder.
  if (auto fallback = platform::temp_fallback_dir()) return *fallback / "thumbnails";
  return std::nullopt;
}

std::optional<fs::path> local_tile_path(std::string_view key) {
  auto dir = local_cache_dir();
  if (!dir) return std::nullopt;
  return *dir / fmt::format("{}.jpg", key);
}

std::optional<std::string> shared_tile_path(const Entry& entry, bool shared) {
  if (!shared || !entry.etag) return std::nullopt;
  const std::string key = shared_key(entry);
  return fmt::format("{}{}/{}.jpg", kSharedPrefix, key.substr(0, 2), key);
}

bool accept_local(const std::vector<std::uint8_t>& bytes) { return starts_jpeg(bytes); }

// The length is checked before the header is parsed, so an oversized object costs no image work.
// Exactly 262144 bytes and 256 x 256 still pass.
bool accept_shared(const std::vector<std::uint8_t>& bytes) {
  if (!starts_jpeg(bytes) || bytes.size() > kMaxSharedTile) return false;
  const auto size = image_header_size(bytes);
  return size && size->first <= 256 && size->second <= 256;
}

std::optional<std::vector<std::uint8_t>> read_local_tile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return bytes;
}

void store_tile(const fs::path& path, const std::vector<std::uint8_t>& tile) {
  fs::path dir = path.parent_path();
  if (dir.empty()) dir = ".";
  if (!platform::create_private_dirs(dir)) return;
  const std::uint64_t n = g_writes.fetch_add(1);
  // The process id keeps two running programs apart, the counter two jobs.
  fs::path temp = path;
  // For process 812 and n = 5, "k.jpg" becomes "k.812-5.tmp". It lies in the target's own folder,
  // so the rename need not cross file systems, and prune_folder passes over its extension.
  temp.replace_extension(fmt::format("{}-{}.tmp", platform::process_id(), n));
  bool written = false;
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (out) {
      out.write(reinterpret_cast<const char*>(tile.data()), static_cast<std::streamsize>(tile.size()));
      // Closed before the check because buffered bytes may fail to be written only at this flush.
      out.close();
      written = !out.fail();
    }
  }
  std::error_code ec;
  if (written) {
    fs::rename(temp, path, ec);
  } else {
    fs::remove(temp, ec);
  }
  if (g_writes.load() % kPruneEvery == 0) prune_folder(dir);
}

boost::asio::awaitable<void> prune_cache(fs::path path, std::vector<std::uint8_t> tile) {
  auto work = [path = std::move(path), tile = std::move(tile)] {
    store_tile(path, tile);
    return true;
  };
  // Named first: g++ 12 destroys a temporary inside co_await twice.
  std::optional<bool> done = co_await runtime::run_blocking(std::move(work));
  (void)done;
}

void prune_folder(const fs::path& dir, std::uint64_t limit) {
  struct Tile {
    fs::file_time_type written;
    std::uint64_t size;
    fs::path path;
  };
  std::vector<Tile> tiles;
  std::uint64_t total = 0;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  // A listing error ends the listing; what was listed so far counts.
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    if (p.extension() != ".jpg") continue;  // exact: "y.JPG" and ".tmp" stay
    std::error_code mec;
    if (!it->is_regular_file(mec) || mec) continue;
    const auto size = it->file_size(mec);
    if (mec) continue;
    const auto written = it->last_write_time(mec);
    if (mec) continue;
    tiles.push_back({written, size, p});
    total += size;
  }
  if (total <= limit) return;
  std::stable_sort(tiles.begin(), tiles.end(), [](const Tile& a, const Tile& b) { return a.written < b.written; });
  // With a limit of 100 and sizes 60, 30 and 40 from oldest to newest, the total of 130 drops to
  // 70 after the first and the loop stops. Only a file deleted here lowers the total.
  for (const Tile& t : tiles) {
    if (total <= limit) break;
    std::error_code dec;
    if (fs::remove(t.path, dec) && !dec) total -= std::min(total, t.size);
  }
}

std::uint64_t local_writes() { return g_writes.load(); }

}  // namespace orvo::thumbnails
