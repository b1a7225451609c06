#pragma once
// The release feed's rules: the manifest record, addresses, file names and
// version order.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "profiles/records.h"

namespace orvo::update {

inline constexpr std::string_view kRunningVersion = "0.1.1";
inline constexpr std::string_view kPlatformFolder = "linux";
inline constexpr std::uint64_t kMaxPackageSize = 838'860'800;

inline constexpr std::string_view kNeedsHttps = "更新地址必须是 https";
inline constexpr std::string_view kNoUserInfo = "更新地址不能包含用户名或密码";
inline constexpr std::string_view kBadAddress = "更新地址不正确";
inline constexpr std::string_view kBadManifest = "更新信息格式不对";
inline constexpr std::string_view kBadVersion = "版本号无法识别：";

using InstallerManifest = profiles::InstallerEntry;

struct Manifest {
  std::string version;
  std::string notes;
  std::string file;
  std::string sha256;
  std::uint64_t size = 0;
  std::string signature;
  std::optional<InstallerManifest> installer;
};

// The record as read, before the field rules; an error for anything the
// reading rules refuse (the reader's own texts stay inside).
std::expected<Manifest, std::string> read_manifest(std::string_view body);

// https, or with TK_UPDATE_ALLOW_HTTP plain http to the loopback host as
// libcurl parses the address; never with user info in it.
bool is_allowed_url(std::string_view address);
// Why is_allowed_url refuses `address`: kNoUserInfo when only its user info
// stands in the way, else kNeedsHttps.
std::string refused_url_text(std::string_view address);
std::expected<void, std::string> validate_feed_url(std::string_view address);
std::string with_cache_buster(std::string_view address);
enum class PackageKind { Package, Installer };
std::expected<std::string, std::string> package_url(std::string_view manifest_address, std::string_view file,
                                                    PackageKind kind);
bool valid_package_name(std::string_view name);
bool valid_installer_name(std::string_view name);
// 64 characters of 0-9 a-f.
bool valid_sha256_text(std::string_view text);

struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;
  std::vector<std::string> build;
};
std::expected<Version, std::string> parse_version(std::string_view text);
// Semantic Versioning order, then build metadata: without it ranks below
// with it, and its identifiers compare one by one.
int compare_versions(const Version& a, const Version& b);
std::expected<bool, std::string> is_newer_version(std::string_view text);

}  // namespace orvo::update
