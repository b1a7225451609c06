#pragma once
// What the page's tasks reach outside the UI thread, replaceable in tests:
// the database slot they wait on and the engine's jobs a run starts.

#include <chrono>

namespace orvo::db {
class OpenSlot;
}

namespace orvo::migration {

struct Seams {
  const db::OpenSlot* slot = nullptr;  // none: the process's
  std::chrono::milliseconds db_wait{5000};
};

// The installed seams (UI thread; tests set them before starting work).
Seams& seams();

}  // namespace orvo::migration
