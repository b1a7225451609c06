#pragma once
// The in-bucket trash: "<prefix>.tavik-trash/<stamp>/<path>" inside the
// handle's own prefix, one folder per stamp. Stamps are Unix milliseconds,
// strictly increasing within a process, so two keeps never collide. Items
// come back out with restore_from_trash.

#include <cstdint>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "error/error.h"
#include "objects/namespace.h"

namespace orvo::objects {

// The reserved trash folder name, matched as a whole "/"-separated segment.
inline constexpr std::string_view kTrashSegment = ".tavik-trash";

// Whether one "/"-separated segment of `key` is ".tavik-trash".
bool has_trash_segment(std::string_view key);

// "<prefix>.tavik-trash/": the trash folder below a prefix ("" or ending in "/").
std::string trash_folder(std::string_view prefix);

// The next stamp: max(now in ms, last + 1). Fails when the clock is before 1970.
Result<std::uint64_t> next_trash_stamp();
// The same step for a given clock reading; exposed for tests.
std::uint64_t advance_trash_stamp(std::uint64_t now_ms);

// Error "outside prefix" when `key` is not under `prefix`.
Result<std::string> trash_key(std::string_view prefix, std::string_view key, std::uint64_t stamp);

// Copies the object (server-side where possible), or creates the folder
// marker for a key ending in "/", at a fresh trash key below the handle's
// prefix; returns that key. The index is not told: trash stays out of it.
boost::asio::awaitable<Result<std::string>> keep_in_trash(const Namespace& ns, std::string key);

// The path relative to the prefix from a trash key
// "<prefix>.tavik-trash/<stamp>/<path>": the segments after the stamp,
// empty ones dropped. Errors: NotInTrash.
Result<std::string> parse_trash_key(std::string_view key);

// "docs/a.txt" -> "docs/a (restored).txt", "docs/old/" -> "docs/old (restored)/".
std::string restored_name(std::string_view path);

// The path relative to the handle's prefix of an item at the top of its
// trash: the key lies in "<prefix>.tavik-trash/<stamp>/" with a clean path
// after the stamp (no empty, "." or ".." segment, no control character).
// Errors: NotInTrash.
Result<std::string> trash_item_path(const Namespace& ns, std::string_view key);

// Puts the item at trash key `key` back at its original key, or, with
// `as_copy` and the original taken, beside it under restored_name. A
// folder item restores its marker only. Never replaces an object: where
// the storage enforces create-only writes an object is written back as one,
// so a writer that reaches the target meanwhile keeps its object and the
// restore fails with Occupied. Returns the key restored to.
// Errors: NotInTrash (also when the item is gone), Occupied, storage errors.
boost::asio::awaitable<Result<std::string>> restore_from_trash(const Namespace& ns, std::string key, bool as_copy);

}  // namespace orvo::objects
