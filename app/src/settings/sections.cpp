/*
 * Decides which settings pages are listed and which titles and placeholder lines they show. The
 * typed text goes through search_key first; build_pages then asks section_matches about each table
 * row. With a search text both groups are searched and the selection is ignored; without one the
 * selected group, or the one selected section in it, is listed.
 */
#include "settings/sections.h"

#include "search/fold.h"
#include "text/text.h"

namespace orvo::settings {

const std::array<SettingsSection, 6> kSections = {{
    {false, "工作区", "externaldrive", "工作区 挂载 名称 连接 存储桶 前缀 权限 保存 添加 删除"},
    {false, "限额", "slider.horizontal.3", "限额 读取 检索 删除 分享 并发 默认"},
    {false, "接入", "terminal", "接入 claude codex mcp 复制"},
    {false, "活动", "clock", "活动 审计 恢复 垃圾桶"},
    {true, "共享缩略图", "photo", "S3 图片 缩略图 缓存 连接 开启 关闭"},
    {true, "关于", "info.circle", "关于 版本 配置 缓存 目录"},
}};

namespace {

const SettingsSection* find(std::string_view title) {
  for (const auto& s : kSections) {
    if (s.title == title) return &s;
  }
  return nullptr;
}

// The terms of a search text: runs of White_Space separate them.
std::vector<std::string_view> terms(std::string_view text) {
  // The views point into the text passed in, which must outlive them.
  std::vector<std::string_view> out;
  std::size_t i = 0, start = 0;
  bool in_term = false;
  while (i < text.size()) {
    const std::size_t at = i;
    text::next_code_point(text, i);
    // Steps by whole code points, so a multi-byte space also separates and no character is cut in
    // two.
    const bool space = text::is_blank(text.substr(at, i - at));
    if (space && in_term) {
      out.push_back(text.substr(start, at - start));
      in_term = false;
    } else if (!space && !in_term) {
      start = at;
      in_term = true;
    }
  }
  // A term that runs to the end has no space after it to close it.
  if (in_term) out.push_back(text.substr(start));
  return out;
}

}  // namespace

std::string_view display_title(std::string_view title) { return title == kThumbnailsTitle ? "缩略图" : title; }

std::string_view section_glyph(std::string_view title) {
  const auto* s = find(title);
  return s ? s->glyph : std::string_view("circle");
}

std::string_view section_keywords(std::string_view title) {
  const auto* s = find(title);
  return s ? s->keywords : std::string_view();
}

// Text of nothing but white space becomes empty and so counts as no search.
std::string search_key(std::string_view input_text) { return search::lowercase(text::trim_white_space(input_text)); }

bool section_matches(const SectionQuery& q, bool general, std::string_view title) {
  // Without a chosen section the whole group is listed.
  if (q.search_text.empty()) return general == q.section_general && (!q.section || *q.section == title);
  std::string haystack(general ? kGeneralGroupLabel : kAgentGroupLabel);
  haystack += ' ';
  haystack += title;
  haystack += ' ';
  haystack += section_keywords(title);
  // The labels and keywords hold capitals, such as Agent and S3, while the search text is already
  // lower case.
  haystack = search::lowercase(haystack);
  // Each term must occur somewhere, in any order and also inside a word: "agent 挂载" lists only
  // 工作区, whose group label holds the first term and whose keywords hold the second.
  for (std::string_view term : terms(q.search_text)) {
    if (haystack.find(term) == std::string::npos) return false;
  }
  return true;
}

std::vector<PageEntry> build_pages(const SectionQuery& q) {
  std::vector<PageEntry> pages;
  for (bool general : {false, true}) {
    for (const auto& s : kSections) {
      if (s.general == general && section_matches(q, general, s.title)) pages.push_back({false, general, s.title});
    }
  }
  // The list is never empty, so the content pane has at least the placeholder to draw.
  if (pages.empty()) pages.push_back({true, false, {}});
  return pages;
}

std::string_view content_title(const SectionQuery& q) {
  if (!q.search_text.empty()) return "搜索";
  return q.section ? display_title(*q.section) : std::string_view("设置");
}

std::string_view placeholder_text(bool loading, std::string_view search_text) {
  if (loading) return "正在读取工作区…";
  return search_text.empty() ? "这里还没有设置" : "没有匹配的设置";
}

}  // namespace orvo::settings
