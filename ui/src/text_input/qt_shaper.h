#pragma once
// Shaping with QTextLayout. Lines keep a UTF-8/UTF-16 map, so the rest of
// the input speaks byte offsets. The shaper keeps the lines of the previous
// frame and reuses those whose text did not change: typing in a long
// multi-line text reshapes one line, not the whole text.

#include <string>
#include <unordered_map>

#include <QFont>
#include <QTextLayout>

#include "text_input/text_layout.h"
#include "text_input/utf16.h"

class QPainter;

namespace orvo::text_input {

class QtShapedLine : public ShapedLine {
 public:
  QtShapedLine(std::string_view text, const QFont& font, float line_height, std::optional<ByteRange> underline,
               std::optional<float> wrap_width);
  std::size_t len() const override { return len_; }
  float width() const override { return width_; }
  const std::vector<std::size_t>& wrap_boundaries() const override { return wraps_; }
  std::size_t index_for_x(std::size_t row, float x) const override;
  float x_in_row(std::size_t row, std::size_t local) const override;
  // Draws the line with its top-left corner at `origin`, in the pen's colour.
  void draw(QPainter& painter, QPointF origin) const;

 private:
  QTextLayout layout_;
  OffsetMap map_;
  std::vector<std::size_t> wraps_;
  float width_ = 0;
  std::size_t len_ = 0;
};

class QtLineShaper : public LineShaper {
 public:
  QtLineShaper(QFont font, float line_height);
  ShapedLinePtr shape(std::string_view line, std::optional<ByteRange> underline,
                      std::optional<float> wrap_width) override;
  // Call once per frame: lines not used since the previous call are dropped.
  void end_frame();
  const QFont& font() const { return font_; }
  float line_height() const { return line_height_; }

 private:
  QFont font_;
  float line_height_;
  std::optional<float> wrap_;
  std::unordered_map<std::string, ShapedLinePtr> previous_;
  std::unordered_map<std::string, ShapedLinePtr> current_;
};

}  // namespace orvo::text_input
