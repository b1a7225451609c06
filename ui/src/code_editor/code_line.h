#pragma once
// One line of the code editor shaped with QTextLayout: no wrapping, tab
// stops every four spaces, and its syntax colours as format ranges. Lines
// are shaped only when asked for (those in view, and those a hit test or
// vertical move lands on) and cached until their text or colours change.

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include <QFont>
#include <QFontMetricsF>
#include <QTextLayout>

#include "code_editor/syntax.h"
#include "framework/hsla.h"
#include "text_input/text_layout.h"
#include "text_input/utf16.h"

class QPainter;

namespace orvo::code_editor {

// The widest a line is laid out; Qt's fixed-point layout holds no more.
inline constexpr float kMaxLineWidth = 16e6f;

// A coloured run of one line, in bytes local to the line.
struct LineColor {
  std::size_t start = 0;
  std::size_t end = 0;
  ui::Hsla color;
  friend bool operator==(const LineColor&, const LineColor&) = default;
};

// Per-character advances of the font, for placing the pieces of very long
// lines without shaping what lies before them.
class AdvanceTable {
 public:
  explicit AdvanceTable(const QFont& font);
  float advance(char32_t c);

 private:
  QFontMetricsF metrics_;
  std::vector<float> bmp_;  // NaN until measured
};

class CodeLine : public text_input::ShapedLine {
 public:
  // Lines longer than this are shaped in pieces, each when it is first
  // drawn or hit; the pieces are placed by the font's advances and are
  // left uncoloured.
  static constexpr std::size_t kPieceBytes = 4096;

  CodeLine(std::string_view text, const std::vector<LineColor>& colors, const QFont& font, float tab_distance,
           AdvanceTable& advances);
  std::size_t len() const override { return len_; }
  float width() const override { return width_; }
  const std::vector<std::size_t>& wrap_boundaries() const override { return no_wraps_; }
  std::size_t index_for_x(std::size_t row, float x) const override;
  float x_in_row(std::size_t row, std::size_t local) const override;
  // Top-left corner at `origin`; uncoloured text in the pen's colour. Only
  // what lies in [visible_left, visible_right) (line coordinates) must show.
  void draw(QPainter& painter, QPointF origin, float visible_left, float visible_right) const;
  bool pieced() const { return !pieces_.empty(); }
  // The colours as Qt holds them, in UTF-16 units of the line.
  QList<QTextLayout::FormatRange> formats() const { return layout_.formats(); }

 private:
  struct Piece {
    std::size_t start = 0;  // bytes
    std::size_t end = 0;
    float x = 0;
    float width = 0;  // estimated
    mutable std::unique_ptr<QTextLayout> layout;
    mutable std::unique_ptr<text_input::OffsetMap> map;
  };
  const Piece& piece_at_byte(std::size_t local) const;
  const Piece& piece_at_x(float x) const;
  QTextLayout& shaped(const Piece& piece) const;

  std::string text_;  // pieced lines only
  QFont font_;
  float tab_distance_ = 0;
  std::vector<Piece> pieces_;
  QTextLayout layout_;
  std::unique_ptr<text_input::OffsetMap> map_;
  std::vector<std::size_t> no_wraps_;
  float width_ = 0;
  std::size_t len_ = 0;
};

using CodeLinePtr = std::shared_ptr<const CodeLine>;

class LineCache {
 public:
  LineCache(QFont font, float line_height);
  const QFont& font() const { return font_; }
  float line_height() const { return line_height_; }
  CodeLinePtr shape(std::string_view text, const std::vector<LineColor>& colors);
  // Any shaping of the text (hit tests need no colours).
  CodeLinePtr shape_any(std::string_view text);
  // Lines not used since the previous call are dropped.
  void end_frame();
  void clear();
  float widest_seen() const { return widest_; }

 private:
  struct Entry {
    std::vector<LineColor> colors;
    CodeLinePtr line;
  };
  QFont font_;
  float line_height_;
  float tab_distance_;
  AdvanceTable advances_;
  float widest_ = 0;
  std::unordered_map<std::string, std::vector<Entry>> previous_;
  std::unordered_map<std::string, std::vector<Entry>> current_;
};

}  // namespace orvo::code_editor
