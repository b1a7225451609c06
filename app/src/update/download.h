#pragma once
// The download thread's body: fetch the pending package into
// "download.partial" with its digest computed on the way, refuse anything
// the signed manifest does not describe, move it to "package.bin", stage it
// and file the outcome in the shared record.

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "update/status.h"

namespace orvo::update {

inline constexpr std::string_view kDownloadMismatch = "下载内容和发布信息不一致，已拒绝安装";
inline constexpr std::string_view kDownloadVerified = "更新已下载并校验通过";

struct DownloadJob {
  PendingPackage package;
  // The shared record's generation right after the starter raised it.
  std::uint64_t generation = 0;
};

// The process-wide cancel flag: the starter clears it, the update page sets
// it, only the download thread reads it.
std::atomic<bool>& download_cancel_flag();

// Returns once the outcome is filed (or dropped: the generation moved on).
void download_and_verify(DownloadJob job);

// Logs the text, then marks the record Failed with it; nothing else changes.
void report_failure(std::string_view message);

// The updater's own size text: "1023 B", "1.0 KB", "2.5 MB" (one decimal,
// ties to even).
std::string size_text(std::uint64_t bytes);
// "正在下载 25%（512 B / 2.0 KB）"; total must not be 0.
std::string progress_message(std::uint64_t count, std::uint64_t total);

}  // namespace orvo::update
