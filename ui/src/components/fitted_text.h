#pragma once

// Single-line labels that fit a pixel width by shortening in the middle: the
// start stays, and so does the file extension when it is short enough, joined
// by "…". Widths are measured per grapheme cluster and cached application-wide.
// UI thread only.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <QFont>
#include <QWidget>

#include "theme/color.h"

namespace orvo::text_fit {

// Byte offset at which each extended grapheme cluster begins; empty for "".
std::vector<std::size_t> grapheme_lengths(std::string_view text);

// One advance per cluster of `text` in `font` at `font_size` pixels; the widths
// sum to the width of the whole shaped line.
std::vector<float> measure_graphemes(std::string_view text, const QFont& font, float font_size);

// The text unchanged when it fits `max_width` (+0.5), else head + "…" + tail.
std::string ellipsize_middle(std::string_view text, const std::vector<float>& widths,
                             float ellipsis_width, float max_width);

using SharedWidths = std::shared_ptr<const std::vector<float>>;

// Application-wide cache of measured widths and fitted results. When widths
// plus fitted entries pass kLimit, the next access drops everything (and
// reseeds the hashers); there is no other eviction.
class WidthCache {
 public:
  static constexpr std::size_t kLimit = 16384;

  struct FontKey {
    QString family;
    QStringList fallbacks;
    int weight = 0;
    int style = 0;
    std::uint32_t size_bits = 0;
    friend bool operator==(const FontKey&, const FontKey&) = default;
  };
  struct TextKey {
    std::string text;
    FontKey font;
    friend bool operator==(const TextKey&, const TextKey&) = default;
  };
  struct FitKey {
    std::string text;
    FontKey font;
    std::uint32_t width_bits = 0;
    friend bool operator==(const FitKey&, const FitKey&) = default;
  };

  struct Hasher {
    std::uint64_t seed = 0;
    std::size_t operator()(const FontKey& k) const;
    std::size_t operator()(const TextKey& k) const;
    std::size_t operator()(const FitKey& k) const;
  };

  WidthCache();

  std::size_t counted_entries() const { return widths_.size() + fitted_.size(); }
  std::size_t widths_entries() const { return widths_.size(); }
  std::size_t fitted_entries() const { return fitted_.size(); }
  std::uint64_t seed() const { return hasher_.seed; }

  static FontKey font_key(const QFont& font, float font_size);

  // On a miss measures and stores; hands out the shared array, never a copy.
  SharedWidths grapheme_widths(std::string_view text, const QFont& font, float font_size);
  float ellipsis_width(const QFont& font, float font_size);
  // The fitted text for this width, computed and stored on a miss.
  std::string fitted(std::string_view text, const QFont& font, float font_size, float width);

 private:
  Hasher hasher_;
  std::unordered_map<TextKey, SharedWidths, Hasher> widths_;
  std::unordered_map<FontKey, float, Hasher> ellipsis_;
  std::unordered_map<FitKey, std::string, Hasher> fitted_;
};

// The cache global, emptied first when it is over its limit.
WidthCache& width_cache();

// Convenience over the cache global.
SharedWidths cached_grapheme_widths(std::string_view text, const QFont& font, float font_size);

// A label that shows its text fitted to whatever width the layout gives it.
// The text is plain text (never rich text); assistive tools read it whole. `truncated`, when given, is
// rewritten at every layout and paint: true when the text was shortened.
class FittedText : public QWidget {
  Q_OBJECT
 public:
  explicit FittedText(std::string text, std::shared_ptr<bool> truncated = nullptr,
                      QWidget* parent = nullptr);

  void set_text(std::string text);
  const std::string& text() const { return text_; }
  void set_color(theme::Hsla color);
  // Font size in pixels (the style's size, already zoomed).
  void set_font_size(float px);

  // What the label shows at its current width.
  std::string fitted_text() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  float font_size() const;
  // The whole text's width, summed once per text, font and size.
  float natural_width() const;
  void refit();

  std::string text_;
  std::shared_ptr<bool> truncated_;
  theme::Hsla color_{0, 0, 0, 1};
  float font_size_px_ = 0;
  mutable std::optional<float> natural_;
};

}  // namespace orvo::text_fit
