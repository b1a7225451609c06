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

// What a job's state reads as now: the live state of the page's run of it
// ("进行中", "正在暂停…", "正在取消…"), "已中断，可以继续" for a run that
// ended unseen, else the stored state's label.
std::string live_state(const MigrationPage& page, std::int64_t id, std::string_view stored);

// "{source}[ {prefix}] → {target}[ {prefix}] · {state} · 创建于 {date}": two
// jobs between the same connections told apart by their places and age.
std::string job_label(const MigrationPage& page, const migrate::JobSummary& job);
// The job view's title: "迁移 #{}" until the job is loaded.
std::string title_text(const MigrationPage& page);

// What 删除源对象 deletes: "将删除 {bucket} 中 {prefix} 下已校验的 {n} 个对象"
// (without the prefix part for a whole bucket).
std::string retire_scope(const migrate::Job& job);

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
