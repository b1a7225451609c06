#pragma once
// Making a migration job out of the wizard: its numbers and two prefix
// fields read and checked on the UI thread, then one detached task that
// creates the job (or saves the new options into the job this wizard made
// before), measures its preview on the core runtime and hands both back to
// the page. The page takes the result only while its `generation` is the
// one the press saw; `busy` is cleared whatever happens.
//
// The start button never makes a job: it runs the one the last preview made.

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "db/open.h"
#include "error/error.h"
#include "migration/execution.h"
#include "framework/entity.h"
#include "migrate/records.h"
#include "profiles/profile.h"

namespace orvo::workspace_model {
class Workspace;
}

namespace orvo::migration::execution {

inline constexpr std::string_view kEmptyNumber = "cannot parse float from empty string";
inline constexpr std::string_view kBadNumber = "invalid float literal";
inline constexpr std::string_view kOutOfRange = "数值超出范围";
inline constexpr std::string_view kCheckNumbers = "请检查数字字段：";
inline constexpr std::string_view kPreviewFirst = "先看预览里的体积和费用，再开始。";
// Beside the copies a run reads the next objects' metadata ahead, so the
// field says what it bounds.
inline constexpr std::string_view kConcurrencyHint = "并发是同时进行的复制数；复制之外，运行还会提前读取后续对象的信息。";

// One numeric field of the wizard: its label, the text it starts with, the
// largest value it accepts and how a value it read goes into the options.
struct NumberField {
  std::string_view label;
  std::string_view initial;
  double bound;
  void (*apply)(migrate::Options& options, double value);
};

// In the form's order, which is also the order the fields are read in.
inline constexpr NumberField kNumberFields[] = {
    {"并发 (1–64)", "6", 64,
     [](migrate::Options& o, double v) {
       o.concurrency = static_cast<std::uint64_t>(std::clamp(std::round(v), 1.0, 64.0));
     }},
    {"带宽 MiB/s，0 不限", "0", 10000,
     [](migrate::Options& o, double v) {
       if (v != 0) o.bandwidth_bps = static_cast<std::uint64_t>(v * 1'048'576.0);
     }},
    {"出站 $/GB", "0.09", 100, [](migrate::Options& o, double v) { o.rates.egress_per_gb = v; }},
    {"请求 $/千次", "0.005", 100, [](migrate::Options& o, double v) { o.rates.requests_per_thousand = v; }},
    {"自动增量（分钟，0 关闭）", "0", 10000,
     [](migrate::Options& o, double v) {
       if (v != 0) o.delta_interval_secs = static_cast<std::uint64_t>(v * 60.0);
     }},
    {"退役保留（小时）", "0", 10000,
     [](migrate::Options& o, double v) { o.retention_secs = static_cast<std::uint64_t>(v * 3600.0); }},
};

// The fields' texts, in the table's order.
using NumberTexts = std::array<std::string, std::size(kNumberFields)>;

// One numeric field's text: trimmed of White_Space, then a decimal number
// (sign, digits with at most one point, an optional exponent) or inf,
// infinity, nan in any case. A finite value in [0, bound] is taken (−0 as
// 0); otherwise the reason is one of the three texts above.
std::expected<double, std::string_view> parse_number(std::string_view text, double bound);

// The error line's words for field `field` (in the form's order) failing
// with one of the three reasons above: the field's label and why, in
// Chinese.
std::string number_problem(std::size_t field, std::string_view reason);

// What the wizard's pickers and switch chose, as the job records them.
struct PlanChoices {
  std::size_t cost_preset = 0;
  std::uint8_t conflict = 0;  // 0 skip_if_match, 1 overwrite, 2 stop
  std::uint8_t checksum = 0;  // 0 crc32c, 1 sha256
  bool allow_retire = false;
};

// The job's options from the texts (read in order; the first that fails
// stops the reading) and the choices. The error is the page's whole line,
// "请检查数字字段：" and the field's problem.
std::expected<migrate::Options, std::string> options_from_fields(const NumberTexts& texts, const PlanChoices& choices);

// The source field read: no line is the whole bucket, one line a prefix,
// several lines a selection under their base folder.
struct SourcePlan {
  std::string prefix;  // the prefix, or the selection's base folder
  std::optional<std::vector<std::string>> selection;

  bool operator==(const SourcePlan&) const = default;
};
// `source_base` is the folder a browser's selection came from; it is the
// base only when every line lies under it.
SourcePlan read_source(std::string_view text, const std::optional<std::string>& source_base);
// The target prefix exactly as typed, or the source's when nothing but
// white space was typed.
std::string target_prefix_for(std::string_view typed, const SourcePlan& source);

// Everything the task needs, captured at the press and owned by the task.
struct CreationRequest {
  std::optional<std::int64_t> created_job;
  migrate::Options options;
  profiles::Profile source;
  std::string source_prefix;
  profiles::Profile target;
  std::string target_prefix;
  std::optional<std::vector<std::string>> selection;
  std::uint64_t generation = 0;
  ui::WeakHandle<workspace_model::Workspace> workspace;
  // Where the database is awaited (none: the program's slot) and how long.
  const db::OpenSlot* slot = nullptr;
  std::chrono::milliseconds db_wait{5000};
};

// The job settled and previewed: its id and the estimate.
struct Created {
  std::int64_t job = 0;
  migrate::Preview preview;
};

// 预览, inside an update of the workspace: reads the form; on a bad number
// the error line, on a picker past the connection list nothing; otherwise
// `busy`, the error cleared and the task started. Nothing while busy.
void create_from_wizard(workspace_model::Workspace& workspace);

// The task: runs the creation on the core runtime and applies its outcome
// to the page. Detached: it ends on its own, quietly once the workspace is
// gone.
void create_job_task(CreationRequest request);

// The task's work, on the core runtime: waits for the database, creates the
// job or saves the options into the earlier one, builds the source client
// and computes the preview.
boost::asio::awaitable<Result<Created>> create_and_preview(CreationRequest request);

// Applies an outcome to the page: `busy` cleared; then, while the generation
// is still the request's, the job and preview (or the error line) and a
// reload of the job list.
void apply_outcome(workspace_model::Workspace& workspace, std::uint64_t generation, Result<Created> outcome);

// 开始迁移, inside an update of the workspace: shows the migration page;
// without a preview the hint, else the wizard closes and the draft job
// opens and runs.
void start_action(workspace_model::Workspace& workspace);

}  // namespace orvo::migration::execution
