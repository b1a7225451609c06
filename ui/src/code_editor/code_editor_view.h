#pragma once
// The code editor's widget: a TextInputView (so keys, pointer, wheel,
// input methods and actions are the text input's) that paints only the
// lines in view, with a line-number gutter, the active line's background,
// one row per line and a horizontal scroll, in the colours of the kit's
// editor theme. It also runs the parses: the first parse of a text on the
// blocking pool (dropped with the view or by a newer text), edits
// incrementally on the UI thread under a frame's budget.
//
// Give it an objectName (the element id) so tests and views can find it.

#include <atomic>
#include <memory>

#include "code_editor/code_editor.h"
#include "code_editor/code_line.h"
#include "code_editor/editor_theme.h"
#include "framework/task.h"
#include "text_input/text_input_view.h"

namespace orvo::code_editor {

class CodeEditorView : public text_input::TextInputView {
  Q_OBJECT
 public:
  // The budget of an incremental re-parse on the UI thread.
  static constexpr std::uint64_t kReparseBudgetUs = 4000;
  // Lines above and below the view that are coloured with it.
  static constexpr std::size_t kMarginLines = 20;

  explicit CodeEditorView(std::shared_ptr<CodeEditor> editor, QWidget* parent = nullptr);
  ~CodeEditorView() override;

  const std::shared_ptr<CodeEditor>& editor() const { return editor_; }
  QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
  // Lines shaped for the last frame (tests and benchmarks look).
  std::size_t lines_painted() const { return lines_painted_; }

 protected:
  void on_insert_newline() override;
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  // While editable, Tab types a tab; read-only, it moves the focus on.
  bool focusNextPrevChild(bool next) override;

 private:
  class Geometry;
  void sync_font();
  void drive_parse();
  void start_background_parse();
  void cancel_background_parse();
  const std::vector<HighlightSpan>& spans_for(std::size_t first_line, std::size_t last_line);
  std::vector<LineColor> colors_of_line(std::size_t start, std::size_t end, const std::vector<HighlightSpan>& spans) const;

  std::shared_ptr<CodeEditor> editor_;
  ui::Subscription editor_observer_;
  std::shared_ptr<LineCache> cache_;
  std::shared_ptr<Geometry> geometry_;
  EditorTheme painted_theme_;
  ui::UiTask parse_task_;
  std::shared_ptr<std::atomic<std::size_t>> parse_cancel_;
  std::uint64_t parse_generation_ = 0;
  // The colours of the last highlighted range, while text and tree hold.
  struct Highlighted {
    std::uint64_t tree_version = ~0ULL;
    std::uint64_t text_version = ~0ULL;
    std::size_t first_line = 0;
    std::size_t last_line = 0;
    std::vector<HighlightSpan> spans;
  } highlighted_;
  std::size_t lines_painted_ = 0;
};

}  // namespace orvo::code_editor
