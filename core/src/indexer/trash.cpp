/*
 * Judges from the key alone whether a trash entry has expired, and strips trash entries from
 * listed pages. The stamp is the component after the first trash segment, and a key whose stamp
 * does not parse counts as not expired. filter_page gathers its candidates before it erases,
 * because the erase removes the entries they come from. The set of denied namespaces is shared by
 * the process and reached through a Guarded.
 */
#include "indexer/trash.h"

#include <algorithm>
#include <unordered_set>

#include "objects/trash.h"
#include "platform/clock.h"
#include "runtime/guarded.h"

namespace orvo::indexer {

namespace {

runtime::Guarded<std::unordered_set<std::int64_t>>& denied() {
  static auto* set = new runtime::Guarded<std::unordered_set<std::int64_t>>();
  return *set;
}

// The stamp as a number when it is one; nullopt for anything else. Stamps
// of 20 digits or more exceed every cutoff, so they read as "never".
std::optional<std::uint64_t> stamp_value(std::string_view c, bool& huge) {
  huge = false;
  if (c.empty() || c == "+" || c == "-") return std::nullopt;
  // One plus sign is accepted, so "+5" reads as 5, while "++5" fails the digit check.
  if (c.front() == '+') c.remove_prefix(1);
  if (c.empty()) return std::nullopt;
  if (!std::all_of(c.begin(), c.end(), [](char ch) { return ch >= '0' && ch <= '9'; })) return std::nullopt;
  while (c.size() > 1 && c.front() == '0') c.remove_prefix(1);
  // Leading zeros are gone by now, so the length reflects the size. The largest 19-digit number,
  // 9999999999999999999, still fits in 64 unsigned bits, so the loop below cannot overflow.
  if (c.size() > 19) {
    huge = true;
    return std::nullopt;
  }
  std::uint64_t v = 0;
  for (char ch : c) v = v * 10 + static_cast<std::uint64_t>(ch - '0');
  return v;
}

}  // namespace

bool trash_entry_expired(std::string_view key, std::chrono::seconds retention, std::int64_t now_ms) {
  if (now_ms < 0) return false;
  std::size_t start = 0;
  for (;;) {
    const auto slash = key.find('/', start);
    const std::string_view comp =
        key.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (comp == objects::kTrashSegment) {
      if (slash == std::string_view::npos) return false;
      const auto end = key.find('/', slash + 1);
      const std::string_view stamp =
          key.substr(slash + 1, end == std::string_view::npos ? std::string_view::npos : end - slash - 1);
      bool huge = false;
      const auto t = stamp_value(stamp, huge);
      if (!t) return false;
      const auto keep_ms = static_cast<std::uint64_t>(std::max<std::int64_t>(retention.count(), 0)) * 1000;
      const auto now = static_cast<std::uint64_t>(now_ms);
      // Clamped so the unsigned subtraction cannot wrap: with now at 5000 and 10 seconds of
      // retention the cutoff is 0 and nothing expires. A stamp equal to the cutoff is kept.
      const std::uint64_t cutoff = keep_ms > now ? 0 : now - keep_ms;
      return *t < cutoff;
    }
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

bool trash_entry_expired(std::string_view key, std::chrono::seconds retention) {
  return trash_entry_expired(key, retention, platform::unix_millis());
}

bool in_trash_folder(std::string_view path) { return objects::has_trash_segment(path); }

bool trash_upkeep_denied(std::int64_t namespace_id) {
  return denied().with([&](const auto& set) { return set.contains(namespace_id); });
}

void deny_trash_upkeep(std::int64_t namespace_id) {
  denied().with([&](auto& set) { set.insert(namespace_id); });
}

bool TrashPass::expired_mount_trash(std::string_view path, std::int64_t now_ms) const {
  // The segment and its closing slash. Folders must end in both: "a/.tavik-trash/" has 15
  // characters, so the key is read from 15 - 13 = 2.
  constexpr std::size_t kSegment = objects::kTrashSegment.size() + 1;
  for (const auto& folder : folders_) {
    if (path.size() > folder.size() && path.starts_with(folder)) {
      // From the mount's own trash component on, so a ".tavik-trash" in the
      // mount's prefix could never stand in for it.
      return trash_entry_expired(path.substr(folder.size() - kSegment), kTrashRetention, now_ms);
    }
  }
  return false;
}

void TrashPass::filter_page(std::vector<Entry>& entries, std::int64_t now_ms) {
  if (collect_) {
    for (const auto& e : entries) {
      if (candidates_.size() >= kMaxTrashCandidates) break;
      if (e.is_dir) continue;
      if (expired_mount_trash(e.path, now_ms)) candidates_.push_back(e.path);
    }
  }
  std::erase_if(entries, [](const Entry& e) { return in_trash_folder(e.path); });
}

}  // namespace orvo::indexer
