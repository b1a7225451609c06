#pragma once
// The six settings sections in two groups, and the search over them. The
// table's order is the order of the sidebar rows, of the search results and
// of the content pages.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::settings {

struct SettingsSection {
  bool general;  // false: the group "Agent 工作区", true: "通用"
  std::string_view title;
  std::string_view glyph;
  std::string_view keywords;
};
extern const std::array<SettingsSection, 6> kSections;

inline constexpr std::string_view kAgentGroupLabel = "Agent 工作区";
inline constexpr std::string_view kGeneralGroupLabel = "通用";
inline constexpr std::string_view kAgentHeading = "代理";
inline constexpr std::string_view kGeneralHeading = "通用";
inline constexpr std::string_view kThumbnailsTitle = "共享缩略图";

// "共享缩略图" reads "缩略图" wherever a title is shown.
std::string_view display_title(std::string_view title);
// "circle" for a title outside the table.
std::string_view section_glyph(std::string_view title);
// Empty for a title outside the table.
std::string_view section_keywords(std::string_view title);

// The search box's text as the search keeps it: White_Space trimmed at both
// ends, then full Unicode lower-casing.
std::string search_key(std::string_view input_text);

// What decides which sections the content pane lists.
struct SectionQuery {
  std::string_view search_text;  // as search_key made it
  bool section_general = false;
  std::optional<std::string_view> section;
};
bool section_matches(const SectionQuery& query, bool general, std::string_view title);

// A page of the content list, or the placeholder that stands alone when
// nothing is listed.
struct PageEntry {
  bool placeholder = false;
  bool general = false;
  std::string_view title;
  bool operator==(const PageEntry&) const = default;
};
// The agent group, then the general one, each in table order.
std::vector<PageEntry> build_pages(const SectionQuery& query);

// The content pane's title: "搜索" during a search, else the shown title
// of the section, "设置" without one.
std::string_view content_title(const SectionQuery& query);

// The placeholder's line, chosen when it is drawn.
std::string_view placeholder_text(bool loading, std::string_view search_text);

}  // namespace orvo::settings
