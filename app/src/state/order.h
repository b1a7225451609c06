#pragma once
// Which saved connections the sidebar lists and in which order. The
// sidebar, the keyboard's previous/next and the numbered selection all use
// visible_connections, so what the keyboard walks through is what the user
// sees.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "profiles/profile.h"
#include "state/state.h"

namespace orvo::state {

// Storage identity to the connection's indexed total bytes.
using UsageMap = std::unordered_map<std::string, std::int64_t>;

// Full Unicode lower-case mapping (root locale) of UTF-8 text.
std::string full_lower(std::string_view text);

// The filter as matched: White_Space trimmed from both ends, then lower-cased.
std::string prepare_filter(std::string_view filter);

// Positions, in profile order, of the profiles whose display name, bucket,
// endpoint or provider label, lower-cased, contains `prepared` (already
// trimmed and lower-cased). An empty filter matches every profile.
std::vector<std::size_t> connection_rows(const profiles::ProfileList& profiles, std::string_view prepared);

// What the order compares, computed once per call rather than per comparison.
struct OrderKeys {
  SortMode sort = SortMode::Manual;
  bool grouped = false;
  std::vector<std::string_view> labels;      // when grouped
  std::vector<std::string> names;            // lower-cased display names, for Name
  std::vector<std::uint64_t> last_used;      // for Recent
  std::vector<std::int64_t> usage;           // for Usage; 0 when not indexed

  // Keys are made for the profiles in `rows` only (the vectors are indexed
  // by profile). `names`, when given, are every profile's lower-cased
  // display name, already made; they are moved in.
  static OrderKeys build(const State& state, const profiles::ProfileList& profiles, const UsageMap& usage,
                         const std::vector<std::size_t>& rows, std::vector<std::string>* names = nullptr);
};

// True when profile i sorts strictly before profile j: provider label first
// when grouped (byte order), then the sort mode, then the saved order.
bool compare_connections(const OrderKeys& keys, std::size_t i, std::size_t j);

// The profile indices to list, in display order.
std::vector<std::size_t> visible_connections(const State& state, const profiles::ProfileList& profiles,
                                             std::string_view filter, const UsageMap& usage);

}  // namespace orvo::state
