#pragma once
// The browser's status line and its notice: the line keeps the newest
// message; the notice shows it for kNoticeTime after the newest one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>

#include "browser/model.h"
#include "framework/timers.h"

namespace orvo::browser {

inline constexpr std::string_view kReady = "就绪";
inline constexpr std::string_view kReadFailed = "读取失败：";
inline constexpr std::string_view kSizesUnavailable = "目录大小不可用：";
inline constexpr std::string_view kIndexUnavailable = "索引不可用：";
// How long a notice stays after the newest message.
inline constexpr std::chrono::milliseconds kNoticeTime{3000};

enum class StatusKind : std::uint8_t { Info = 0, Warning = 1, Error = 2 };

SharedText shared_text(std::string_view text);

struct Status {
  SharedText text;
  std::optional<std::pair<StatusKind, SharedText>> notice;
  // The newest message's number: an older message's timer clears nothing.
  std::uint64_t generation = 0;
  ui::TimerHandle clear_timer;
};

}  // namespace orvo::browser
