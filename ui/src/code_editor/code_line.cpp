/*
 * Shapes single lines of code for drawing and for converting between x positions and byte offsets,
 * and caches the results across frames. A line of ordinary length becomes one coloured text layout
 * at once. A longer one is cut into pieces placed by summed character advances, and each piece is
 * shaped when it is first drawn or measured. The cache keeps two generations of lines, and
 * end_frame must be called once per frame to retire the older one.
 */
#include "code_editor/code_line.h"

#include <algorithm>
#include <cmath>

#include <QPainter>
#include <QTextLine>
#include <QTextOption>

namespace orvo::code_editor {

namespace {

// Kept apart from finish_layout so that the constructor can set colour formats before the line is
// laid out.
void lay_out_one_line(QTextLayout& layout, const QFont& font, const QString& text, float tab_distance) {
  layout.setFont(font);
  layout.setText(text);
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  option.setTabStopDistance(tab_distance);
  layout.setTextOption(option);
}

void finish_layout(QTextLayout& layout) {
  layout.beginLayout();
  QTextLine line = layout.createLine();
  if (line.isValid()) {
    // Qt lays text out in 26.6 fixed point: widths stay below 2^25.
    line.setLineWidth(kMaxLineWidth);
    line.setPosition(QPointF(0, 0));
  }
  layout.endLayout();
}

// The next code point of UTF-8 text (input is valid UTF-8: the loader
// refuses anything else).
char32_t next_code_point(std::string_view t, std::size_t& i) {
  // The bytes E2 82 AC give 2, then 0x82, then 0x20AC. A sequence cut off by the end of the text
  // is taken as one byte, so i moves forward on each call and stays within the text.
  const auto b = static_cast<unsigned char>(t[i]);
  int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + static_cast<std::size_t>(n) > t.size()) n = 1;
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(t[i + static_cast<std::size_t>(k)]) & 0x3F);
  i += static_cast<std::size_t>(n);
  return c;
}

}  // namespace

// NaN marks an unmeasured entry because zero is a possible advance, for instance of a combining
// mark.
AdvanceTable::AdvanceTable(const QFont& font) : metrics_(font), bmp_(0x10000, std::nanf("")) {}

float AdvanceTable::advance(char32_t c) {
  if (c < 0x10000) {
    float& a = bmp_[c];
    if (std::isnan(a)) a = static_cast<float>(metrics_.horizontalAdvance(QChar(static_cast<char16_t>(c))));
    return a;
  }
  // Characters beyond the table's 65536 entries are measured anew on each call.
  return static_cast<float>(metrics_.horizontalAdvance(QString::fromUcs4(&c, 1)));
}

CodeLine::CodeLine(std::string_view text, const std::vector<LineColor>& colors, const QFont& font, float tab_distance,
                   AdvanceTable& advances)
    : font_(font), tab_distance_(tab_distance), len_(text.size()) {
  if (text.size() > kPieceBytes) {
    text_ = std::string(text);
    std::size_t i = 0;
    float x = 0;
    while (i < text.size()) {
      Piece p;
      p.start = i;
      p.x = x;
      const std::size_t limit = std::min(text.size(), i + kPieceBytes);
      // A character that starts before the limit is read whole, so a piece may run up to three
      // bytes over but never splits a character. 10000 ASCII bytes give pieces of 4096, 4096 and
      // 1808.
      while (i < limit) {
        const char32_t c = next_code_point(text, i);
        // x runs on from the line's start, so tab stops do not restart with a piece. With stops
        // every 32, a tab at x = 40 advances 24 to 64; one already on a stop advances a full 32.
        x += c == '\t' ? tab_distance - std::fmod(x, tab_distance) : advances.advance(c);
      }
      p.end = i;
      p.width = x - p.x;
      pieces_.push_back(std::move(p));
    }
    width_ = x;
    return;
  }
  map_ = std::make_unique<text_input::OffsetMap>(text);
  lay_out_one_line(layout_, font, text_input::to_qstring(text), tab_distance);
  QList<QTextLayout::FormatRange> formats;
  formats.reserve(static_cast<qsizetype>(colors.size()));
  for (const LineColor& c : colors) {
    // Colours arrive in UTF-8 bytes, while Qt counts UTF-16 units.
    const std::size_t s = map_->to_utf16(c.start);
    const std::size_t e = map_->to_utf16(c.end);
    if (e <= s) continue;
    QTextLayout::FormatRange r;
    r.start = static_cast<int>(s);
    r.length = static_cast<int>(e - s);
    r.format.setForeground(c.color.to_qcolor());
    formats.push_back(r);
  }
  layout_.setFormats(formats);
  finish_layout(layout_);
  // The natural width is the text's own extent, not the huge line width set for layout.
  width_ = layout_.lineCount() ? static_cast<float>(layout_.lineAt(0).naturalTextWidth()) : 0.0f;
}

const CodeLine::Piece& CodeLine::piece_at_byte(std::size_t local) const {
  // The search finds the first piece starting after the byte, and the one before it holds the
  // byte. With starts 0, 4096 and 8192, byte 5000 falls in the second piece, as does byte 4096
  // itself.
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), local, [](std::size_t b, const Piece& p) { return b < p.start; });
  return it == pieces_.begin() ? pieces_.front() : *std::prev(it);
}

const CodeLine::Piece& CodeLine::piece_at_x(float x) const {
  auto it = std::upper_bound(pieces_.begin(), pieces_.end(), x, [](float v, const Piece& p) { return v < p.x; });
  // An x left of the line falls back to the first piece.
  return it == pieces_.begin() ? pieces_.front() : *std::prev(it);
}

QTextLayout& CodeLine::shaped(const Piece& piece) const {
  // Layout and offset map are filled together, so callers must call shaped before using the
  // piece's map.
  if (!piece.layout) {
    const std::string_view t = std::string_view(text_).substr(piece.start, piece.end - piece.start);
    piece.map = std::make_unique<text_input::OffsetMap>(t);
    piece.layout = std::make_unique<QTextLayout>();
    lay_out_one_line(*piece.layout, font_, text_input::to_qstring(t), tab_distance_);
    finish_layout(*piece.layout);
  }
  return *piece.layout;
}

std::size_t CodeLine::index_for_x(std::size_t, float x) const {
  if (!pieces_.empty()) {
    if (x >= width_) return len_;
    const Piece& p = piece_at_x(x);
    QTextLayout& l = shaped(p);
    if (l.lineCount() == 0) return p.start;
    // The layout knows only its piece, so p.x is subtracted going in and p.start added coming out.
    const int u = l.lineAt(0).xToCursor(x - p.x, QTextLine::CursorBetweenCharacters);
    return p.start + p.map->to_utf8(static_cast<std::size_t>(std::max(0, u)));
  }
  if (layout_.lineCount() == 0) return 0;
  if (x >= width_) return len_;
  const int u = layout_.lineAt(0).xToCursor(x, QTextLine::CursorBetweenCharacters);
  return map_->to_utf8(static_cast<std::size_t>(std::max(0, u)));
}

float CodeLine::x_in_row(std::size_t, std::size_t local) const {
  local = std::min(local, len_);
  if (!pieces_.empty()) {
    // The line's end is answered from the summed width, in step with index_for_x, and needs no
    // shaping.
    if (local == len_) return width_;
    const Piece& p = piece_at_byte(local);
    QTextLayout& l = shaped(p);
    if (l.lineCount() == 0) return p.x;
    return p.x + static_cast<float>(l.lineAt(0).cursorToX(static_cast<int>(p.map->to_utf16(local - p.start))));
  }
  if (layout_.lineCount() == 0) return 0;
  return static_cast<float>(layout_.lineAt(0).cursorToX(static_cast<int>(map_->to_utf16(local))));
}

void CodeLine::draw(QPainter& painter, QPointF origin, float visible_left, float visible_right) const {
  if (pieces_.empty()) {
    layout_.draw(&painter, origin);
    return;
  }
  for (const Piece& p : pieces_) {
    // Pieces are ordered by x, so the loop can stop at the first one beyond the right edge. Those
    // out of view are skipped before shaped is called, which keeps a huge line cheap to draw.
    if (p.x + p.width < visible_left) continue;
    if (p.x > visible_right) break;
    shaped(p).draw(&painter, origin + QPointF(p.x, 0));
  }
}

// The later members read font_, not the moved-from parameter; this works because font_ is declared
// first.
LineCache::LineCache(QFont font, float line_height)
    : font_(std::move(font)),
      line_height_(line_height),
      tab_distance_(static_cast<float>(QFontMetricsF(font_).horizontalAdvance(QLatin1Char(' ')) * 4)),
      advances_(font_) {}

CodeLinePtr LineCache::shape(std::string_view text, const std::vector<LineColor>& colors) {
  const std::string key(text);
  auto take = [&](std::unordered_map<std::string, std::vector<Entry>>& from) -> CodeLinePtr {
    auto it = from.find(key);
    if (it == from.end()) return nullptr;
    for (const Entry& e : it->second) {
      if (e.colors == colors) return e.line;
    }
    return nullptr;
  };
  CodeLinePtr line = take(current_);
  if (line) return line;
  // A line found in the older generation is entered in the current one below, which carries it
  // past the next end_frame.
  line = take(previous_);
  if (!line) {
    line = std::make_shared<const CodeLine>(text, colors, font_, tab_distance_, advances_);
    widest_ = std::max(widest_, line->width());
  }
  current_[key].push_back(Entry{colors, line});
  return line;
}

CodeLinePtr LineCache::shape_any(std::string_view text) {
  const std::string key(text);
  // Colours set only the foreground, so an entry of any colouring serves for measuring. A hit in
  // previous_ is not carried over; a miss stores an uncoloured entry, which can sit beside a
  // coloured one of the same text.
  for (auto* map : {&current_, &previous_}) {
    auto it = map->find(key);
    if (it != map->end() && !it->second.empty()) return it->second.front().line;
  }
  return shape(text, {});
}

void LineCache::end_frame() {
  previous_ = std::move(current_);
  // A moved-from map is left in an unspecified state, so it is emptied explicitly.
  current_.clear();
}

// Lines still held by a caller survive, since entries share ownership.
void LineCache::clear() {
  previous_.clear();
  current_.clear();
}

}  // namespace orvo::code_editor
