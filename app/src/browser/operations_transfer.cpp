// Uploads and downloads handed to the browser's transfer list.

#include <optional>
#include <string>
#include <utility>

#include "browser/operations.h"
#include "framework/task.h"
#include "platform/known_folders.h"
#include "runtime/run_on_core.h"
#include "runtime/runtime.h"

namespace orvo::browser::operations {

namespace asio = boost::asio;

namespace {

ui::WeakHandle<Browser> transfer_weak_of(Browser& b) { return ui::WeakHandle<Browser>(b.shared_from_this()); }

asio::awaitable<Result<std::optional<std::filesystem::path>>> find_downloads_folder() {
  auto lookup = runtime::run_blocking([] { return downloads_folder(); });
  auto found = co_await std::move(lookup);
  if (!found) co_return std::optional<std::filesystem::path>();
  co_return std::move(*found);
}

}  // namespace

std::optional<std::filesystem::path> downloads_folder() {
  if (auto d = platform::downloads_dir()) return d;
  return platform::home_dir();
}

void upload_files(Browser& b, std::string prefix, bool files, bool folders, QWidget* window) {
  auto reply = ui::pick_paths(window, ui::PathPickerOptions{files, folders, true});
  // The prefix of the click: navigating while the picker is open changes nothing.
  ui::await_reply(transfer_weak_of(b), std::move(reply),
                  [prefix = std::move(prefix)](Browser& x, std::optional<ui::PickedPaths> paths) mutable {
                    if (!paths || paths->empty()) return;
                    start_transfer(x, std::move(*paths), std::move(prefix));
                  })
      .detach();
}

void start_transfer(Browser& b, std::vector<std::filesystem::path> paths, std::string prefix) {
  b.layout.transfers_open = true;
  b.transfers->upload(transfer_namespace(b), std::move(paths), std::move(prefix));
  b.notify();
}

void download_selection(Browser& b, std::vector<Entry> entries) {
  if (entries.empty()) return;
  auto job = runtime::run_on_core([] { return find_downloads_folder(); });
  ui::await_reply(transfer_weak_of(b), job.take_receiver(),
                  [entries = std::move(entries)](Browser& x,
                                                 std::optional<Result<std::optional<std::filesystem::path>>> answer) mutable {
                    auto r = runtime::job_result(std::move(answer));
                    if (!r || !*r) {
                      // Never an empty target: that would be the working folder.
                      x.set_status(shared_text(kDownloadNoFolder), StatusKind::Error);
                      return;
                    }
                    x.layout.transfers_open = true;
                    x.transfers->download(transfer_namespace(x), std::move(entries), std::move(**r));
                    x.notify();
                  })
      .detach();
}

}  // namespace orvo::browser::operations
