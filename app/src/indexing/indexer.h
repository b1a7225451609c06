#pragma once
// The desktop indexer of one open connection: owns the connection's
// IndexerState and carries out the commands its operations return, as UI
// tasks that reach it only through weak handles. It tells its browser two
// things: the index changed (a run completed), or the folder totals did.
//
// The browser creates it with itself and holds the only strong handle.
// Nothing runs until `attach` gives it a database and a namespace. When it
// goes, the running index run is told to stop and every task it started
// ends at its next step.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include "db/database.h"
#include "framework/entity.h"
#include "framework/task.h"
#include "framework/timers.h"
#include "indexer/state.h"
#include "objects/connect.h"

namespace orvo::indexing {

// The desktop indexer carries out the core indexer's state, commands and runs.
using namespace orvo::indexer;

inline constexpr std::string_view kLogTarget = "orvo_next::indexer";
inline constexpr std::chrono::seconds kMaxTotalsDelay{600};
// What a run whose task ended without an outcome counts as.
inline constexpr std::string_view kRunEndedAbnormally = "index run ended abnormally";

enum class IndexerEvent : std::uint8_t { IndexChanged = 0, TotalsChanged = 1 };

// What the browser's status line says of the index at `now` (Unix
// seconds): the count and age when idle, progress while running, the count
// when paused, the message when failed.
std::string status_line(const IndexerState& state, std::int64_t now);

class Indexer : public QObject,
                public ui::Entity,
                public ui::EventEmitter<IndexerEvent>,
                public std::enable_shared_from_this<Indexer> {
  Q_OBJECT

 public:
  // `identity`: the storage's, whose agent mounts' trash the runs expire;
  // empty for none.
  static ui::Handle<Indexer> create(objects::Client client, std::string identity = {});
  ~Indexer() override;

  IndexerState state;
  // The agents' trash folders on this storage as agent.json has them now;
  // asked again off the UI thread before each run, so a mount added or
  // removed since takes effect. Unset: no trash upkeep.
  std::function<std::vector<std::string>()> trash_folders_source;
  // One task of each kind; storing a new one drops (cancels) the old one.
  ui::UiTask run_slot;
  ui::TimerHandle progress_slot;
  ui::TimerHandle retry_slot;
  ui::TimerHandle refresh_slot;
  // The wait of the newest folder-totals task between inexact passes.
  ui::TimerHandle totals_wait;

  // Carries out `commands` in order. Call inside an update of the indexer.
  void apply(Commands commands);
  // Stores the database and namespace and starts the one status read that
  // begins indexing. Call inside an update of the indexer.
  void attach(db::Database database, std::int64_t ns);
  // The run task: hands the run's outcome to the state when it comes, or a
  // failure when its channel closes without one.
  void watch_run(SpawnedRun run);

 private:
  explicit Indexer(objects::Client client, std::vector<std::string> trash_folders);
};

}  // namespace orvo::indexing
