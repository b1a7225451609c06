#pragma once
// Downloads of objects into local files: free local names, the targets a
// plan has chosen but not yet written (reserved, so that no two downloads
// ever share a target or a partial file), and the download job that streams
// one object into "<name>.tavik-part" beside its target and renames it to
// the target, never over an existing file, once the whole object is there.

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

inline constexpr std::size_t kWriteBuffer = 1u << 20;
inline constexpr std::string_view kPartialSuffix = ".tavik-part";

// Local paths reserved for downloads that are planned or running, process
// wide; released when the hold goes. A folder's items share its hold as
// their parent, so the folder's own name stays reserved while any of them
// lives.
class TargetHold {
 public:
  TargetHold() = default;
  explicit TargetHold(std::shared_ptr<const TargetHold> parent) : parent_(std::move(parent)) {}
  TargetHold(const TargetHold&) = delete;
  TargetHold& operator=(const TargetHold&) = delete;
  ~TargetHold();

 private:
  friend std::filesystem::path claim_local_path(const std::filesystem::path& path, TargetHold& hold);
  std::vector<std::string> paths_;
  std::shared_ptr<const TargetHold> parent_;
};

struct DownloadItem {
  std::string key;
  std::filesystem::path local_path;
  std::uint64_t size = 0;  // from the listing
  std::shared_ptr<const TargetHold> hold;  // keeps `local_path` reserved
};

// `path` when nothing is there and no download has reserved it; else the
// first free "stem (n).ext" beside it. Blocking.
std::filesystem::path local_relative_path(const std::filesystem::path& path);
// local_relative_path, and the name found reserved for `hold` in the same
// step (with its partial file's name). Blocking.
std::filesystem::path claim_local_path(const std::filesystem::path& path, TargetHold& hold);
// "<target>.tavik-part", beside the target.
std::filesystem::path partial_path(const std::filesystem::path& target);

// The download job: the item's object into its local path inside the job
// frame. A stop before the rename deletes the partial file; a file that
// appeared at the target meanwhile is kept and the job fails.
boost::asio::awaitable<void> download(std::shared_ptr<TransferState> state,
                                      std::shared_ptr<runtime::Semaphore> limit, objects::Namespace ns,
                                      DownloadItem item);

}  // namespace orvo::transfer
