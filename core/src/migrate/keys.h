#pragma once
// The key rules every migration step shares: how typed prefixes and
// selected items are normalised, which roots a job lists, which source keys
// belong to it and what target key each gets, which keys cannot be migrated,
// how a text becomes a CSV field, and where a job would read its own copies.
// All pure: no storage, no database, no failure.
//
// Keys are UTF-8, compared byte-wise; a key ending in "/" names a folder.
// Keys from listings and rows are never trimmed; only what a user typed is.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "entry/entry.h"
#include "migrate/records.h"
#include "profiles/profile.h"

namespace orvo::migrate {

// A folder prefix without leading "/" and with one trailing "/"; white space
// at both ends is dropped and the bucket root is the empty text. Inner runs
// of "/" stay: "a//" is a folder of its own.
std::string normalize_prefix(std::string_view prefix);

// A selected item as typed: trimmed, leading "/" dropped; a folder item
// (ending in "/") normalised as a prefix, an object item kept as it is. May
// be empty.
std::string item_key(std::string_view item);

// The folder holding every item (their item keys, empty ones dropped): a
// normalised prefix, never a partial folder name; empty when they share none.
std::string common_base_folder(const std::vector<std::string>& items);

// The job's selected items, or its source prefix alone, as stored.
std::vector<std::string> source_roots(const Job& job);

// The listing path of a root: its normalised prefix, "/" for the bucket root.
std::string listing_root(std::string_view root);

// The target key of `key` under a prefix job: the part after the source
// prefix, under the target prefix. None outside the prefix and for the
// prefix itself. A leading "/" of the key is ignored.
std::optional<std::string> target_key(std::string_view source_prefix, std::string_view target_prefix,
                                      std::string_view key);

// The same for a job of selected items: the key must be selected (equal to
// an object item, or under a folder item), and the part after the base
// folder goes under the target prefix.
std::optional<std::string> selected_target_key(std::string_view source_base, const std::vector<std::string>& items,
                                               std::string_view target_prefix, std::string_view key);

// Whichever of the two rules the job uses; the key itself when it maps to
// nothing (verification and the export still need a target to name).
std::string job_target_key(const Job& job, std::string_view key);

// The key under which a listed entry is recorded in the job: its path
// without leading "/", a folder's with "/" appended. None for what does not
// lie strictly below the root.
std::optional<std::string> entry_object_key(std::string_view root, const Entry& entry);

// Why a key cannot be migrated, checked in this order: "空键",
// "长度超过 1024 字节", "含控制字符", "含反斜杠", "含 .."; none for a
// key that can.
std::optional<std::string_view> key_reject_reason(std::string_view key);

// The text as one RFC 4180 field: enclosed in double quotes, with each
// inner quote doubled, when it holds a comma, a double quote, a line feed or
// a carriage return; otherwise unchanged.
std::string csv_field(std::string_view text);

// --- Where an endpoint reaches -----------------------------------------------
// Endpoints are compared by what they reach, not how they are written: the
// scheme ("https" when none is written) and host in lower case, the port
// given or the scheme's own, the path without trailing "/". An empty
// endpoint is AWS_ENDPOINT_URL for a profile without keys (as the storage
// client builds it), else Amazon S3. Amazon S3's hosts (global, regional,
// dual-stack, dash forms) are one place, bucket names being global there,
// and a host written with the bucket in front (virtual-host form) is the
// host without it.
struct EndpointPlace {
  std::string scheme;
  std::string host;  // IPv6 without brackets
  std::uint32_t port = 0;
  std::string path;

  bool operator==(const EndpointPlace&) const = default;
};
EndpointPlace endpoint_place(const profiles::Profile& profile);

// The same place: equal as above, or on one scheme, port and path with host
// names that resolve to a common address (127.0.0.1 and localhost). The
// resolver is asked only when the hosts differ and keeps its answers.
bool same_endpoint(const profiles::Profile& a, const profiles::Profile& b);

// --- Where a job would read its own copies ---------------------------------
// Two sides are on the same bucket when their trimmed buckets are equal and
// their endpoints are the same place. A location is the full key in the bucket: the side's
// root (trimmed, without leading or trailing "/") joined by "/" to a prefix
// or item (relative to that root).

bool same_bucket(const profiles::Profile& a, const profiles::Profile& b);
std::string full_location(const profiles::Profile& side, std::string_view relative);

// The reason a copy gives for a target key inside what the job still reads.
inline constexpr std::string_view kTargetInSource = "目标在源范围内";

// When the target location lies inside the folder root `root` (a root of
// `source_roots`), the source-relative prefix under which listing and
// counting that root pass keys over: the job's own copies. None otherwise.
std::optional<std::string> own_copies_prefix(const Job& job, std::string_view root);

// True when the copy must refuse `target_key` (relative to the target's
// root): it lies inside a root of the job that itself lies inside the target
// location, so the copy would overwrite what the job still has to read.
bool target_inside_source(const Job& job, std::string_view target_key);

// Two locations that are one full key on one bucket, although the storage
// identities may differ (one bucket under two roots): creation refuses them
// as the same place.
bool same_location(const profiles::Profile& source, std::string_view source_prefix, const profiles::Profile& target,
                   std::string_view target_prefix);

// --- What a job writes carries its mark --------------------------------------
// Every object a job copies to a target that takes user metadata carries
// kJobMarkKey = job_mark(job) and kJobMarkSourceKey = the source ETag it was
// copied from. A retirement keeps a "source" that carries its own job's
// mark (it is that job's copy: two spellings of one bucket), and a run takes
// a target carrying it for its own copy, recorded or not.
inline constexpr std::string_view kJobMarkKey = "orvo-migration-job";
inline constexpr std::string_view kJobMarkSourceKey = "orvo-migration-source";
// "{id}@{created_at}": the id alone repeats across databases.
std::string job_mark(const Job& job);
// True when `user_metadata` (names in lower case) carries the job's mark.
bool carries_mark(const std::map<std::string, std::string>& user_metadata, const Job& job);

// A selected folder item that is itself the target location (items
// "photos/2024/" and "photos/2023/", target "photos/2024/"): the job would
// pass over everything below it as its own copies and copy none of it.
bool target_is_selected_folder(const profiles::Profile& source, const std::vector<std::string>& items,
                               const profiles::Profile& target, std::string_view target_prefix);

}  // namespace orvo::migrate

namespace orvo::migrate::s3 {

// The text by which two endpoints are compared: trimmed, trailing "/"
// removed, ASCII letters lower-cased; "aws:" and the trimmed region when
// empty. The scheme stays part of it.
std::string endpoint_key(const profiles::Profile& profile);

}  // namespace orvo::migrate::s3
