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

// Looks the folder up through run_blocking, so that the coroutine waits for the lookup instead of
// making the platform call itself.
asio::awaitable<Result<std::optional<std::filesystem::path>>> find_downloads_folder() {
  auto lookup = runtime::run_blocking([] { return downloads_folder(); });
  auto found = co_await std::move(lookup);
  // A failed lookup becomes a success holding no path, so start_download treats it just like a
  // system that names no folder.
  if (!found) co_return std::optional<std::filesystem::path>();
  co_return std::move(*found);
}

// Never an empty target: that would be the working folder.
void start_download(TransferParts t, std::vector<Entry> entries, Result<std::optional<std::filesystem::path>> folder) {
  // Two layers are tested in order: the Result is empty when the job failed, the optional inside
  // when no folder was found. Both must hold before the double dereference below.
  if (!folder || !*folder) {
    t.work.host.set_status(shared_text(kDownloadNoFolder), StatusKind::Error);
    return;
  }
  t.layout.transfers_open = true;
  t.transfers->download(transfer_namespace(t.work), std::move(entries), std::move(**folder));
  t.work.host.redraw();
}

}  // namespace

// The home folder is only the second choice, asked for when the platform names no downloads
// folder.
std::optional<std::filesystem::path> downloads_folder() {
  if (auto d = platform::downloads_dir()) return d;
  return platform::home_dir();
}

void upload_files(const Work& w, std::string prefix, bool files, bool folders, QWidget* window) {
  auto reply = ui::pick_paths(window, ui::PathPickerOptions{files, folders, true});
  // The prefix of the click: navigating while the picker is open changes nothing.
  w.back<TransferParts>()
      .await(std::move(reply),
             [prefix = std::move(prefix)](TransferParts t, std::optional<ui::PickedPaths> paths) mutable {
               // No answer and an empty pick both end here, before the transfer panel is opened.
               if (!paths || paths->empty()) return;
               start_transfer(std::move(t), std::move(*paths), std::move(prefix));
             })
      .detach();
}

// Shared end of picked and dropped uploads: opens the transfer panel, hands the paths to the list
// and redraws.
void start_transfer(TransferParts t, std::vector<std::filesystem::path> paths, std::string prefix) {
  t.layout.transfers_open = true;
  t.transfers->upload(transfer_namespace(t.work), std::move(paths), std::move(prefix));
  t.work.host.redraw();
}

void download_selection(const Work& w, std::vector<Entry> entries) {
  // Without entries not even the folder lookup is started.
  if (entries.empty()) return;
  auto job = runtime::run_on_core([] { return find_downloads_folder(); });
  // The entries travel in the callback, so a selection changed during the lookup does not alter
  // what is downloaded.
  w.back<TransferParts>()
      .await(job.take_receiver(),
             [entries = std::move(entries)](
                 TransferParts t, std::optional<Result<std::optional<std::filesystem::path>>> answer) mutable {
               start_download(std::move(t), std::move(entries), runtime::job_result(std::move(answer)));
             })
      .detach();
}

}  // namespace orvo::browser::operations
