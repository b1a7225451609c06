#pragma once
// What the page's tasks reach outside the UI thread, replaceable in tests:
// the database slot they wait on, the keep-awake request, and the engine's
// jobs a run starts. Empty functions take the program's own.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

#include "db/database.h"
#include "error/error.h"
#include "migrate/copy.h"
#include "migrate/records.h"
#include "migrate/run_control.h"
#include "migrate/runner.h"
#include "platform/keep_awake.h"
#include "runtime/run_on_core.h"

namespace orvo::db {
class OpenSlot;
}

namespace orvo::migration {

struct Seams {
  const db::OpenSlot* slot = nullptr;  // none: the process's
  std::chrono::milliseconds db_wait{5000};
  std::function<std::optional<platform::AwakeGuard>()> keep_awake;
  std::function<Result<migrate::RunStores>(const migrate::Job&)> stores;
  std::function<runtime::JobReply<migrate::RunOutcome>(migrate::RunStores, db::Database, std::int64_t,
                                                       migrate::RunControl)>
      pass;
  std::function<runtime::JobReply<std::uint64_t>(migrate::RunStores, db::Database, std::int64_t)> relist;
  std::function<runtime::JobReply<bool>(migrate::RunStores, db::Database, std::int64_t)> verify;
};

// The installed seams (UI thread; tests set them before starting work).
Seams& seams();

}  // namespace orvo::migration
