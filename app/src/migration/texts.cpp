/*
 * Turns the page state and stored job records into the labels and numbers the view shows.
 * live_state picks a job's wording, and the row and title texts are built on it. job_counters
 * chooses between the run's atomics and the loaded record, and the fraction, remaining time, cost
 * and progress line are worked out from its result. Nothing here changes the page.
 */
#include "migration/texts.h"

#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "format/format.h"
#include "migration/page.h"
#include "profiles/profile.h"

namespace orvo::migration::view {

std::string_view state_label(std::string_view state) {
  // The table is static, so the returned view outlives the call. A state without a row here reads
  // as "未知".
  static constexpr std::pair<std::string_view, std::string_view> kLabels[] = {
      {"draft", "草稿"},          {"previewed", "已预览"},       {"running", "进行中"},
      {"paused", "已暂停"},       {"blocked", "遇到冲突"},       {"copied", "复制完成"},
      {"attention", "有失败项"},  {"verifying", "校验中"},       {"verified", "已校验"},
      {"verify_failed", "校验未通过"}, {"retiring", "正在退役"}, {"retired", "已退役"},
      {"cancelled", "已取消"},    {"failed", "失败"},
  };
  for (const auto& [text, label] : kLabels) {
    if (text == state) return label;
  }
  return "未知";
}

// The page's own run wins over the interrupted set, and that set over the stored text. Cancel is
// tested before pause, so a run with both flags set reads "正在取消…".
std::string live_state(const MigrationPage& page, std::int64_t id, std::string_view stored) {
  if (page.active_run && page.active_run->job == id) {
    const migrate::RunControl& c = page.active_run->control;
    if (c.cancel->load(std::memory_order_relaxed)) return "正在取消…";
    if (c.pause->load(std::memory_order_relaxed)) return "正在暂停…";
    return "进行中";
  }
  if (page.interrupted.contains(id)) return "已中断，可以继续";
  return std::string(state_label(stored));
}

namespace {

// A name "main" with prefix "data/" gives "main data/"; an empty prefix leaves no trailing space.
std::string texts_place(std::string_view name, std::string_view prefix) {
  if (prefix.empty()) return std::string(name);
  return fmt::format("{} {}", name, prefix);
}

}  // namespace

std::string job_label(const MigrationPage& page, const migrate::JobSummary& job) {
  std::string label = fmt::format("{} → {} · {}", texts_place(job.source_label, job.source_prefix),
                                  texts_place(job.target_label, job.target_prefix), live_state(page, job.id, job.state));
  // A creation time of zero or below, or one that formats to nothing, leaves the date part off.
  const std::string made = job.created_at > 0 ? format::local_datetime(job.created_at) : std::string();
  if (!made.empty()) label += fmt::format(" · 创建于 {}", made);
  return label;
}

std::string title_text(const MigrationPage& page) {
  if (!page.loaded_job) return fmt::format("迁移 #{}", page.open_job.value_or(0));
  const migrate::Job& job = *page.loaded_job;
  return fmt::format("{} → {} · {}", profiles::display_name(job.source_profile),
                     profiles::display_name(job.target_profile), live_state(page, job.id, job.state));
}

std::string retire_scope(const migrate::Job& job) {
  const std::string bucket = job.source_profile.bucket.empty() ? std::string("源连接") : job.source_profile.bucket;
  // A job made from selected items is described by the folder they came from, any other job by its
  // prefix.
  const std::string& place = job.source_items.empty() ? job.source_prefix : job.source_base;
  if (place.empty()) return fmt::format("将删除 {} 中已校验的 {} 个对象", bucket, job.verified_objects);
  return fmt::format("将删除 {} 中 {} 下已校验的 {} 个对象", bucket, place, job.verified_objects);
}

JobCounters job_counters(const MigrationPage& page) {
  JobCounters c;
  // With no job open the comparison is false, so a run never lends its counters to the list. The
  // atomics are read one by one and may come from slightly different moments.
  if (page.active_run && page.open_job == page.active_run->job) {
    const migrate::Progress& p = page.active_run->control.progress;
    c.copied_bytes = p.copied_bytes->load(std::memory_order_relaxed);
    c.total_bytes = p.bytes->load(std::memory_order_relaxed);
    c.copied_objects = p.copied_objects->load(std::memory_order_relaxed);
    c.failed_objects = p.failed_objects->load(std::memory_order_relaxed);
  } else if (page.loaded_job) {
    c.copied_bytes = page.loaded_job->copied_bytes;
    c.total_bytes = page.loaded_job->bytes;
    c.copied_objects = page.loaded_job->copied_objects;
    c.failed_objects = page.loaded_job->failed_objects;
  }
  return c;
}

float fraction_done(const JobCounters& c) {
  if (c.total_bytes == 0) return 0.0f;
  // Capped because copied bytes may exceed the total; 150 of 100 gives 1.0.
  return std::min(1.0f, static_cast<float>(c.copied_bytes) / static_cast<float>(c.total_bytes));
}

std::uint64_t whole(double value) {
  // Written as a negated comparison so that not-a-number also ends here. The next bound is 2^64:
  // converting a double that large to the integer type would be undefined.
  if (!(value > 0)) return 0;
  if (value >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(value);
}

std::string remaining_text(double speed, const JobCounters& c) {
  if (!(speed > 1.0)) return "未知";
  // The subtraction is unsigned and would wrap if more was copied than the total, so that case
  // counts as nothing left.
  const std::uint64_t left = c.total_bytes > c.copied_bytes ? c.total_bytes - c.copied_bytes : 0;
  const std::uint64_t secs = whole(static_cast<double>(left) / speed);
  // Minutes are truncated: 89 s reads "89 秒", 90 s "1 分钟", 3599 s "59 分钟" and 5400 s "1.5 小时".
  if (secs < 90) return fmt::format("{} 秒", secs);
  if (secs < 3600) return fmt::format("{} 分钟", secs / 60);
  return fmt::format("{:.1f} 小时", static_cast<double>(secs) / 3600.0);
}

double running_cost(const JobCounters& c, const migrate::CostRates& rates) {
  // With 5,000 objects and 10 GB at $0.005 per thousand requests and $0.09 per GB this is 0.05 +
  // 0.90 = $0.95. A GB here is 10^9 bytes.
  return static_cast<double>(c.copied_objects) * 2.0 / 1000.0 * rates.requests_per_thousand +
         static_cast<double>(c.copied_bytes) / 1'000'000'000.0 * rates.egress_per_gb;
}

std::string progress_line(const MigrationPage& page) {
  const JobCounters c = job_counters(page);
  // The default rates stand in until the job's own options are loaded.
  const migrate::CostRates rates = page.loaded_job ? page.loaded_job->options.rates : migrate::default_cost_rates();
  return fmt::format("{} / {} · {} 个对象 · {}/s · 剩余 {} · 失败 {} · 费用约 ${:.4f}", format::human_size(c.copied_bytes),
                     format::human_size(c.total_bytes), c.copied_objects, format::human_size(whole(page.speed)),
                     remaining_text(page.speed, c), c.failed_objects, running_cost(c, rates));
}

std::string progress_name(const JobCounters& c) {
  return fmt::format("已复制 {} / {}", format::human_size(c.copied_bytes), format::human_size(c.total_bytes));
}

}  // namespace orvo::migration::view
