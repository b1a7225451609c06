#include "update/check.h"

#include <cstdio>
#include <cstdlib>
#include <fmt/format.h>

#include "update/http.h"
#include "update/install.h"
#include "update/manifest.h"
#include "update/signature.h"

#ifndef ORVO_UPDATE_FEED_BASE
#define ORVO_UPDATE_FEED_BASE "https://updates.orvo.invalid"
#endif

namespace orvo::update {

namespace {

constexpr std::size_t kMaxBody = 1'000'000;
constexpr std::string_view kBodyUnreadable = "读取更新信息失败";

std::string_view check_trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Whole UTF-8 scalar values; nullopt for bytes that are no valid UTF-8.
std::optional<std::size_t> scalar_count(std::string_view s) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    std::size_t len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return std::nullopt;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xc0) != 0x80) return std::nullopt;
    }
    i += len;
    ++count;
  }
  return count;
}

bool valid_utf8(std::string_view s) { return scalar_count(s).has_value(); }

bool size_in_range(std::uint64_t size) { return size >= 1 && size <= kMaxPackageSize; }

}  // namespace

std::expected<std::string, std::string> manifest_address() {
  std::string address;
  const char* env = std::getenv("TK_UPDATE_FEED");
  if (env != nullptr && valid_utf8(env) && !check_trim(env).empty()) {
    address = std::string(check_trim(env));
  } else {
    address = std::string(ORVO_UPDATE_FEED_BASE) + "/" + std::string(kPlatformFolder) + "/latest.json";
  }
  if (auto ok = validate_feed_url(address); !ok) return std::unexpected(ok.error());
  return address;
}

std::expected<Manifest, std::string> checked_manifest(std::string_view body) {
  auto manifest = read_manifest(body);
  if (!manifest) return manifest;
  const Manifest& m = *manifest;
  const auto notes_len = scalar_count(m.notes);
  if (check_trim(m.version).empty() || !valid_sha256_text(m.sha256) || !valid_package_name(m.file) ||
      !size_in_range(m.size) || !notes_len || *notes_len > 8000) {
    return std::unexpected(std::string(kBadManifest));
  }
  if (auto ok = verify_signature(signed_message(m.version, m.sha256, m.size, m.file, m.notes), m.signature); !ok) {
    return std::unexpected(ok.error());
  }
  return manifest;
}

CheckOutcome check_for_update() {
  auto address = manifest_address();
  if (!address) return failed_outcome(address.error());

  std::string body;
  bool too_big = false;
  HttpGetOptions options;
  options.body_read_error = std::string(kBodyUnreadable);
  auto sink = [&](std::string_view chunk) {
    const std::size_t room = kMaxBody + 1 - body.size();
    body.append(chunk.substr(0, room));
    if (body.size() > kMaxBody) {
      too_big = true;
      return false;
    }
    return true;
  };
  auto result = http_get(with_cache_buster(*address), check_timeout(), sink, options);
  if (std::holds_alternative<HttpNotFound>(result)) {
    return up_to_date_outcome(fmt::format("还没有发布可自动更新的版本。当前是 {}。", kRunningVersion));
  }
  if (auto* error = std::get_if<std::string>(&result)) return failed_outcome(*error);
  const auto& response = std::get<HttpResponse>(result);
  if (response.status != 200) return failed_outcome(std::string(kServerReturned) + std::to_string(response.status));
  if (too_big) return failed_outcome("更新信息太大");
  if (!response.complete) return failed_outcome(std::string(kBodyUnreadable));

  auto manifest = checked_manifest(body);
  if (!manifest) return failed_outcome(manifest.error());
  const Manifest& m = *manifest;
  auto url = package_url(*address, m.file, PackageKind::Package);
  if (!url) return failed_outcome(url.error());
  if (!is_allowed_url(*url)) return failed_outcome(refused_url_text(*url));
  auto newer = is_newer_version(m.version);
  if (!newer) return failed_outcome(newer.error());
  if (!*newer) return up_to_date_outcome(fmt::format("已经是最新版本（{}）。", kRunningVersion));

  PendingPackage pending{*url, m.sha256, m.file, m.version, m.size};
  std::string message;
  if (is_installer_managed()) {
    if (!m.installer) return failed_outcome("更新清单缺少 Windows 安装器，请从下载页获取新版。");
    const auto& in = *m.installer;
    if (!valid_installer_name(in.file) || !valid_sha256_text(in.sha256) || !size_in_range(in.size)) {
      return failed_outcome("Windows 安装器信息格式不对");
    }
    if (auto ok = verify_signature(signed_message(m.version, in.sha256, in.size, in.file, m.notes), in.signature);
        !ok) {
      return failed_outcome(ok.error());
    }
    auto installer_url = package_url(*address, in.file, PackageKind::Installer);
    if (!installer_url) return failed_outcome(installer_url.error());
    if (!is_allowed_url(*installer_url)) return failed_outcome("Windows 安装器地址必须是 https");
    pending = PendingPackage{*installer_url, in.sha256, in.file, m.version, in.size};
    message = fmt::format("发现新版本 {}。下载后运行安装器，原安装位置会保留。", m.version);
  } else {
    const InstallVerdict verdict = install_target();
    message = verdict.allowed ? fmt::format("发现新版本 {}，当前是 {}。下载完成后重启即可换上。", m.version, kRunningVersion)
                              : fmt::format("发现新版本 {}。{}", m.version, verdict.reason);
  }
  CheckOutcome o = found_outcome(std::move(message));
  o.status.notes = m.notes;
  o.status.latest_version = m.version;
  o.status.download_url = pending.url;
  o.status.total = pending.size;
  o.pending = std::move(pending);
  return o;
}

int run_update_check_command() {
  set_echo_log(false);
  const CheckOutcome o = check_for_update();
  set_echo_log(true);
  std::fputs((o.status.message + "\n").c_str(), stdout);
  std::fflush(stdout);
  return o.status.state == UpdateState::Failed ? 1 : 0;
}

}  // namespace orvo::update
