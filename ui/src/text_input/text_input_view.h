#pragma once
// The text input's widget: draws a TextInput entity with QTextLayout,
// declares its key context, listens for the 37 text_input actions, handles
// the pointer, the wheel and input methods, and tracks focus. The owner
// keeps the entity (and subscribes to its events); the widget holds a strong
// handle for drawing and weak ones in its listeners. Give it an objectName
// (the element id) so tests and views can find it.

#include <memory>

#include <QPointer>
#include <QWidget>

#include "framework/entity.h"
#include "text_input/qt_shaper.h"
#include "text_input/text_input.h"
#include "text_input/text_input_accessible.h"

namespace orvo::text_input {

// Qt's clipboard; no character palette exists on this platform.
class QtTextInputPlatform : public TextInputPlatform {
 public:
  static QtTextInputPlatform& instance();
  std::optional<std::string> read_clipboard_text() override;
  void write_clipboard_text(const std::string& text) override;
  void show_character_palette() override {}
};

// The CJK-capable default family list of the kit.
QFont default_input_font(const QFont& inherited, const std::optional<std::string>& family, float size);

class TextInputView : public QWidget {
  Q_OBJECT
 public:
  explicit TextInputView(std::shared_ptr<TextInput> input, QWidget* parent = nullptr);
  ~TextInputView() override;

  const std::shared_ptr<TextInput>& input() const { return input_; }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

 protected:
  // The InsertNewline action (Enter in a multi-line input).
  virtual void on_insert_newline();
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void inputMethodEvent(QInputMethodEvent* event) override;
  bool event(QEvent* event) override;

 private:
  void register_actions();
  void press(QMouseEvent* event);
  void sync_style();
  void on_paste();

  std::shared_ptr<TextInput> input_;
  ui::Subscription observer_;
  AccessibleSnapshot accessible_;
  std::unique_ptr<QtLineShaper> shaper_;
  std::unique_ptr<QtLineShaper> placeholder_shaper_;
  // Click counting (Qt reports double clicks only).
  int click_count_ = 0;
  quint64 last_press_time_ = 0;
  QPointF last_press_pos_;
};

}  // namespace orvo::text_input
