/*
 * Builds the two registration texts and shows them on a page. hookup_entries trims the workspace
 * name and gives it to two builders, each of which escapes it for its own syntax; hookup_block
 * then sets a text under a title and a copy button. The page observes the view and rebuilds its
 * blocks only when a key made from the shown values differs from the last one. HookupText measures
 * and paints through the same layout routine, so the height it reports fits the lines it draws.
 */
#include "settings/hookup.h"

#include <cmath>

#include <fmt/format.h>

#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QTextLayout>

#include "components/rounded_box.h"
#include "components/layout.h"
#include "settings/bindings.h"
#include "settings/metrics.h"
#include "settings/view.h"
#include "text/text.h"

namespace orvo::settings::host {

namespace {

bool bare_in_shell(std::string_view value) {
  // An empty word without quotes would vanish from the command line and shift the arguments after
  // it.
  if (value.empty()) return false;
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t at = i;
    const std::int32_t c = text::next_code_point(value, i);
    // Bytes that do not decode force the quoted form, which passes them through unchanged.
    if (c < 0) return false;
    if (c < 0x80) {
      // This lists what is allowed, not what is special, so `$`, `*`, `~` and the backslash all
      // lead to quotes: C:\a becomes 'C:\a'.
      const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                         std::string_view("@%+=:,./-_").find(static_cast<char>(c)) != std::string_view::npos;
      if (!plain) return false;
    } else if (text::is_blank(value.substr(at, i - at))) {
      // `at` and `i` enclose the bytes of this one character, so the blank test judges it alone.
      return false;
    }
  }
  return true;
}

// Expects a valid code point and does not check for surrogates or values past U+10FFFF. U+FFFD
// takes the three-byte branch and gives EF BF BD.
void append_utf8(std::string& out, std::int32_t c) {
  const auto u = static_cast<std::uint32_t>(c);
  if (u < 0x80) {
    out += static_cast<char>(u);
  } else if (u < 0x800) {
    out += static_cast<char>(0xC0 | (u >> 6));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    out += static_cast<char>(0xE0 | (u >> 12));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (u >> 18));
    out += static_cast<char>(0x80 | ((u >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (u & 0x3F));
  }
}

}  // namespace

std::string shell_word(std::string_view value) {
  if (bare_in_shell(value)) return std::string(value);
  // A POSIX shell interprets nothing between single quotes, so the quote itself is the one
  // character that needs care.
  std::string out = "'";
  for (char ch : value) {
    if (ch == '\'') {
      // Closes the quoted run, adds an escaped quote and opens a new run: it's becomes 'it'\''s'.
      out += "'\\''";
    } else {
      out += ch;
    }
  }
  out += '\'';
  return out;
}

std::string toml_basic(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  std::size_t i = 0;
  while (i < value.size()) {
    const std::size_t at = i;
    const std::int32_t c = text::next_code_point(value, i);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (c < 0) {
          // A failed decode adds one replacement character; the loop relies on next_code_point
          // moving `i` forward then too.
          append_utf8(out, 0xFFFD);
        } else if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04X}", c);
        } else {
          // Copies the source bytes instead of encoding again, so valid text comes through byte
          // for byte.
          out.append(value.substr(at, i - at));
        }
    }
  }
  return out;
}

std::string claude_command(std::string_view program, std::string_view name) {
  // The bare -- ends the registration's own arguments, so that --workspace reaches the registered
  // program. With the program "/opt/my agent" and the name "work" the tail reads '/opt/my agent'
  // mcp --workspace work.
  return fmt::format("claude mcp add orvo -- {} mcp --workspace {}", shell_word(program), shell_word(name));
}

std::string codex_block(std::string_view program, std::string_view name) {
  // The quotes around both values stand in the format string, since toml_basic returns only the
  // inside of a string.
  return fmt::format(
      "[mcp_servers.orvo]\n"
      "command = \"{}\"\n"
      "args = [\"mcp\", \"--workspace\", \"{}\"]\n"
      "\n"
      "# 每次调用工具前先询问。去掉行首的 # 即可启用。\n"
      "# default_tools_approval_mode = \"approve\"\n",
      toml_basic(program), toml_basic(name));
}

std::array<HookupEntry, 2> hookup_entries(std::string_view program, std::string_view name) {
  // A view into `name`, valid for this call; the builders copy it into strings of their own.
  const std::string_view trimmed = text::trim_white_space(name);
  return {HookupEntry{"claude", "Claude Code", claude_command(program, trimmed)},
          HookupEntry{"codex", "Codex", codex_block(program, trimmed)}};
}

namespace {

// The hook-up text, wrapped anywhere inside its block: a path has no spaces
// to break at. Still a label to assistive tools, which read it whole.
class HookupText : public QLabel {
 public:
  HookupText(const QString& text, const QFont& font, QColor color, float line_height)
      : color_(color), line_height_(line_height) {
    // Without this, a path or name that looks like markup could be shown as rich text.
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    setMinimumWidth(0);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
  }

  bool hasHeightForWidth() const override { return true; }
  // Rounded up, so the last row is not cut by a fraction of a pixel.
  int heightForWidth(int width) const override { return static_cast<int>(std::ceil(lay_out(width, nullptr))); }
  // The preferred width is that of the longest line unwrapped; the height is then measured at that
  // width.
  QSize sizeHint() const override {
    int widest = 0;
    const QFontMetricsF m(font());
    for (const QString& line : paragraphs()) widest = std::max(widest, static_cast<int>(std::ceil(m.horizontalAdvance(line))));
    return {widest, heightForWidth(widest)};
  }
  // Zero width lets the layout squeeze the text below a long path's length, and it wraps instead
  // of widening the page.
  QSize minimumSizeHint() const override { return {0, static_cast<int>(std::ceil(line_height_))}; }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setPen(color_);
    lay_out(width(), &p);
  }

 private:
  // The text's lines (the final line feed ends the last one).
  QStringList paragraphs() const {
    QStringList lines = text().split('\n');
    // "a\nb\n" splits into three pieces, the last one empty; dropping it avoids a blank row. An
    // entirely empty text keeps its single piece.
    if (lines.size() > 1 && lines.back().isEmpty()) lines.pop_back();
    return lines;
  }
  // The height at `width`, drawing with `p` when given.
  qreal lay_out(int width, QPainter* p) const {
    const qreal w = std::max(1, width);
    // Centres the font in the row: a row of 16 with a font height of 12 starts 2 pixels down.
    const qreal ascent_pad = (line_height_ - QFontMetricsF(font()).height()) / 2;
    qreal y = 0;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    for (const QString& para : paragraphs()) {
      QTextLayout layout(para, font());
      layout.setTextOption(option);
      layout.beginLayout();
      int lines = 0;
      for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(w);
        line.setPosition(QPointF(0, y + ascent_pad));
        y += line_height_;
        ++lines;
      }
      layout.endLayout();
      // An empty paragraph takes up one row even if the layout yields no line for it.
      if (lines == 0) y += line_height_;
      if (p) layout.draw(p, QPointF(0, 0));
    }
    return y;
  }

  QColor color_;
  float line_height_;
};


QFont mono_font(float size) {
  QFont f;
  f.setFamilies({"Consolas", "DejaVu Sans Mono", "monospace"});
  f.setStyleHint(QFont::Monospace);
  // Qt accepts only pixel sizes above zero, so a tiny scale is held at 1.
  f.setPixelSize(std::max(1, px(size)));
  return f;
}

// What the page shows: it is laid out again only when this changes.
std::string shown_key(const SettingsView& v) {
  const bool chosen = v.selected < v.forms.size();
  // The flag tells "nothing selected" from a selected form with a blank name, as both give an
  // empty name. The separators keep neighbouring values from running together.
  return fmt::format("{}\x1f{}\x1f{}\x1f{}\x1f{}", chosen,
                     chosen ? text::trim_white_space(v.forms[v.selected].name) : std::string_view(), v.agent_exe,
                     v.agent_found, v.palette.background.to_qcolor().rgba());
}

class HookupPage : public QWidget {
 public:
  explicit HookupPage(SettingsView& v) : view_(v.shared_from_this()) {
    setObjectName("agent-page-接入");
    auto* col = new QVBoxLayout(this);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(px(8 * v.ui_scale));
    // rebuild casts the page's layout, so the column has to exist by now. The first call does
    // build, because key_ is still empty and a key holds at least its separators.
    rebuild(v);
    // The page holds the view weakly and does not keep it alive; once the view is gone the
    // callback does nothing.
    subscription_ = v.observe([this] {
      if (auto v = view_.upgrade()) rebuild(*v);
    });
  }

 private:
  void rebuild(SettingsView& v) {
    std::string key = shown_key(v);
    if (key == key_) return;
    key_ = std::move(key);
    auto* col = static_cast<QVBoxLayout*>(layout());
    while (QLayoutItem* item = col->takeAt(0)) {
      // Out of the page at once, so nothing finds it there; deleted later,
      // as it may hold the button whose click got here.
      if (QWidget* w = item->widget()) {
        w->hide();
        w->setParent(nullptr);
        w->deleteLater();
      }
      // takeAt hands over the item, and deleting it does not delete its widget.
      delete item;
    }
    const float z = v.ui_scale;
    if (v.selected >= v.forms.size()) {
      col->addWidget(components::caption(v.palette, z, qs(kNoWorkspace), false));
      // Without a selection the missing-program note is left out as well.
      return;
    }
    for (const HookupEntry& e : hookup_entries(v.agent_exe, v.forms[v.selected].name)) {
      col->addWidget(hookup_block(v, e));
    }
    if (!v.agent_found) col->addWidget(components::caption(v.palette, z, qs(kAgentMissing), false));
  }

  ui::WeakHandle<SettingsView> view_;
  ui::Subscription subscription_;
  std::string key_;
};

}  // namespace

// The block has no parent yet; adding it to a layout gives it one.
QWidget* hookup_block(SettingsView& v, const HookupEntry& e) {
  const float z = v.ui_scale;
  const theme::Theme& t = v.palette;
  auto* block = new components::RoundedBox(t.subtle_fill, 8 * z);
  block->setObjectName(qs(fmt::format("hookup-{}", e.key)));
  auto* col = new QVBoxLayout(block);
  const int pad = px(8 * z);
  col->setContentsMargins(pad, pad, pad, pad);
  col->setSpacing(px(6 * z));

  auto* header = new QWidget;
  auto* row = new QHBoxLayout(header);
  row->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel(qs(e.title));
  title->setTextFormat(Qt::PlainText);
  QFont f = title->font();
  f.setPixelSize(std::max(1, px(12 * z)));
  title->setFont(f);
  QPalette pal = title->palette();
  pal.setColor(QPalette::WindowText, t.foreground.to_qcolor());
  title->setPalette(pal);
  row->addWidget(title, 0, Qt::AlignVCenter);
  row->addStretch(1);
  row->addWidget(copy_button(v, fmt::format("copy-{}", e.key), e.text, qs(e.title)), 0, Qt::AlignVCenter);
  col->addWidget(header);

  // At scale 1 a row is 11 * 1.45 = 15.95 pixels high. It stays a fraction, and only the total
  // height is rounded up.
  auto* text = new HookupText(qs(e.text), mono_font(11 * z), t.muted_foreground.to_qcolor(), 11 * z * 1.45f);
  text->setObjectName(qs(fmt::format("hookup-text-{}", e.key)));
  col->addWidget(text);
  return block;
}

QWidget* render_hookup_page(SettingsView& v) { return new HookupPage(v); }

}  // namespace orvo::settings::host
