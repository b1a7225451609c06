#pragma once
// The shell state: how the user left the main window (sidebar, theme, the
// connection list's order and grouping) and, for every saved connection, a
// stable id and when it was last opened. Read once at start, written by the
// persistence writer as "vemo-shell.json" whenever a value changes.
//
// Invariant after every load and every change of the profile list
// (sync_connections): `connections` has one entry per profile, in profile
// order, so entry i belongs to profile i. Ids are never reused while the
// file exists.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "error/error.h"
#include "profiles/profile.h"
#include "profiles/records.h"

namespace orvo::state {

using SortMode = profiles::SortMode;
using Connection = profiles::SavedConnection;

inline constexpr std::string_view kFileName = "vemo-shell.json";

struct State {
  bool collapsed = false;
  bool light_theme = false;
  SortMode sort = SortMode::Manual;
  bool grouped = false;
  std::vector<Connection> connections;
  std::uint64_t next_id = 0;  // the id most recently given out

  // Rebuilds `connections` from `profiles`: each profile takes the first
  // unclaimed entry whose namespace is its storage identity, byte for byte,
  // else a new entry with id next_id + 1 and last_used 0. Entries left
  // without a profile are dropped.
  void sync_connections(const profiles::ProfileList& profiles);

  bool operator==(const State&) const = default;
};

// The file's bytes: six members in order, two-space indentation, no final
// line break.
std::string to_json(const State& state);

// Reads the file's text: an object (unknown members skipped, missing ones
// default) or an array of the six values in order (missing trailing ones
// default). Errors carry the line and column.
Result<State> from_json(std::string_view text);

}  // namespace orvo::state
