#pragma once
// Whether a job's two sides are one place, decided by what they hold: a
// small object of a random name written through one side is looked for
// through the other at the key the job maps it to, then deleted. No rule
// over endpoint names can be complete (a server answers to many names,
// proxies and aliases), so this decides where the names did not.
//
// Three requests, one each: the write, the look from the other side, the
// deletion (sent on every path once the write went in). Both the preview
// and the retirement write through the target, which the job writes to
// anyway: a read-only source stays previewable, and the source, the side
// whose objects matter, is never written. The key mapping is the same both
// ways, so a probe written through the source would see nothing more.

#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "migrate/records.h"
#include "storage/client.h"

namespace orvo::migrate {

// The name every probe begins with; random hex follows.
inline constexpr std::string_view kPlaceProbePrefix = ".orvo-place-";
inline constexpr std::string_view kProbeUnwritten = "无法写入探测对象，不能确认源和目标不是同一位置";
inline constexpr std::string_view kProbeUnlooked = "无法查看探测对象，不能确认源和目标不是同一位置";
inline constexpr std::string_view kProbeLeft = "探测对象未能删除，请手动删除";

// The probe's key below the source location (prefix, or base of a
// selection) and the key the job maps it to below the target prefix.
struct ProbeKeys {
  std::string source;
  std::string target;
};
ProbeKeys probe_keys(const Job& job, std::string_view name);
// kPlaceProbePrefix and 32 random hex digits.
std::string probe_name();

enum class ProbeWay { through_source, through_target };

struct PlaceVerdict {
  enum class Kind {
    apart,      // the other side did not see the probe
    one_place,  // it did
    unknown,    // the probe could not be written or looked for
  } kind = Kind::unknown;
  // Why unknown (a Chinese reason over the storage error), or the failed
  // deletion of a probe that was written; none otherwise.
  std::optional<CoreError> why;
  // The probe's deletion failed: it is left at this key of the writing side.
  std::optional<std::string> left_at;
};

boost::asio::awaitable<PlaceVerdict> probe_place(Job job, storage::StorageClient source, storage::StorageClient target,
                                                 ProbeWay way);

// A client of the job's target profile for the preview's probe: one
// attempt per request, so a target that cannot be reached does not hold
// the preview up.
Result<storage::StorageClient> probe_target_client(const Job& job);

}  // namespace orvo::migrate
