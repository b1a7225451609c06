#pragma once
// What the migration page shows, as texts and numbers made from the page
// state alone: state labels, row and title texts, the job view's counters,
// its progress line with speed, remaining time and running cost.

#include <cstdint>
#include <string>
#include <string_view>

#include "migrate/records.h"

namespace orvo::migration {
class MigrationPage;
}

namespace orvo::migration::view {

// The label of a stored job state; "未知" for any text not in the table
// (the match is exact).
std::string_view state_label(std::string_view state);

// "{} → {} · {}": source, target and state label of a job row.
std::string job_label(const migrate::JobSummary& job);
// The job view's title: "迁移 #{}" until the job is loaded.
std::string title_text(const MigrationPage& page);

struct JobCounters {
  std::uint64_t copied_bytes = 0, total_bytes = 0, copied_objects = 0, failed_objects = 0;
};
// The active run's counters when it runs the open job, else the loaded
// record's, else zeros.
JobCounters job_counters(const MigrationPage& page);
// In [0, 1]; 0 for no total.
float fraction_done(const JobCounters& c);
// "未知" at 1 B/s or below; seconds, minutes or hours otherwise.
std::string remaining_text(double speed, const JobCounters& c);
// Dollars for what was copied, two requests an object, at `rates`.
double running_cost(const JobCounters& c, const migrate::CostRates& rates);
// "{} / {} · {} 个对象 · {}/s · 剩余 {} · 失败 {} · 费用约 ${:.4}".
std::string progress_line(const MigrationPage& page);
// The bar's accessible name: "已复制 {} / {}" in sizes.
std::string progress_name(const JobCounters& c);

// A speed or a time as the page rounds it: truncated, negative and not a
// number 0, saturating at the top.
std::uint64_t whole(double value);

}  // namespace orvo::migration::view
