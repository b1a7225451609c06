/*
 * Logs the totals of one listing at trace level; besides the switch tested here, the installed log
 * level must let the record through.
 */
#include "listing/trace.h"

#include "log/log.h"

namespace orvo::listing {

void trace_listing(std::string_view path, std::chrono::steady_clock::time_point started, std::uint64_t entries,
                   std::uint64_t max_shards, std::uint64_t splits) {
  if (!log::list_trace_on()) return;
  const auto now = std::chrono::steady_clock::now();
  // A start later than now counts as 0 ms.
  const long long ms =
      now < started ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(now - started).count();
  log::trace("orvo::listing", "listed {}: {} entries in {} ms, {} shards, {} splits", path, entries, ms, max_shards,
             splits);
}

}  // namespace orvo::listing
