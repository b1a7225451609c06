#pragma once
// Sharing the previewed file: the 分享 button's menu of three validities,
// each putting a presigned read address of the file on the clipboard. The
// result replaces the browser's status text directly (no kind, no clearing
// timer), so it stays until the status line next changes.

#include <array>
#include <chrono>
#include <string>
#include <string_view>

#include "preview/host.h"
#include "preview/pane.h"
#include "preview/pane_work.h"

namespace orvo::preview {

inline constexpr std::string_view kShare = "分享";
inline constexpr std::string_view kLinkCopied = "链接已复制";

struct ShareValidity {
  std::string_view label;
  std::chrono::seconds validity;
};
// In menu order.
inline constexpr std::array<ShareValidity, 3> kShareValidities{{
    {"1小时", std::chrono::seconds(3600)},
    {"1天", std::chrono::seconds(86400)},
    {"7天", std::chrono::seconds(604800)},
}};

// 分享: opens or closes the menu.
void on_share_click(Pane pane);
// A validity of the menu: without a previewed file (none, or a folder)
// nothing happens and the menu stays; otherwise the menu closes and the
// share task starts.
void on_share_duration_click(const PaneWork& work, std::chrono::seconds validity);

}  // namespace orvo::preview

namespace orvo::preview::load {

// Presigns `key` for `validity` on the core runtime and puts the address on
// the clipboard with "链接已复制", or shows "链接生成失败：…". A browser gone
// by then takes nothing, and the clipboard stays as it was.
void share_task(ui::WeakHandle<browser::Browser> browser, objects::Namespace ns, std::string key,
                std::chrono::seconds validity);

}  // namespace orvo::preview::load
