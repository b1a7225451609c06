#pragma once
// The dashboard's part of the window's model: its statistics, its chosen
// tab and the loads that read them. The workspace holds it from its start;
// the dashboard module fills and draws it, the connection menu picks its tab.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "framework/task.h"
#include "framework/timers.h"
#include "stats/records.h"

namespace orvo::dashboard {

class ReaderGate;

struct DashboardModel {
  // The statistics once loaded, and the chosen tab: a storage identity,
  // none for the overview.
  std::optional<stats::DashboardStats> stats;
  std::optional<std::string> key;
  // Why the last load failed; cleared by the next one that succeeds.
  std::optional<std::string> error;
  // The request of the last load started, and that load while it runs.
  std::vector<std::string> loaded_keys;
  std::optional<std::string> loaded_key;
  ui::UiTask load;
  // The file-type figures: false sizes (体积), true counts (数量).
  bool counts = false;
  ui::TimerHandle refresh;
  std::shared_ptr<ReaderGate> gate;
};

}  // namespace orvo::dashboard
