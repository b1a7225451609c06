/*
 * Turns a selection into the list of items to transfer before any data moves. Work on the local
 * file system goes through runtime::run_blocking, while folder listings are awaited in between.
 * Each download path is claimed as it is chosen, and the resulting hold travels inside the item;
 * the hold of a folder becomes the parent of the holds below it. An early return destroys the
 * items gathered so far and with them their reservations.
 */
#include "transfer/jobs.h"

#include "listing/live.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"

namespace orvo::jobs {

namespace fs = std::filesystem;
namespace asio = boost::asio;
using transfer::DownloadItem;
using transfer::TargetHold;

namespace {

// An object key's component as a local name: only ordinary components.
bool ordinary(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('\0') == std::string_view::npos &&
         name.find('/') == std::string_view::npos;
}

// `relative` below `root`, ordinary components only; "_" when none is left
// (the object must not take the folder's own place).
fs::path contained(const fs::path& root, std::string_view relative) {
  // With root "/d/pics", the relative key "a//../b.txt" gives "/d/pics/a/b.txt": the empty part
  // and ".." are skipped, not resolved. A key of just ".." leaves nothing and gives "/d/pics/_".
  fs::path out = root;
  bool any = false;
  while (!relative.empty()) {
    const auto slash = relative.find('/');
    const std::string_view part = relative.substr(0, slash);
    if (ordinary(part)) {
      out /= std::string(part);
      any = true;
    }
    if (slash == std::string_view::npos) break;
    relative.remove_prefix(slash + 1);
  }
  if (!any) out /= "_";
  return out;
}

struct Claimed {
  fs::path path;
  std::shared_ptr<const TargetHold> hold;
};

Claimed claim(const fs::path& path, std::shared_ptr<const TargetHold> parent) {
  // A fresh hold per path lets each item release its own name, while the parent pointer keeps the
  // folder's name reserved until the last item below it is gone.
  auto hold = std::make_shared<TargetHold>(std::move(parent));
  fs::path chosen = transfer::claim_local_path(path, *hold);
  return Claimed{std::move(chosen), std::move(hold)};
}

}  // namespace

asio::awaitable<Result<std::vector<transfer::UploadItem>>> collect_upload_items(std::vector<fs::path> paths,
                                                                               std::string prefix) {
  auto walk = runtime::run_blocking([paths = std::move(paths), prefix = std::move(prefix)]() {
    return transfer::collect_upload_items(paths, prefix);
  });
  std::optional<std::vector<transfer::UploadItem>> items = co_await std::move(walk);
  // An empty optional means the blocking work gave no result, which is reported as a cancelled job
  // and not as an empty list.
  if (!items) co_return fail(runtime::kJobCancelled);
  co_return std::move(*items);
}

asio::awaitable<Result<std::vector<DownloadItem>>> plan_download(objects::Namespace ns,
                                                                 std::vector<Entry> entries, fs::path folder) {
  std::vector<DownloadItem> items;
  for (const auto& entry : entries) {
    const fs::path wanted = folder / (ordinary(entry.name) ? entry.name : std::string("_"));
    auto pick = runtime::run_blocking([wanted]() { return claim(wanted, nullptr); });
    std::optional<Claimed> target = co_await std::move(pick);
    if (!target) co_return fail(runtime::kJobCancelled);
    if (!entry.is_dir) {
      items.push_back(DownloadItem{entry.path, target->path, entry.size, target->hold});
      continue;
    }
    auto list = listing::list_dir(entry.path, ns.client);
    auto listed = co_await std::move(list);
    if (!listed) co_return std::unexpected(listed.error());
    auto place = runtime::run_blocking([root = entry.path, target = std::move(*target),
                                        listed = std::move(*listed)]() {
      std::vector<DownloadItem> below;
      for (const auto& object : listed) {
        // One file per item: nothing ending in "/" can be written as one.
        if (object.is_dir || object.path.ends_with('/')) continue;
        std::string_view relative = object.path;
        // With the root "photos/", the key "photos/2024/a.jpg" becomes "2024/a.jpg". A key without
        // that prefix is used whole, and contained still keeps it below the target.
        if (relative.starts_with(root)) relative.remove_prefix(root.size());
        auto claimed = claim(contained(target.path, relative), target.hold);
        below.push_back(DownloadItem{object.path, std::move(claimed.path), object.size, std::move(claimed.hold)});
      }
      return below;
    });
    std::optional<std::vector<DownloadItem>> below = co_await std::move(place);
    if (!below) co_return fail(runtime::kJobCancelled);
    for (auto& item : *below) items.push_back(std::move(item));
  }
  co_return items;
}

}  // namespace orvo::jobs
