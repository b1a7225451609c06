#pragma once
// The browser's two name caches over the kit's grapheme widths: the names
// fitted to the list's name column, and the one or two lines of a tile's
// label. Each belongs to one browser and lives on the UI thread; both are
// emptied when their width moves by more than a quarter pixel or once they
// hold 8,193 names, never on a folder change.

#include <QFont>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace orvo::browser::view {

inline constexpr std::size_t kNameCacheLimit = 8193;
inline constexpr float kNameFontSize = 12;
inline constexpr float kTileLineWidth = 92;

// The list font at weight 400.
QFont name_font(const QString& family);

struct FittedNames {
  float width = 0;
  std::optional<float> ellipsis_width;
  std::unordered_map<std::string, std::string> names;
};

// `name` fitted into `width` (the middle shortened with "…"), from the
// cache when it has it. The reference stays valid until the next call.
const std::string& fit_name(FittedNames& cache, const std::string& name, float width, const QFont& font,
                            float font_size);

using LabelLines = std::shared_ptr<const std::vector<std::string>>;

struct TileLabels {
  float label_width = 0;
  std::optional<float> ellipsis_width;
  std::unordered_map<std::string, LabelLines> labels;
};

// Both caches of one browser's view.
struct NameCaches {
  FittedNames fitted;
  TileLabels tiles;
};

// The one or two lines of a tile label for `name`, whose clusters start at
// `starts` and are `widths` wide, in lines `line_width` wide.
std::vector<std::string> label_lines(std::string_view name, const std::vector<std::size_t>& starts,
                                     const std::vector<float>& widths, float ellipsis_width, float line_width);

// The lines of `name` at line width `line_width`, from the cache when it has
// them.
LabelLines tile_label(TileLabels& cache, const std::string& name, float line_width, const QFont& font, float font_size);

}  // namespace orvo::browser::view
