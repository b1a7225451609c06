/*
 * Turns text, a font and a pixel width into what FittedText paints. ICU finds the grapheme
 * clusters, Qt shapes the whole line to measure them, and ellipsize_middle picks the ones to keep;
 * WidthCache stores both the widths and the shortened strings. A layout pass runs only refit(),
 * which compares the summed widths with the widget's width and writes the shared flag; the
 * shortened string is looked up when painting. A change of text, font or size must clear natural_
 * before refit(), or the flag follows the old width.
 */
#include "components/fitted_text.h"

#include <bit>
#include <cmath>
#include <functional>

#include <QAccessible>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QTextLayout>
#include <unicode/brkiter.h>
#include <unicode/utext.h>

#include "components/accessible.h"

namespace orvo::text_fit {

namespace {

constexpr std::string_view kEllipsis = "\xE2\x80\xA6";  // U+2026

// Measuring, line height and painting share this rounding, so cached widths match the glyphs
// drawn: 12.4 becomes 12 px. The floor of 1 is needed because QFont rejects pixel sizes of zero or
// less.
QFont font_at(const QFont& font, float px) {
  QFont f(font);
  f.setPixelSize(std::max(1, static_cast<int>(std::lround(px))));
  return f;
}

// UTF-16 index of every UTF-8 byte offset that starts a character.
std::vector<int> utf16_index_of_bytes(std::string_view text) {
  std::vector<int> map(text.size() + 1, 0);
  int u16 = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // A four-byte character is a surrogate pair in UTF-16 and advances the index by two: "a", an
    // emoji and "b" give 0, 1, 1, 1, 1, 3, 4. A byte that is no valid lead counts as length 1,
    // which keeps the loop moving.
    const std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
    for (std::size_t k = 0; k < len && i + k < text.size(); ++k) map[i + k] = u16;
    u16 += len == 4 ? 2 : 1;
    i += len;
  }
  map[text.size()] = u16;
  return map;
}

std::uint64_t random_seed() {
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

std::size_t mix(std::size_t h, std::size_t v) {
  return h ^ (v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
}

std::unique_ptr<WidthCache>& cache_slot() {
  static std::unique_ptr<WidthCache> cache;
  return cache;
}

}  // namespace

std::vector<std::size_t> grapheme_lengths(std::string_view text) {
  std::vector<std::size_t> starts;
  if (text.empty()) return starts;
  UErrorCode status = U_ZERO_ERROR;
  UText* ut = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  std::unique_ptr<icu::BreakIterator> it(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status) || !it) {
    utext_close(ut);
    // Without ICU's rules every byte that starts a character is a cluster.
    for (std::size_t i = 0; i < text.size(); ++i)
      if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    return starts;
  }
  it->setText(ut, status);
  // Positions in a UTF-8 UText are byte offsets. The boundary at the end starts no cluster and is
  // left out: "ab" has boundaries 0, 1 and 2 and yields 0 and 1.
  for (int32_t pos = it->first(); pos != icu::BreakIterator::DONE && static_cast<std::size_t>(pos) < text.size();
       pos = it->next())
    starts.push_back(static_cast<std::size_t>(pos));
  utext_close(ut);
  return starts;
}

std::vector<float> measure_graphemes(std::string_view text, const QFont& font, float font_size) {
  std::vector<float> widths;
  if (text.empty()) return widths;
  const QString qtext = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextLayout layout(qtext, font_at(font, font_size));
  QTextOption option;
  option.setWrapMode(QTextOption::NoWrap);
  layout.setTextOption(option);
  layout.beginLayout();
  QTextLine line = layout.createLine();
  layout.endLayout();
  if (!line.isValid()) return widths;
  const float line_width = static_cast<float>(line.naturalTextWidth());
  const auto starts = grapheme_lengths(text);
  const auto u16 = utf16_index_of_bytes(text);
  widths.reserve(starts.size());
  float previous = 0;
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const float x = static_cast<float>(line.cursorToX(u16[starts[i]]));
    widths.push_back(x - previous);
    previous = x;
  }
  widths.push_back(line_width - previous);
  return widths;
}

// The tail is chosen first and the head fills what is left. Take "report_final.pdf" with 10 px per
// cluster, an ellipsis of 10 and a width of 100: the budget is 90.5, the extension (40) is below
// 70% of it, and the target is 40.725, which admits ".pdf". The head may use 50.5, giving
// "repor….pdf" at exactly 100 px.
std::string ellipsize_middle(std::string_view text, const std::vector<float>& widths, float ellipsis_width,
                             float max_width) {
  const auto starts = grapheme_lengths(text);
  const std::size_t d = starts.size();
  const std::size_t n = std::min(d, widths.size());

  float total = 0;
  for (std::size_t i = 0; i < n; ++i) total += widths[i];
  if (total <= max_width + 0.5f) return std::string(text);

  // A width below the ellipsis leaves zero room, not a negative one. std::max returns a NaN first
  // argument unchanged, hence the separate check.
  float room = std::max(max_width - ellipsis_width, 0.0f);
  if (std::isnan(room)) room = 0;
  const float budget = room + 0.5f;

  // Only the last dot of the name is a candidate for the extension.
  bool has_ext = false;
  std::size_t m = 0;
  for (std::size_t i = d; i-- > 0;) {
    if (text[starts[i]] == '.') {
      m = i;
      // A dot at the very start marks no extension, so ".bashrc" is cut like any other text. The
      // limit of ten clusters includes the dot.
      has_ext = m > 0 && m < n && n - m <= 10;
      break;
    }
  }
  float ext = 0;
  if (has_ext)
    for (std::size_t i = m; i < n; ++i) ext += widths[i];

  const float min_tail = 0.45f * budget;
  // A wide extension would starve the head, so it loses its privilege: with a budget of 50, an
  // extension of 40 exceeds 35 and the target falls back to 22.5.
  const float target = has_ext && ext <= 0.7f * budget ? std::max(ext, min_tail) : min_tail;

  std::size_t t = n;
  float tail_width = 0;
  while (t > 0 && tail_width + widths[t - 1] <= target + 0.001f) {
    tail_width += widths[t - 1];
    --t;
  }
  std::size_t k = 0;
  float head_width = 0;
  while (k < t && head_width + widths[k] <= budget - tail_width) {
    head_width += widths[k];
    ++k;
  }
  auto start = [&](std::size_t i) { return i < d ? starts[i] : text.size(); };
  std::string out;
  out.reserve(start(k) + kEllipsis.size() + (text.size() - start(t)));
  out.append(text.substr(0, start(k)));
  out.append(kEllipsis);
  out.append(text.substr(start(t)));
  return out;
}

std::size_t WidthCache::Hasher::operator()(const FontKey& k) const {
  std::size_t h = static_cast<std::size_t>(seed);
  h = mix(h, qHash(k.family, seed));
  for (const auto& f : k.fallbacks) h = mix(h, qHash(f, seed));
  h = mix(h, static_cast<std::size_t>(k.weight));
  h = mix(h, static_cast<std::size_t>(k.style));
  return mix(h, k.size_bits);
}

std::size_t WidthCache::Hasher::operator()(const TextKey& k) const {
  return mix((*this)(k.font), std::hash<std::string>{}(k.text) ^ seed);
}

std::size_t WidthCache::Hasher::operator()(const FitKey& k) const {
  return mix(mix((*this)(k.font), std::hash<std::string>{}(k.text) ^ seed), k.width_bits);
}

// The maps copy hasher_, so it must stay declared before them in the class; members are
// initialised in declaration order.
WidthCache::WidthCache()
    : hasher_{random_seed()}, widths_(0, hasher_), ellipsis_(0, hasher_), fitted_(0, hasher_) {}

WidthCache::FontKey WidthCache::font_key(const QFont& font, float font_size) {
  // A first entry equal to family() is dropped so that only fallbacks remain in the list. The size
  // is kept as its bit pattern, so 12.0 and 12.4 are separate keys although both draw at 12 px.
  QStringList families = font.families();
  if (!families.isEmpty() && families.front() == font.family()) families.removeFirst();
  return {font.family(), families, font.weight(), static_cast<int>(font.style()),
          std::bit_cast<std::uint32_t>(font_size)};
}

SharedWidths WidthCache::grapheme_widths(std::string_view text, const QFont& font, float font_size) {
  TextKey key{std::string(text), font_key(font, font_size)};
  if (auto it = widths_.find(key); it != widths_.end()) return it->second;
  auto widths = std::make_shared<const std::vector<float>>(measure_graphemes(text, font, font_size));
  widths_.emplace(std::move(key), widths);
  return widths;
}

float WidthCache::ellipsis_width(const QFont& font, float font_size) {
  FontKey key = font_key(font, font_size);
  if (auto it = ellipsis_.find(key); it != ellipsis_.end()) return it->second;
  float sum = 0;
  for (float w : measure_graphemes(kEllipsis, font, font_size)) sum += w;
  ellipsis_.emplace(std::move(key), sum);
  return sum;
}

std::string WidthCache::fitted(std::string_view text, const QFont& font, float font_size, float width) {
  FitKey key{std::string(text), font_key(font, font_size), std::bit_cast<std::uint32_t>(width)};
  if (auto it = fitted_.find(key); it != fitted_.end()) return it->second;
  const SharedWidths widths = grapheme_widths(text, font, font_size);
  std::string out = ellipsize_middle(text, *widths, ellipsis_width(font, font_size), width);
  fitted_.insert_or_assign(std::move(key), out);
  return out;
}

WidthCache& width_cache() {
  auto& slot = cache_slot();
  // The limit is checked only here, so no entry disappears in the middle of a lookup: 16384
  // entries stay, 16385 cause a replacement. A later call may therefore destroy the cache behind
  // this reference; do not store it. SharedWidths already handed out survive.
  if (!slot || slot->counted_entries() > WidthCache::kLimit) slot = std::make_unique<WidthCache>();
  return *slot;
}

SharedWidths cached_grapheme_widths(std::string_view text, const QFont& font, float font_size) {
  return width_cache().grapheme_widths(text, font, font_size);
}

FittedText::FittedText(std::string text, std::shared_ptr<bool> truncated, QWidget* parent)
    : QWidget(parent), text_(std::move(text)), truncated_(std::move(truncated)) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setMinimumWidth(0);
  components::install_components_accessibility();
}

void FittedText::set_text(std::string text) {
  const bool renamed = text != text_;
  text_ = std::move(text);
  natural_.reset();
  if (renamed && QAccessible::isActive()) {
    QAccessibleEvent event(this, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
  }
  updateGeometry();
  refit();
  update();
}

void FittedText::set_color(theme::Hsla color) {
  color_ = color;
  update();
}

void FittedText::set_font_size(float px) {
  font_size_px_ = px;
  natural_.reset();
  updateGeometry();
  refit();
  update();
}

float FittedText::font_size() const {
  // Zero means no size was set, and the widget's font decides. A font sized in points reports a
  // pixelSize() of -1, so QFontInfo supplies the resolved size.
  if (font_size_px_ > 0) return font_size_px_;
  const QFont f = font();
  if (f.pixelSize() > 0) return static_cast<float>(f.pixelSize());
  return static_cast<float>(QFontInfo(f).pixelSize());
}

std::string FittedText::fitted_text() const {
  return width_cache().fitted(text_, font(), font_size(), static_cast<float>(width()));
}

float FittedText::natural_width() const {
  if (!natural_) {
    // These are the widths ellipsize_middle adds up, in the same order, so flag and shortening
    // agree at the edge: at width 100, a sum of 100.5 still fits.
    const SharedWidths widths = cached_grapheme_widths(text_, font(), font_size());
    float sum = 0;
    for (float w : *widths) sum += w;
    natural_ = sum;
  }
  return *natural_;
}

// Shortened exactly when the whole does not fit (ellipsize_middle's rule):
// a layout pass needs the flag, not the shortened text.
void FittedText::refit() {
  if (truncated_) *truncated_ = natural_width() > static_cast<float>(width()) + 0.5f;
}

QSize FittedText::sizeHint() const {
  const int line_height = QFontMetrics(font_at(font(), font_size())).height();
  // Rounded up so that a label given its hint shows its text whole: 83.2 asks for 84.
  return {static_cast<int>(std::ceil(natural_width())), line_height};
}

void FittedText::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) {
    natural_.reset();
    updateGeometry();
    refit();
  }
  QWidget::changeEvent(event);
}

QSize FittedText::minimumSizeHint() const { return {0, sizeHint().height()}; }

// The tooltip reads the flag on hover, so it has to follow the width without waiting for a paint.
void FittedText::resizeEvent(QResizeEvent*) { refit(); }

void FittedText::paintEvent(QPaintEvent*) {
  const std::string shown = fitted_text();
  refit();
  QPainter painter(this);
  painter.setFont(font_at(font(), font_size()));
  painter.setPen(color_.to_qcolor());
  // drawText with a QString never interprets markup.
  painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                   QString::fromUtf8(shown.data(), static_cast<qsizetype>(shown.size())));
}

}  // namespace orvo::text_fit
