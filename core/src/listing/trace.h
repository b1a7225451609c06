#pragma once
// The finished-listing trace line, printed when ORVO_LIST_TRACE is "1".

#include <chrono>
#include <cstdint>
#include <string_view>

namespace orvo::listing {

void trace_listing(std::string_view path, std::chrono::steady_clock::time_point started, std::uint64_t entries,
                   std::uint64_t max_shards, std::uint64_t splits);

}  // namespace orvo::listing
