#pragma once
// The transfer list of one browser: its uploads, downloads and folder moves
// as rows, in the order they were added. The list expands an upload's paths
// and plans a download's selection on the core runtime, adds one row per
// file, and starts one job per row there; a job shares only its
// TransferState with its row. While any row is queued or running, a refresh
// task reads every state each 200 ms on the UI thread: it samples speeds,
// handles each finished row once and tells subscribers of finished uploads
// and folder moves. The panel (transfers/panel.h) draws the list.
//
// The list lives in a ui::Handle held by its browser; tasks and click
// handlers reach it only through weak handles and do nothing once it is
// gone. Jobs already started run to their end on their own.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "file_icon/kind.h"
#include "framework/entity.h"
#include "framework/list_state.h"
#include "framework/timers.h"
#include "objects/namespace.h"
#include "runtime/semaphore.h"
#include "entry/entry.h"
#include "transfer/state.h"

namespace orvo::transfers {

// The rows carry the core's transfer jobs, states and outcomes by their names.
using namespace orvo::transfer;

inline constexpr char kLogTarget[] = "orvo_next::transfer";
inline constexpr std::chrono::milliseconds kRefreshInterval{200};
inline constexpr float kRowHeight = 44;
// Speeds are sampled at most this often per row, the newest sample weighing
// kSpeedWeight against the speed shown so far.
inline constexpr double kSampleSeconds = 0.5;
inline constexpr double kSpeedWeight = 0.4;
inline constexpr char kMoveCancelled[] = "已取消，原内容仍在";

enum class TransferKind : std::uint8_t { Upload = 0, Download = 1, Move = 2 };

struct TransferJob {
  std::shared_ptr<const std::string> name;
  std::string folder;  // the folder of an upload's or a download's key; "" for a move
  std::optional<std::filesystem::path> local_path;  // a download's target
  std::optional<std::pair<std::string, std::string>> move_pair;  // from, to
  TransferKind kind = TransferKind::Upload;
  file_icon::IconKind icon_kind = file_icon::IconKind::File;
  std::uint64_t id = 0;
  std::shared_ptr<TransferState> state;
  std::chrono::nanoseconds sample_time{0};  // on ui::clock()
  std::uint64_t sample_bytes = 0;
  double speed = 0.0;  // bytes per second, smoothed
  bool handled = false;  // the refresh task has seen its final outcome
};

struct TransferEvent {
  // Uploads into one folder (matched byte for byte) that one tick found Done:
  // each file's key and size.
  struct Uploaded {
    std::string folder;
    std::vector<std::pair<std::string, std::uint64_t>> files;
    bool operator==(const Uploaded&) const = default;
  };
  // A folder move that ended: no message when it was Done.
  struct Moved {
    std::optional<std::string> message;
    std::string from;
    std::string to;
    bool operator==(const Moved&) const = default;
  };
  // A download found its object gone: the folder's listing is stale.
  struct Gone {
    std::string folder;
    bool operator==(const Gone&) const = default;
  };
  std::variant<Uploaded, Moved, Gone> value;
  bool operator==(const TransferEvent&) const = default;
};

class Transfers : public ui::Entity, public std::enable_shared_from_this<Transfers> {
 public:
  Transfers();

  // Starts the upload of local files and folders into `folder` ("" or ending
  // in "/"); returns at once.
  void upload(objects::Namespace ns, std::vector<std::filesystem::path> paths, std::string folder);
  // Starts the download of listed entries (files and folders) into the
  // local folder `destination`; returns at once.
  void download(objects::Namespace ns, std::vector<Entry> entries, std::filesystem::path destination);
  // Appends one row; its id is the next of this list's counter. The caller
  // starts the row's job and then calls spawn_task.
  std::uint64_t push(TransferKind kind, std::string name, std::string folder,
                     std::optional<std::filesystem::path> local_path,
                     std::optional<std::pair<std::string, std::string>> move_pair,
                     std::shared_ptr<TransferState> state);

  // The panel's actions; each notifies.
  void cancel_one(std::uint64_t id);
  void cancel_all();
  // Removes the rows whose end the refresh task has handled.
  void clear_finished();

  // One tick of the refresh task, at ui::clock()'s now: true while any row
  // is queued or running. Emits the tick's events.
  bool refresh();

  const std::vector<TransferJob>& jobs() const { return jobs_; }
  bool refreshing() const { return refreshing_; }
  const std::shared_ptr<runtime::Semaphore>& limit() const { return limit_; }
  const std::shared_ptr<ui::ListState>& list_state() const { return list_state_; }
  ui::Subscription subscribe(std::function<void(const TransferEvent&)> fn) { return events_.subscribe(std::move(fn)); }

 private:
  friend void spawn_task(Transfers& list);
  friend void emit_event(Transfers& list, TransferEvent event);

  std::vector<TransferJob> jobs_;
  ui::TimerHandle refresh_task_;
  bool refreshing_ = false;
  std::shared_ptr<runtime::Semaphore> limit_;
  std::uint64_t next_id_ = 0;
  std::shared_ptr<ui::ListState> list_state_;
  ui::EventEmitter<TransferEvent> events_;
};

// Makes sure the refresh task runs; call after every batch of pushes (an
// empty batch too).
void spawn_task(Transfers& list);
// Ticks every 200 ms while the list lives and its last tick found a job
// queued or running.
ui::TimerHandle refresh_task(ui::WeakHandle<Transfers> list);
// Queues one event of the list; delivered after the current update.
void emit_event(Transfers& list, TransferEvent event);

// The icon of a row without a move pair: the kind of the name's last
// component, a folder when the name ends in "/".
file_icon::IconKind row_icon(std::string_view name);

// Whether a download failed because its object is gone from the storage.
bool object_gone(TransferKind kind, const TransferOutcome& outcome);

// The two start tasks behind upload() and download().
void upload_start_task(ui::WeakHandle<Transfers> list, objects::Namespace ns,
                       std::vector<std::filesystem::path> paths, std::string folder);
void download_start_task(ui::WeakHandle<Transfers> list, objects::Namespace ns, std::vector<Entry> entries,
                         std::filesystem::path destination);

}  // namespace orvo::transfers
