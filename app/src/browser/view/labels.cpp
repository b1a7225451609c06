/*
 * Fits file names to the space they are drawn in: shortened in the middle for one line, or split
 * over at most two lines for a tile. Both ways measure the name by grapheme cluster and cache the
 * result by name, for one width at a time.
 */
#include "browser/view/labels.h"

#include <cmath>
#include <numeric>

#include "components/fitted_text.h"
#include "text/text.h"

namespace orvo::browser::view {

namespace {

constexpr std::string_view kEllipsis = "…";

float sum(const std::vector<float>& widths, std::size_t from, std::size_t to) {
  float total = 0;
  for (std::size_t i = from; i < to; ++i) total += widths[i];
  return total;
}

float measure_ellipsis(const QFont& font, float font_size) {
  const auto widths = text_fit::cached_grapheme_widths(kEllipsis, font, font_size);
  return sum(*widths, 0, widths->size());
}

std::int32_t first_code_point(std::string_view cluster) {
  std::size_t i = 0;
  return cluster.empty() ? -1 : text::next_code_point(cluster, i);
}

bool breaks_after(std::string_view c) {
  return c.size() == 1 && std::string_view(" +,-/_~").find(c[0]) != std::string_view::npos;
}

// Empties `map` when the width it was made for moved by more than a
// quarter pixel or it is full.
template <class Map>
void keep_fresh(float& made_for, Map& map, float width) {
  // The width is compared with the one the entries were made for, so small moves cannot add up:
  // made at 100, entries serve 100.2 but are dropped at 100.3. A full cache is emptied whole.
  if (std::fabs(made_for - width) > 0.25f || map.size() >= kNameCacheLimit) {
    map.clear();
    made_for = width;
  }
}

}  // namespace

QFont name_font(const QString& family) {
  QFont font(family);
  font.setWeight(QFont::Normal);
  return font;
}

// The returned reference points into the cache, and a later call may empty it, so use or copy the
// text before then. The font is not part of the key: one cache must serve a single font and size.
const std::string& fit_name(FittedNames& cache, const std::string& name, float width, const QFont& font,
                            float font_size) {
  keep_fresh(cache.width, cache.names, width);
  if (auto it = cache.names.find(name); it != cache.names.end()) return it->second;
  if (!cache.ellipsis_width) cache.ellipsis_width = measure_ellipsis(font, font_size);
  const auto widths = text_fit::cached_grapheme_widths(name, font, font_size);
  std::string fitted = text_fit::ellipsize_middle(name, *widths, *cache.ellipsis_width, width);
  return cache.names.emplace(name, std::move(fitted)).first->second;
}

// With every cluster 10 wide and m = 100, "holiday photo.jpg" measures 170 and 10 clusters fit.
// Going back from there, the first break is after the space at 8; the remaining 9 clusters measure
// 90 and fit, so the lines are "holiday" and "photo.jpg".
std::vector<std::string> label_lines(std::string_view name, const std::vector<std::size_t>& starts,
                                     const std::vector<float>& widths, float ellipsis, float m) {
  const std::size_t n = std::min(starts.size(), widths.size());
  const float fits = m + 0.5f;
  if (sum(widths, 0, n) <= fits) return {std::string(name)};
  auto cluster = [&](std::size_t i) {
    const std::size_t end = i + 1 < starts.size() ? starts[i + 1] : name.size();
    return name.substr(starts[i], end - starts[i]);
  };
  std::size_t k = 0;
  for (float run = 0; k < n && run + widths[k] <= fits; ++k) run += widths[k];
  // A first cluster wider than the line is still placed, so the first line always takes something.
  k = std::max<std::size_t>(k, 1);

  auto opportunity = [&](std::size_t b) {
    // A break that would leave the first line under 40% full is refused.
    if (b < 1 || b >= n || sum(widths, 0, b) < 0.4f * m) return false;
    const std::string_view before = cluster(b - 1);
    const std::string_view at = cluster(b);
    // Code points from U+2E80 up, where the CJK blocks begin, allow a break on either side without
    // a space.
    return breaks_after(before) || at == "(" || at == "." || first_code_point(before) >= 0x2E80 ||
           first_code_point(at) >= 0x2E80;
  };
  auto past_spaces = [&](std::size_t q) {
    while (q < n && cluster(q) == " ") ++q;
    return q;
  };
  std::size_t end = k;
  for (std::size_t b = k; b >= 1; --b) {
    if (!opportunity(b)) continue;
    if (sum(widths, past_spaces(b), n) <= fits) end = b;
    // Only the last opportunity is tried: an earlier one leaves an even longer rest. If the rest
    // does not fit, the first line stays filled up to k, since the second is shortened anyway.
    break;
  }
  const std::size_t end_byte = end < n ? starts[end] : name.size();
  const std::string_view first = name.substr(0, end_byte);
  // Only the end is trimmed: leading spaces of a name are part of it.
  const std::string_view trimmed = text::trim_white_space(first);
  // The length runs from the start of `first`, so " ab " gives 3 and keeps its leading space.
  const std::size_t first_len = trimmed.empty() ? 0 : static_cast<std::size_t>(trimmed.end() - first.begin());

  const std::size_t rest_from = past_spaces(end);
  const std::size_t rest_byte = rest_from < n ? starts[rest_from] : name.size();
  const std::vector<float> rest_widths(widths.begin() + static_cast<std::ptrdiff_t>(std::min(rest_from, n)),
                                       widths.begin() + static_cast<std::ptrdiff_t>(n));
  std::vector<std::string> out{std::string(first.substr(0, first_len))};
  out.push_back(text_fit::ellipsize_middle(name.substr(rest_byte), rest_widths, ellipsis, m));
  return out;
}

// The lines are shared, so a caller's copy outlives the clearing of the cache.
LabelLines tile_label(TileLabels& cache, const std::string& name, float m, const QFont& font, float font_size) {
  keep_fresh(cache.label_width, cache.labels, m);
  if (auto it = cache.labels.find(name); it != cache.labels.end()) return it->second;
  if (!cache.ellipsis_width) cache.ellipsis_width = measure_ellipsis(font, font_size);
  const auto widths = text_fit::cached_grapheme_widths(name, font, font_size);
  auto lines = std::make_shared<const std::vector<std::string>>(
      label_lines(name, text_fit::grapheme_lengths(name), *widths, *cache.ellipsis_width, m));
  cache.labels.emplace(name, lines);
  return lines;
}

}  // namespace orvo::browser::view
