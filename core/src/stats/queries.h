#pragma once
// The statements behind every number of the dashboard. They only read, run
// on the database reader's connection and keep their texts fixed (values are
// bound), so each is prepared once per connection. A failure returns the
// statement's error as it is and nothing read so far; the report adds its
// context.

#include <cstdint>
#include <string>
#include <vector>

#include "db/connection.h"
#include "stats/records.h"

namespace orvo::stats {

// Label of the files without an extension.
inline constexpr const char* kNoExtension = "无扩展名";
// The slot of whatever does not make the top of a list.
inline constexpr const char* kOther = "其他";

enum class FileList { Largest, Recent };
enum class TypeOrder { Bytes, Count };

// The index state of each key's namespace, in the order of the keys; a key
// without a namespace gets a stamp with only its key.
Result<std::vector<ConnectionStamp>> request_stamps(db::Connection& c, const std::vector<std::string>& keys);
// Lines and totals of the stamps, in their order; statements run only for
// the stamps that have been indexed.
Result<ConnectionsSummary> summarize(db::Connection& c, const std::vector<ConnectionStamp>& stamps);
// Every file type of a namespace, in the order the statement gives them.
Result<std::vector<TypeRow>> file_types(db::Connection& c, std::int64_t ns);
Result<std::vector<FolderRow>> largest_folders(db::Connection& c, std::int64_t ns);
// At most ten files, largest or most recently modified first.
Result<std::vector<FileRow>> file_list(db::Connection& c, std::int64_t ns, FileList which);
// The eight size buckets, smallest first.
Result<std::vector<SizeBucket>> size_buckets(db::Connection& c, std::int64_t ns);
// Files added per month (local time) and type, over the last twelve months
// that have data.
Result<MonthlyByType> monthly_by_type(db::Connection& c, std::int64_t ns);

// At most eight types by the chosen number, then "其他" for the rest.
std::vector<TypeRow> top_types(const std::vector<TypeRow>& rows, TypeOrder by);

}  // namespace orvo::stats
