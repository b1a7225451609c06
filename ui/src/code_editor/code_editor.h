#pragma once
// CodeEditor: the widget kit's multi-line input in its code-editor mode, as
// an entity. It owns a multi-line TextInput (the text, selection, undo and
// input methods) and adds what an editor of code needs: a highlight
// language chosen by name, the line index and the syntax tree kept in step
// with every edit, a read-only switch, and its own events (Changed after
// each edit, Enter with the secondary-modifier flag, Focus, Blur), delivered
// through the effect queue like TextInputEvent.
//
// The tree is built by its view: the first parse of a text in the
// background, edits re-parsed incrementally on the UI thread under a time
// budget, falling back to the background when the budget runs out. Until a
// tree exists the text shows uncoloured.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "code_editor/language.h"
#include "code_editor/line_index.h"
#include "code_editor/syntax.h"
#include "framework/entity.h"
#include "text_input/text_input.h"

namespace orvo::code_editor {

enum class EditorEventKind : std::uint8_t { Changed = 0, Enter = 1, Focus = 2, Blur = 3 };

struct EditorEvent {
  EditorEventKind kind = EditorEventKind::Changed;
  // Enter only: the secondary modifier (Ctrl) was held.
  bool secondary = false;
  friend bool operator==(const EditorEvent&, const EditorEvent&) = default;
};

// A parse for the background: the text as it was when the job was taken,
// and a copy of the tree edited to match it, if any, to parse from (a tree
// is used by one thread at a time; its copy is the runtime's way to hand it
// to another).
struct ParseJob {
  const Language* language = nullptr;
  text_input::SharedString text;
  TreePtr old_tree;
  std::uint64_t generation = 0;
};

class CodeEditor : public ui::Entity, public ui::EventEmitter<EditorEvent>, public std::enable_shared_from_this<CodeEditor> {
 public:
  static constexpr int kTabWidth = 4;
  // A larger insertion (a paste) is parsed afresh in the background, where
  // the text is checked before the runtime sees it.
  static constexpr std::size_t kLargeInsertion = 16 * 1024;

  explicit CodeEditor(text_input::TextInputStyle style);
  static std::shared_ptr<CodeEditor> create(text_input::TextInputStyle style = {}) {
    return std::make_shared<CodeEditor>(style);
  }
  ~CodeEditor() override;

  const std::shared_ptr<text_input::TextInput>& input() const { return input_; }

  // "c", "cpp", "rust", ... (Language::for_editor); any other name, "text"
  // among them, shows plain text.
  void set_language(std::string_view name);
  const std::string& language_name() const { return language_name_; }
  const Language* language() const { return language_; }
  // Drops the tree and the colours; they are rebuilt from the text.
  void reset_highlighting();
  // Replaces the whole text: a new document with its own undo history and
  // the caret at its start. Emits no Changed: nobody edited it.
  void set_text(std::string text);
  const std::string& text() const { return input_->text(); }
  void set_read_only(bool on);
  bool read_only() const { return input_->read_only; }

  // --- from the view ---
  // Enter: inserts a line break when editable (the plain key), and tells the
  // owner either way.
  void press_enter(bool secondary);
  void focus_changed(bool focused);

  // --- syntax state, for the view ---
  const LineIndex& lines() const { return lines_; }
  const TSTree* tree() const { return tree_.get(); }
  // Bumped on every change of the text.
  std::uint64_t text_version() const { return text_version_; }
  // Bumped whenever the tree changes: colours drawn before are stale.
  std::uint64_t tree_version() const { return tree_version_; }
  // A language is set and the tree is missing or behind the text.
  bool needs_parse() const { return language_ && !refused_ && (!tree_ || stale_); }
  bool parse_in_flight() const { return in_flight_.has_value(); }
  // Re-parses an edited tree on this thread; false when there is no tree to
  // start from or `budget_us` ran out.
  bool reparse(std::uint64_t budget_us);
  // A background parse of the text as it is now; the editor counts edits
  // from here on, to apply them to the result.
  ParseJob take_parse_job();
  // The background parse's result (nullptr: the text was refused, and stays
  // uncoloured until the next text, language or reset). A result for an
  // earlier text, language or reset is dropped.
  void finish_parse(std::uint64_t generation, TreePtr tree);
  // The job in flight was dropped (its view went away or a new one started).
  void abandon_parse() { in_flight_.reset(); }
  // Changes with every new text, language or reset.
  std::uint64_t generation() const { return generation_; }

 private:
  void on_edit(std::size_t start, std::size_t old_end, std::size_t new_end);
  void drop_tree();

  std::shared_ptr<text_input::TextInput> input_;
  std::string language_name_ = "text";
  const Language* language_ = nullptr;
  LineIndex lines_;
  TreePtr tree_;
  bool stale_ = false;
  bool refused_ = false;
  bool replacing_ = false;
  std::uint64_t text_version_ = 0;
  std::uint64_t tree_version_ = 0;
  std::uint64_t generation_ = 0;
  // While a background parse runs: the edits made since its snapshot.
  std::optional<std::vector<TSInputEdit>> in_flight_;
};

}  // namespace orvo::code_editor
