#pragma once
// Source retirement: the last, optional step of a migration. Once a job's
// copies passed verification and its retention period ran out, the source
// objects that verification checked are deleted from the source bucket and
// from the source's index, and the job ends "retired".
//
// Only "verified" rows are deleted, each only as verification saw it: the
// source is stated again first and deleted with If-Match on that ETag. An
// object changed since (another size, ETag or time) is kept and its row put
// back to "pending" as a re-listing would; the job then ends "paused", as
// those rows need a run and a new verification before another retirement.
//
// Nor is a source deleted unless a good copy stays: the job's two sides
// are compared again as one place (however their endpoints are written, for
// jobs stored before that rule too, and then by what they hold), a source carrying the job's own mark
// is the job's copy and is kept, and before each deletion the target is
// stated and must hold the size and ETag (or checksum) verification saw. A
// row kept for its target goes back to "pending" with the reason as its
// error, and the job ends "paused".
//
// Up to the job's concurrency (1 to 64) rows are handled at a time: every
// file key before any folder key, and no deletion started after the first
// failure. Rows are read page by page (files while paging, folder markers in
// a second pass), so memory stays flat for jobs of any size; the folder
// markers deleted are held until the end, where the index loses each only
// when nothing is indexed below it any more.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "db/database.h"
#include "error/error.h"
#include "profiles/profile.h"
#include "storage/client.h"

namespace orvo::migrate {

inline constexpr std::string_view kRetireOff = "退役默认关闭";
inline constexpr std::string_view kNeedsVerification = "需要先通过校验";
inline constexpr std::string_view kConfirmationDiffers = "确认文字不匹配";
inline constexpr std::string_view kNoVerificationTime = "没有校验时间";
inline constexpr std::string_view kStillRetained = "仍在保留期内";
inline constexpr std::string_view kEmptyBucketWord = "删除源";
// The errors of rows kept for their target's sake.
inline constexpr std::string_view kTargetGone = "目标缺失，源已保留";
inline constexpr std::string_view kTargetChanged = "目标在校验后有改动，源已保留";
inline constexpr std::string_view kTargetUnchecked = "无法确认目标，源已保留";

// What a retirement did: objects gone from the source (deleted, or found
// already gone), objects kept because they changed after verification, and
// objects kept because their target is gone, changed, cannot be stated, or
// is the source itself.
struct RetireCounts {
  std::uint64_t deleted = 0;
  std::uint64_t kept = 0;
  std::uint64_t target_kept = 0;

  bool operator==(const RetireCounts&) const = default;
};

// The word the user types: the profile's bucket with Unicode White_Space
// trimmed at both ends, or "删除源" when that is empty.
std::string retire_confirmation_word(const profiles::Profile& source);

// The verification time, or "没有校验时间".
Result<std::int64_t> require_verified_at(std::optional<std::int64_t> verified_at);

// The five checks, in order, before anything changes: allow_retire
// ("退役默认关闭"), state "verified" ("需要先通过校验"), the trimmed
// confirmation byte-equal to the word ("确认文字不匹配"), a verification time
// ("没有校验时间"), and now at least verified_at + retention, saturating
// ("仍在保留期内"); then the two sides are not one place ("源和目标是同一位置"),
// by their names and then by a probe written through the target and looked
// for through the source (place_probe.h); a probe that cannot be written,
// looked for or deleted refuses the retirement with its reason.
// Then the job is "retiring" until it ends "retired" (nothing kept) or
// "paused" (something kept). A failed deletion ends the call with "deleting
// {key}" over the storage error, after what was deleted before it has left
// the index; the job stays "retiring". The target is stated through
// `target`, or a client built from the job's target profile.
boost::asio::awaitable<Result<RetireCounts>> retire_source(db::Database db, std::int64_t job_id,
                                                           std::string confirmation, storage::StorageClient source,
                                                           std::optional<storage::StorageClient> target = std::nullopt);

}  // namespace orvo::migrate
