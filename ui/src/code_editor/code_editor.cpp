/*
 * Keeps a line index and a syntax tree in step with a text input, whose observer reports edited
 * byte ranges to on_edit. Small edits adjust the tree and leave it stale until reparse or a
 * background parse catches up. Edits made between take_parse_job and finish_parse are queued, then
 * replayed onto the result. The generation number ties that result to its document.
 */
#include "code_editor/code_editor.h"

namespace orvo::code_editor {

CodeEditor::CodeEditor(text_input::TextInputStyle style) : input_(text_input::TextInput::create(style)) {
  input_->set_multiline(true);
  input_->font_family = "WenQuanYi Micro Hei Mono";
  input_->edit_observer = [this](std::size_t start, std::size_t old_end, std::size_t new_end) {
    on_edit(start, old_end, new_end);
  };
}

// The input is shared and can outlive the editor, while its observer holds a raw this.
CodeEditor::~CodeEditor() { input_->edit_observer = nullptr; }

void CodeEditor::on_edit(std::size_t start, std::size_t old_end, std::size_t new_end) {
  ++text_version_;
  // set_text indexes the new document whole.
  if (replacing_) return;
  TSInputEdit edit{};
  edit.start_byte = static_cast<std::uint32_t>(start);
  edit.old_end_byte = static_cast<std::uint32_t>(old_end);
  edit.new_end_byte = static_cast<std::uint32_t>(new_end);
  // Old positions are looked up before lines_ takes the edit, the new end after it: a newline
  // typed at byte 5 of the first line has start and old end 5, and new end 6, at row 1, column 0.
  edit.start_point = lines_.point(start);
  edit.old_end_point = lines_.point(old_end);
  lines_.edit(input_->text(), start, old_end, new_end);
  edit.new_end_point = lines_.point(new_end);
  if (new_end - start >= kLargeInsertion) {
    drop_tree();
  } else {
    if (tree_) {
      ts_tree_edit(tree_.get(), &edit);
      stale_ = true;
      ++tree_version_;
    }
    if (in_flight_) in_flight_->push_back(edit);
  }
  emit(EditorEvent{EditorEventKind::Changed});
  notify();
}

void CodeEditor::drop_tree() {
  tree_.reset();
  stale_ = false;
  refused_ = false;
  in_flight_.reset();
  // Makes finish_parse reject a job taken before this point.
  ++generation_;
  ++tree_version_;
}

void CodeEditor::set_language(std::string_view name) {
  if (name == language_name_) return;
  language_name_ = std::string(name);
  language_ = Language::for_editor(name);
  drop_tree();
  notify();
}

void CodeEditor::reset_highlighting() {
  drop_tree();
  notify();
}

void CodeEditor::set_text(std::string text) {
  replacing_ = true;
  input_->replace_text(std::make_shared<const std::string>(std::move(text)));
  replacing_ = false;
  lines_.reset(input_->text());
  drop_tree();
  notify();
}

void CodeEditor::set_read_only(bool on) {
  input_->set_read_only(on);
  notify();
}

void CodeEditor::press_enter(bool secondary) {
  if (!secondary && !input_->read_only) input_->insert_newline();
  emit(EditorEvent{EditorEventKind::Enter, secondary});
}

void CodeEditor::focus_changed(bool focused) {
  emit(EditorEvent{focused ? EditorEventKind::Focus : EditorEventKind::Blur});
}

bool CodeEditor::reparse(std::uint64_t budget_us) {
  if (!language_ || !tree_) return false;
  if (!stale_) return true;
  TreePtr next = parse(*language_, input_->text(), tree_.get(), nullptr, budget_us);
  // On failure the edited tree stays, still stale, so a background job can start from it.
  if (!next) return false;
  tree_ = std::move(next);
  stale_ = false;
  ++tree_version_;
  return true;
}

ParseJob CodeEditor::take_parse_job() {
  ParseJob job;
  job.language = language_;
  job.text = input_->content;
  if (tree_) job.old_tree.reset(ts_tree_copy(tree_.get()));
  job.generation = generation_;
  in_flight_.emplace();
  return job;
}

void CodeEditor::finish_parse(std::uint64_t generation, TreePtr tree) {
  if (generation != generation_ || !in_flight_) return;
  auto edits = std::move(*in_flight_);
  in_flight_.reset();
  if (!tree) {
    refused_ = true;
    ++tree_version_;
    notify();
    return;
  }
  for (const TSInputEdit& e : edits) ts_tree_edit(tree.get(), &e);
  tree_ = std::move(tree);
  // Replaying only shifts positions, so even one keystroke during the parse leaves the tree
  // needing another.
  stale_ = !edits.empty();
  ++tree_version_;
  notify();
}

}  // namespace orvo::code_editor
