#pragma once
// The records every migration step passes around, and the compact JSON texts
// in which a migrations row stores them: the cost rates with their presets,
// a job's Options, the Preview estimate, the loaded Job and the job list's
// JobSummary.
//
// Texts are written with their fields in declaration order and no white
// space; they are read strictly: fields in any order, unknown fields
// skipped, a repeated field an error, unsigned fields only non-negative
// integers that fit 64 bits, null only where a field is optional.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "error/error.h"
#include "migrate/checksum.h"
#include "profiles/profile.h"

namespace orvo::migrate {

// The texts of migrations.state, each written by one step; the store checks
// no transition and a load keeps any text as it is.
namespace job_state {
inline constexpr std::string_view kDraft = "draft";
inline constexpr std::string_view kPreviewed = "previewed";
inline constexpr std::string_view kRunning = "running";
inline constexpr std::string_view kPaused = "paused";
inline constexpr std::string_view kBlocked = "blocked";
inline constexpr std::string_view kCancelled = "cancelled";
inline constexpr std::string_view kCopied = "copied";
inline constexpr std::string_view kAttention = "attention";
inline constexpr std::string_view kVerifying = "verifying";
inline constexpr std::string_view kVerifyFailed = "verify_failed";
inline constexpr std::string_view kVerified = "verified";
inline constexpr std::string_view kRetiring = "retiring";
inline constexpr std::string_view kRetired = "retired";
}  // namespace job_state

// The texts of migration_objects.state.
namespace object_state {
inline constexpr std::string_view kPending = "pending";
inline constexpr std::string_view kCopied = "copied";
inline constexpr std::string_view kFailed = "failed";
inline constexpr std::string_view kSkipped = "skipped";
inline constexpr std::string_view kVerified = "verified";
}  // namespace object_state

struct CostRates {
  std::string name;          // the label of the wizard's price picker
  double egress_per_gb = 0;  // US dollars per 10^9 bytes read out of the source
  double requests_per_thousand = 0;

  bool operator==(const CostRates&) const = default;
};

// "AWS", "Cloudflare R2", "阿里云 OSS" and the custom entry "自定义", in
// the picker's order.
std::vector<CostRates> cost_presets();
// The first preset: "AWS", 0.09, 0.005.
CostRates default_cost_rates();

// What a copy does when the target key already exists.
enum class ConflictPolicy : std::uint8_t { skip_if_match = 0, overwrite = 1, stop = 2 };

// The stored texts: "skip_if_match", "overwrite", "stop"; "crc32c", "sha256".
std::string_view conflict_text(ConflictPolicy policy);
std::string_view checksum_text(ChecksumKind kind);

// A job's settings. The member defaults are the wizard's starting values.
struct Options {
  std::uint64_t concurrency = 6;               // copy tasks in flight, 1 to 64
  std::optional<std::uint64_t> bandwidth_bps;  // none: no limit
  ConflictPolicy conflict = ConflictPolicy::skip_if_match;
  ChecksumKind checksum = ChecksumKind::crc32c;
  bool copy_tags = false;                            // kept with the job; no step acts on it
  std::optional<std::string> storage_class;          // kept with the job; no step acts on it
  std::optional<std::uint64_t> delta_interval_secs;  // none: no repeated passes
  bool allow_retire = false;
  std::uint64_t retention_secs = 0;  // after verified_at, before retirement
  CostRates rates = default_cost_rates();

  std::string to_json() const;
  bool operator==(const Options&) const = default;
};

// The estimate made before a run.
struct Preview {
  std::uint64_t objects = 0;
  std::uint64_t bytes = 0;
  std::optional<double> bytes_per_sec;  // none: nothing was measured
  std::optional<double> seconds;        // only with bytes_per_sec above 1
  double egress_usd = 0;
  double request_usd = 0;
  std::uint64_t conflicts = 0;
  std::vector<std::string> conflict_sample;  // at most 20 target keys
  std::uint64_t rejected = 0;
  std::vector<std::pair<std::string, std::string>> rejected_sample;  // (target key, reason), at most 20
  CostRates rates;
  // Seconds of one request's round trip as measured; none: not measured.
  std::optional<double> request_seconds;
  // What the counts come from: "index" or "live" (a listing of the source
  // made for the preview); none in a preview stored before it was said.
  std::optional<std::string> counted_from;

  // The last two are written only when present. A cost that is not finite is written null, so the text does not read
  // back: a stored preview with such a cost loads as none.
  std::string to_json() const;
  bool operator==(const Preview&) const = default;
};

// One job as loaded from its migrations row.
struct Job {
  std::int64_t id = 0;
  std::string source_namespace;  // storage identity of each side
  std::string source_prefix;
  std::string source_base;                // normalised; empty without items
  std::vector<std::string> source_items;  // empty: the whole source prefix
  std::string target_namespace;
  std::string target_prefix;
  profiles::Profile source_profile;  // keys filled from the job's credential entries
  profiles::Profile target_profile;
  Options options;
  std::string state;  // as stored, not checked against the known states
  bool listed = false;
  std::uint64_t objects = 0, bytes = 0, copied_objects = 0, copied_bytes = 0, failed_objects = 0, skipped_objects = 0,
                verified_objects = 0;
  std::int64_t created_at = 0, updated_at = 0;
  std::optional<std::int64_t> started_at, finished_at, verified_at;
  std::optional<Preview> preview;

  bool operator==(const Job&) const = default;
};

// One row of the job list.
struct JobSummary {
  std::int64_t id = 0;
  std::string state;
  std::string source_label;  // the profile's display name; empty when its text does not read
  std::string target_label;
  std::string source_prefix;
  std::string target_prefix;
  std::uint64_t objects = 0, copied_objects = 0, bytes = 0, copied_bytes = 0, failed_objects = 0;
  std::int64_t updated_at = 0;
  std::int64_t created_at = 0;

  bool operator==(const JobSummary&) const = default;
};

// Readers of the stored texts; errors are the strict reader's, with the
// line and column.
Result<CostRates> cost_rates_from_json(std::string_view text);
Result<Options> options_from_json(std::string_view text);
Result<Preview> preview_from_json(std::string_view text);
// A JSON array of strings.
Result<std::vector<std::string>> items_from_json(std::string_view text);
// The empty text for no items, else a compact JSON array of strings.
std::string items_to_json(const std::vector<std::string>& items);

// The profile as a job stores it: both key fields written as "" (the keys
// live in the job's credential entries), the endpoint without user
// information.
std::string profile_to_json(const profiles::Profile& profile);

}  // namespace orvo::migrate
