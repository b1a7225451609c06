#pragma once
// Unpacking a verified package into the staging folder: which entries are
// written, skipped or refused, and the limits that bound what lands on disk.
// On failure the caller removes the staging folder; nothing is undone here.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace orvo::update {

struct ExtractLimits {
  std::uint64_t file_bytes = 1'073'741'824;
  std::uint64_t total_bytes = 1'073'741'824;
  std::uint64_t zip_entries = 4'000;
};

using ExtractResult = std::expected<void, std::string>;

ExtractResult extract_zip(const std::filesystem::path& package, const std::filesystem::path& staging,
                          const ExtractLimits& limits = {});
ExtractResult extract_tar_gz(const std::filesystem::path& package, const std::filesystem::path& staging,
                             const ExtractLimits& limits = {});
// The same from an open package, read from its start: the very file whose
// digest was checked, whatever its name leads to by now.
ExtractResult extract_zip(int package, const std::filesystem::path& staging, const ExtractLimits& limits = {});
ExtractResult extract_tar_gz(int package, const std::filesystem::path& staging, const ExtractLimits& limits = {});

// A component exactly "__MACOSX" or ".DS_Store" anywhere in the path.
bool is_macos_metadata(const std::filesystem::path& path);
// `folder` resolved must lie inside `staging` resolved (or be it).
ExtractResult ensure_within(const std::filesystem::path& staging, const std::filesystem::path& folder);
// `inner` is `outer` or lies below it, compared by whole components.
bool path_inside(const std::filesystem::path& outer, const std::filesystem::path& inner);
std::string extract_error(const std::error_code& error);

}  // namespace orvo::update
