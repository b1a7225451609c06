#pragma once
// The only way a migration job comes into being: a checked plan written as
// a "draft" row, with both sides' keys moved into the job's credential
// entries. Every check runs before anything is written, so a refused plan
// leaves no trace; a plan whose keys cannot be stored leaves none either.
// Also the one change of a created job: replacing its options.

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "db/database.h"
#include "migrate/records.h"
#include "profiles/profile.h"

namespace orvo::migrate {

inline constexpr std::string_view kBadPrice = "费用单价需要是非负数字";
inline constexpr std::string_view kSameLocation = "源和目标是同一位置";
inline constexpr std::string_view kNoObjects = "没有要迁移的对象";
inline constexpr std::string_view kItemOutsideBase = "选项不在源文件夹内";
inline constexpr std::string_view kTargetIsSelectedFolder = "目标前缀不能是所选的文件夹本身";

// A job of everything under `source_prefix` (already normalised), or of the
// selected items when `source_items` (their JSON array) is not empty, with
// `source_base` the folder they are relative to. Refusals, in this order: a
// price that is negative or not finite; the same location (byte-equal
// identities and prefixes, or one full key on one bucket, however its
// endpoint is written and whichever roots; keys.h same_location); a target
// that is one of the selected folders ("目标前缀不能是所选的文件夹本身").
// Then "storing the job's keys" over the credential store's error, after
// which the row is gone again. Returns the new id.
boost::asio::awaitable<Result<std::int64_t>> create_job(db::Database db, profiles::Profile source,
                                                        profiles::Profile target, std::string source_prefix,
                                                        std::string source_base, std::string source_items,
                                                        std::string target_prefix, Options options);

// A job of the typed items below `source_prefix`: "没有要迁移的对象" when
// none is left after normalising, "选项不在源文件夹内" for an item outside
// the folder; then create_job with the normalised folder as prefix and base.
boost::asio::awaitable<Result<std::int64_t>> create_job_from_selection(db::Database db, profiles::Profile source,
                                                                       profiles::Profile target,
                                                                       std::string source_prefix,
                                                                       std::vector<std::string> items,
                                                                       std::string target_prefix, Options options);

// The wizard's source field: several lines are a selection under their
// common base folder, one line a prefix (trimmed and normalised).
boost::asio::awaitable<Result<std::int64_t>> create_prefix_job(db::Database db, profiles::Profile source,
                                                               std::string source_prefix, profiles::Profile target,
                                                               std::string target_prefix, Options options);

// Replaces a job's options (and its updated_at), nothing else; refuses a
// price as create_job does.
boost::asio::awaitable<Result<void>> save_options(db::Database db, std::int64_t id, Options options);

}  // namespace orvo::migrate
