#pragma once

// The program's embedded assets: 107 icons "icons/{}.svg" and the two palette
// texts, in one table sorted by path bytes, plus the provider logos
// "providers/{}.svg" that the asset source answers beside the table. The bytes
// are static and never copied; the table may be read from any thread once
// built (the first call builds it).

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace orvo::assets {

struct Asset {
  std::string_view path;
  std::span<const std::byte> bytes;
};

// The 109 table entries, sorted by path.
std::span<const Asset> table();
// The provider logos, sorted by path.
std::span<const Asset> providers();

// Table paths that begin with `prefix`, in table order.
std::vector<std::string_view> list(std::string_view prefix);
// `list` followed by the provider logos that begin with `prefix`.
std::vector<std::string_view> list_all(std::string_view prefix);
// Exact byte comparison, logos first; nullopt when not found.
std::optional<std::span<const std::byte>> load(std::string_view path);

inline std::string_view as_text(std::span<const std::byte> bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace orvo::assets
