#pragma once
// The migration page's state: the job list and the open job, the run in
// progress with its speed sample, the page's two message lines and busy
// flag, and the new-migration wizard's fields. One record, held by the
// workspace and touched on the UI thread only, inside updates of it. The
// run's flags and counters are the shared atomics of its RunControl, which
// the runner writes on the core runtime.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "framework/task.h"
#include "framework/timers.h"
#include "migrate/checksum.h"
#include "migrate/records.h"
#include "migrate/run_control.h"
#include "profiles/profile.h"
#include "text_input/text_input.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::migration {

using SharedText = std::shared_ptr<const std::string>;

// The page's record of the run in progress. Its flags and counters are the
// same objects the run task and the runner hold.
struct ActiveRun {
  migrate::RunControl control;
  // Once set, the run task starts no further automatic pass.
  migrate::SharedFlag stop_repeat = std::make_shared<std::atomic<bool>>(false);
  std::int64_t job = 0;
};

inline constexpr std::string_view kRetirePlaceholder = "输入源桶名以确认删除";
inline constexpr std::string_view kSourcePrefixPlaceholder = "留空表示整个桶，例如 data/";
inline constexpr std::string_view kTargetPrefixPlaceholder = "默认与源相同";

class MigrationPage {
 public:
  // --- the job list and the job view ---
  std::optional<std::int64_t> open_job;  // none: the job list shows
  std::optional<migrate::Job> loaded_job;  // the record of open_job as last reloaded
  std::vector<migrate::JobSummary> jobs;   // newest first
  // Jobs stored "running" that no run of this page had when the last
  // reload arrived: their run ended without a word (a crash), so they show
  // as interrupted and are continued with 继续.
  std::set<std::int64_t> interrupted;
  std::optional<ActiveRun> active_run;
  std::chrono::nanoseconds speed_sampled_at{};  // on ui::clock()
  std::uint64_t speed_sampled_bytes = 0;
  double speed = 0.0;  // smoothed, bytes per second
  // A page task (preview, verification, retirement) is running, and the job
  // it works on when it has one: a run of that job is refused meanwhile.
  bool busy = false;
  std::optional<std::int64_t> busy_job;
  SharedText notice;
  SharedText error;
  ui::UiTask reload_task;  // the job-list reload in flight; dropping it cancels it
  ui::TimerHandle speed_ticker;
  std::shared_ptr<text_input::TextInput> retire_input;

  // --- the new-migration wizard ---
  bool wizard_open = false;
  profiles::ProfileList profiles;  // the connections its pickers offer
  std::size_t source_index = 0;
  std::size_t target_index = 0;
  migrate::ConflictPolicy conflict = migrate::ConflictPolicy::skip_if_match;
  migrate::ChecksumKind checksum = migrate::ChecksumKind::crc32c;
  std::size_t cost_preset = 0;  // into migrate::cost_presets()
  // Concurrency, MiB/s, $/GB, $ per thousand requests, minutes, hours.
  std::vector<std::shared_ptr<text_input::TextInput>> number_inputs;
  std::shared_ptr<text_input::TextInput> source_prefix_input;  // multi-line
  std::shared_ptr<text_input::TextInput> target_prefix_input;
  std::optional<std::string> source_base;  // the folder a browser selection came from
  bool allow_retire = false;
  std::optional<migrate::Preview> preview;
  std::optional<std::int64_t> created_job;
  std::uint64_t generation = 0;  // a preview result applies only while it is unchanged
  // The eight planning inputs' subscriptions (numbers, source, target).
  std::vector<ui::Subscription> wizard_subscriptions;

  // Resets the wizard for `connections` saved connections and shows it.
  void open_wizard(std::size_t connections);
};

// The workspace's page, made (with its inputs and its speed ticker) on
// first use.
MigrationPage& page(workspace_model::Workspace& w);
// Makes the page of a new workspace: the three form inputs, the speed
// sample time and the speed ticker.
void build_page(workspace_model::Workspace& w);

// Starts a reload of the job list and of the open job's record and returns
// at once; the page is drawn again when it arrives. A newer reload cancels
// an older one.
void reload_jobs(workspace_model::Workspace& w);

// One tick of the speed ticker: samples the active run's copied bytes and
// redraws while a run is active.
void tick_speed(workspace_model::Workspace& w);

inline constexpr std::chrono::milliseconds kSpeedTick{400};

}  // namespace orvo::migration
