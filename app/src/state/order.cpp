/*
 * Turns the saved profiles, the filter text and the state's sort settings into the list of profile
 * indices to show. visible_connections prepares the filter, filter_rows picks the matching
 * indices, OrderKeys::build collects what the chosen sort compares, and compare_connections orders
 * the indices. The filter and the texts it is matched against go through the same lower-casing, so
 * matching ignores case, and so does sorting by name. That lower-casing keeps its case map and its
 * cache of results per thread, so it needs no lock.
 */
#include "state/order.h"

#include <unicode/ucasemap.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <unordered_map>

#include "profiles/providers.h"
#include "text/text.h"

namespace orvo::state {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    // The bytes are read as unsigned char: where char is signed, a byte such as 0xE4 would be
    // negative and never reach 0x80.
    if (c >= 0x80) return false;
  }
  return true;
}

// If the case map cannot be opened or the conversion fails, `out` gets the text unchanged, so the
// caller still has something to compare.
void icu_lower(std::string& out, std::string_view text) {
  struct Closer {
    void operator()(UCaseMap* m) const { ucasemap_close(m); }
  };
  thread_local std::unique_ptr<UCaseMap, Closer> map = [] {
    UErrorCode status = U_ZERO_ERROR;
    return std::unique_ptr<UCaseMap, Closer>(ucasemap_open("", 0, &status));
  }();
  if (map) {
    const auto n = static_cast<int32_t>(text.size());
    // Lower-casing can lengthen UTF-8, hence the slack. If 16 bytes are not enough, ICU reports
    // the length it needs and the second pass runs with exactly that size; having no room for a
    // terminator is then only a warning, which U_FAILURE lets through.
    out.resize(text.size() + 16);
    for (int attempt = 0; attempt < 2; ++attempt) {
      UErrorCode status = U_ZERO_ERROR;
      const int32_t len = ucasemap_utf8ToLower(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                               n, &status);
      if (status == U_BUFFER_OVERFLOW_ERROR) {
        out.resize(static_cast<std::size_t>(len));
        continue;
      }
      if (U_FAILURE(status)) break;
      out.resize(static_cast<std::size_t>(len));
      return;
    }
  }
  out.assign(text);
}

// Together with std::equal_to<> in the map, is_transparent lets find take a string_view without
// building a std::string for each lookup.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// Lower-cases into `out`, reusing its storage: the filter runs on every
// keystroke over every connection. The lower-cased forms of non-ASCII texts
// are kept, since the same names come back on every call.
void lower_into(std::string& out, std::string_view text) {
  out.clear();
  if (is_ascii(text)) {
    out.resize(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
      const char c = text[k];
      out[k] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
    return;
  }
  thread_local std::unordered_map<std::string, std::string, TextHash, std::equal_to<>> known;
  if (auto it = known.find(text); it != known.end()) {
    out.assign(it->second);
    return;
  }
  icu_lower(out, text);
  // Emptying the whole cache at 4096 entries bounds its size without tracking use; a dropped text
  // is simply converted again.
  if (known.size() >= 4096) known.clear();
  known.emplace(std::string(text), out);
}

// The result is a view into `p`, so it must not outlive the profile. filter_rows also relies on
// this: it compares data pointers to see whether the bucket stood in for a blank name.
std::string_view display_name_view(const profiles::Profile& p) {
  if (!text::is_blank(p.name)) return p.name;
  return p.bucket;
}

bool contains_lowered(std::string& buf, std::string_view text, std::string_view needle) {
  lower_into(buf, text);
  return buf.find(needle) != std::string::npos;
}

}  // namespace

std::string full_lower(std::string_view text) {
  std::string out;
  lower_into(out, text);
  return out;
}

std::string prepare_filter(std::string_view filter) { return full_lower(text::trim_white_space(filter)); }

namespace {

// The filter, and on the way each profile's lower-cased display name when
// `names` is given (the name order needs them too: each is made once).
std::vector<std::size_t> filter_rows(const profiles::ProfileList& profiles, std::string_view prepared,
                                     std::vector<std::string>* names) {
  std::vector<std::size_t> out;
  out.reserve(profiles.size());
  if (names != nullptr) names->resize(profiles.size());
  if (prepared.empty()) {
    for (std::size_t k = 0; k < profiles.size(); ++k) {
      // Names are made here even though nothing is filtered out, because the sort by name needs
      // them.
      if (names != nullptr) lower_into((*names)[k], display_name_view(profiles[k]));
      out.push_back(k);
    }
    return out;
  }
  // Labels are a handful of static texts: lower each once per call.
  std::vector<std::pair<const char*, std::string>> labels;
  // A label is recognised by its address, not its text. The same text at another address would
  // only be lowered a second time.
  auto label_matches = [&](std::string_view label) {
    for (const auto& [ptr, lowered] : labels) {
      if (ptr == label.data()) return lowered.find(prepared) != std::string::npos;
    }
    labels.emplace_back(label.data(), full_lower(label));
    return labels.back().second.find(prepared) != std::string::npos;
  };
  std::string buf;
  for (std::size_t k = 0; k < profiles.size(); ++k) {
    const profiles::Profile& p = profiles[k];
    const std::string_view name = display_name_view(p);
    // Without `names` this is `buf` itself, so the name has to be searched before contains_lowered
    // overwrites `buf` with the bucket or endpoint.
    std::string& lowered_name = names != nullptr ? (*names)[k] : buf;
    lower_into(lowered_name, name);
    // With a blank name and the bucket "logs", `name` already views the bucket, so the pointer
    // test avoids searching "logs" twice.
    const bool hit = lowered_name.find(prepared) != std::string::npos ||
                     (name.data() != p.bucket.data() && contains_lowered(buf, p.bucket, prepared)) ||
                     contains_lowered(buf, p.endpoint, prepared) ||
                     label_matches(providers::label_for_endpoint(p.endpoint));
    if (hit) out.push_back(k);
  }
  return out;
}

}  // namespace

std::vector<std::size_t> connection_rows(const profiles::ProfileList& profiles, std::string_view prepared) {
  return filter_rows(profiles, prepared, nullptr);
}

OrderKeys OrderKeys::build(const State& state, const profiles::ProfileList& profiles, const UsageMap& usage,
                           const std::vector<std::size_t>& rows, std::vector<std::string>* names) {
  OrderKeys keys;
  keys.sort = state.sort;
  keys.grouped = state.grouped;
  const std::size_t n = profiles.size();
  if (keys.grouped) {
    // The key vectors have one slot per profile, so a profile index addresses them directly. With
    // rows {1, 4}, only slots 1 and 4 get a label and the others stay empty.
    keys.labels.resize(n);
    for (std::size_t k : rows) keys.labels[k] = providers::label_for_endpoint(profiles[k].endpoint);
  }
  switch (keys.sort) {
    case SortMode::Manual:
      break;
    case SortMode::Name:
      // `names` is taken over only when it covers every profile; the caller must not count on its
      // contents afterwards.
      if (names != nullptr && names->size() == n) {
        keys.names = std::move(*names);
        break;
      }
      keys.names.resize(n);
      for (std::size_t k : rows) lower_into(keys.names[k], display_name_view(profiles[k]));
      break;
    case SortMode::Recent:
      keys.last_used.resize(n, 0);
      for (std::size_t k : rows) {
        // Connections are matched to profiles by position, as State::sync_connections lays them
        // out. A profile past the end of the list keeps 0 and so sorts after those with a later
        // use.
        if (k < state.connections.size()) keys.last_used[k] = state.connections[k].last_used;
      }
      break;
    case SortMode::Usage:
      keys.usage.resize(n, 0);
      if (!usage.empty()) {
        for (std::size_t k : rows) {
          if (auto it = usage.find(profiles::storage_identity(profiles[k])); it != usage.end()) {
            keys.usage[k] = it->second;
          }
        }
      }
      break;
  }
  return keys;
}

// Both indices must have been in the rows given to build, or empty keys are compared. Larger
// values come first for Recent and Usage: 50 precedes 20. The final index comparison leaves no
// ties between different profiles, so std::sort gives one fixed order although it is not stable.
bool compare_connections(const OrderKeys& keys, std::size_t i, std::size_t j) {
  if (keys.grouped && keys.labels[i] != keys.labels[j]) return keys.labels[i] < keys.labels[j];
  switch (keys.sort) {
    case SortMode::Manual:
      break;
    case SortMode::Name:
      if (keys.names[i] != keys.names[j]) return keys.names[i] < keys.names[j];
      break;
    case SortMode::Recent:
      if (keys.last_used[i] != keys.last_used[j]) return keys.last_used[i] > keys.last_used[j];
      break;
    case SortMode::Usage:
      if (keys.usage[i] != keys.usage[j]) return keys.usage[i] > keys.usage[j];
      break;
  }
  return i < j;
}

std::vector<std::size_t> visible_connections(const State& state, const profiles::ProfileList& profiles,
                                             std::string_view filter, const UsageMap& usage) {
  const bool by_name = state.sort == SortMode::Name;
  std::vector<std::string> names;
  std::vector<std::size_t> rows = filter_rows(profiles, prepare_filter(filter), by_name ? &names : nullptr);
  // filter_rows returns ascending indices, which is already the saved order, so no keys or sorting
  // are needed.
  if (state.sort == SortMode::Manual && !state.grouped) return rows;
  const OrderKeys keys = OrderKeys::build(state, profiles, usage, rows, by_name ? &names : nullptr);
  std::sort(rows.begin(), rows.end(), [&](std::size_t a, std::size_t b) { return compare_connections(keys, a, b); });
  return rows;
}

}  // namespace orvo::state
