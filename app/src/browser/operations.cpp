/*
 * Runs the inline name editor, folder creation and deletion. Storage work goes to the core
 * runtime, and its answer comes back through `back<T>()`, which hands the handler a new `T`
 * instead of references kept from the start. Each edit of the name starts a numbered check, and
 * `apply_name_edit` goes on only when no check is running and no error is set. A rename is then
 * passed to `confirm_move`, while new folders and deletes finish in `on_operation_done`.
 */
#include "browser/operations.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include <QPointer>
#include <QWidget>

#include "browser/data.h"
#include "browser/navigation.h"
#include "failure/text.h"
#include "format/format.h"
#include "framework/prompt.h"
#include "framework/task.h"
#include "jobs/browser_jobs.h"
#include "runtime/run_on_core.h"
#include "text/text.h"

namespace orvo::browser::operations {

namespace {

void check_target_task(const Work& w, std::string key, bool is_dir, std::uint64_t generation) {
  auto job =
      runtime::run_on_core([key = std::move(key), is_dir, ns = w.ns] { return jobs::check_exists(key, is_dir, ns); });
  w.back<NameEditing>()
      .await(job.take_receiver(),
             [generation](NameEditing e, std::optional<Result<bool>> answer) {
               // A later keystroke or a reopened editor superseded it.
               if (e.editor.check_generation != generation) return;
               auto r = runtime::job_result(std::move(answer));
               e.editor.checking = false;
               // A check that failed leaves an error as well, so a name whose existence is unknown
               // cannot be applied.
               if (!r) {
                 e.editor.error = shared_text(std::string(kCheckFailed) + r.error().full());
               } else {
                 e.editor.error = *r ? shared_text(kNameExists) : nullptr;
               }
               e.nav.host.redraw();
             })
      .detach();
}

void create_folder_task(const Work& w, std::string key) {
  auto job = runtime::run_on_core([key = std::move(key), ns = w.ns] { return jobs::create_folder(key, ns); });
  w.back<data::Reload>()
      .await(job.take_receiver(),
             [](data::Reload done, std::optional<Result<void>> r) {
               on_operation_done(std::move(done), runtime::job_result(std::move(r)));
             })
      .detach();
}

// `had_window` is kept beside the pointer because a null `QPointer` alone cannot tell a window
// since destroyed from a call made without one.
void delete_task(const Work& w, std::vector<Entry> entries, QPointer<QWidget> window, bool had_window) {
  auto job = runtime::run_on_core([entries = std::move(entries), ns = w.ns] {
    return jobs::delete_selection(entries, ns.identity, ns);
  });
  w.back<data::Reload>()
      .await(job.take_receiver(),
             [window, had_window](data::Reload done, std::optional<Result<void>> answer) {
               if (had_window && !window) return;
               auto r = runtime::job_result(std::move(answer));
               // Sent only on success, and before `r` is moved into the completion.
               if (r) done.host.emit_event(BrowserEvent{BrowserEvent::FavoritesChanged{}});
               on_operation_done(std::move(done), std::move(r));
             })
      .detach();
}

}  // namespace

NameEditing::NameEditing(Browser& browser) : editor(browser.name_editor), nav(browser), work(browser) {}

void begin_rename(NameEditing e, NameEdit target, QWidget* window) {
  ViewLayout& layout = e.nav.layout;
  // The editor's keys are handled for the window it opened in, while it lasts.
  if (window) {
    layout.window = window;
    layout.window_bound = true;
  }
  if (auto* rename = std::get_if<NameEdit::Rename>(&target.target)) {
    const Entry& entry = rename->entry;
    e.editor.input->set_text(entry.name);
    // Preselects the part before the last dot, so typing keeps the extension: "a.tar.gz" selects
    // "a.tar". A leading dot does not count, so ".profile" is selected whole, as are names without
    // a dot and folder names such as "v1.2".
    std::size_t end = entry.name.size();
    if (!entry.is_dir) {
      const auto dot = entry.name.rfind('.');
      if (dot != std::string::npos && dot != 0) end = dot;
    }
    e.editor.input->selection = {0, end};
    e.editor.input->selection_reversed = false;
  } else {
    e.editor.input->set_text(std::string_view());
    // Replaces whatever prefix the caller passed with the folder shown now.
    std::get<NameEdit::NewFolder>(target.target).prefix = e.nav.folder;
  }
  // Has to be stored before the check, which returns early when there is no edit. The move also
  // ends the use of `rename` and `entry` above.
  e.editor.edit = std::move(target);
  check_name_edit(e);
  layout.focus = FocusTarget::NameEditor;
  e.nav.host.redraw();
}

void check_name_edit(NameEditing e) {
  NameEditor& editor = e.editor;
  // Raised before any return, so an answer still on its way is dropped even when the new text
  // fails the local rules; otherwise it could overwrite that error.
  const std::uint64_t generation = ++editor.check_generation;
  if (!editor.edit) return;
  std::string old_name;
  std::string parent;
  // A new folder keeps these defaults: an empty old name and a key ending in "/".
  bool is_dir = true;
  if (const auto* rename = std::get_if<NameEdit::Rename>(&editor.edit->target)) {
    old_name = rename->entry.name;
    parent = model::parent_prefix(rename->entry.path);
    is_dir = rename->entry.is_dir;
  } else {
    parent = std::get<NameEdit::NewFolder>(editor.edit->target).prefix;
  }
  const std::string typed = editor.input->text();
  const auto check = format::check_new_name(old_name, typed);
  if (check != format::NameCheck::Ok) {
    editor.error = shared_text(format::message(check));
    editor.checking = false;
    e.nav.host.redraw();
    return;
  }
  editor.error = nullptr;
  // Set before the job starts, so Enter pressed while the answer is awaited applies nothing.
  editor.checking = true;
  // For a folder in "docs/", typing " new " checks "docs/new/". The trimming must match that in
  // `apply_name_edit`, or the key checked would differ from the key written.
  std::string key = parent + std::string(text::trim_white_space(typed));
  if (is_dir) key.push_back('/');
  check_target_task(e.work, std::move(key), is_dir, generation);
  e.nav.host.redraw();
}

void apply_name_edit(NameEditing e, QWidget* window) {
  NameEditor& editor = e.editor;
  if (editor.checking || editor.error || !editor.edit) return;
  // The edit is taken out and cleared first, which closes the editor and makes a second Enter stop
  // at the test above.
  NameEdit edit = std::move(*editor.edit);
  editor.edit.reset();
  const std::string name(text::trim_white_space(editor.input->text()));
  if (auto* rename = std::get_if<NameEdit::Rename>(&edit.target)) {
    std::string to = model::parent_prefix(rename->entry.path) + name;
    if (rename->entry.is_dir) to.push_back('/');
    // Gets a copy, as `to` is moved into `confirm_move` next. The new row is normally not listed
    // yet, so the key waits for a later listing.
    reveal_when_listed(e.nav, to);
    confirm_move(e.work, {std::move(rename->entry)}, std::move(to), true, window);
  } else {
    std::string key = std::get<NameEdit::NewFolder>(edit.target).prefix + name + "/";
    reveal_when_listed(e.nav, key);
    create_folder_task(e.work, std::move(key));
  }
  e.nav.layout.focus = FocusTarget::List;
  e.nav.host.redraw();
}

// A check still running may yet set `error` or `checking` on the closed editor. That does no harm
// to the next edit, because `begin_rename` runs a new check that sets both again.
void close_name_edit(NameEditor& editor, BrowserHost& host) {
  editor.edit.reset();
  host.redraw();
}

void on_name_edit_event(NameEditing e, text_input::TextInputEvent event, QWidget* window) {
  switch (event) {
    case text_input::TextInputEvent::Changed:
      check_name_edit(e);
      break;
    case text_input::TextInputEvent::Submit:
      // Enter is not remembered: pressed during a check it does nothing, and the user has to press
      // it again once the answer is in.
      apply_name_edit(e, window);
      break;
    case text_input::TextInputEvent::Cancel:
      close_name_edit(e.editor, e.nav.host);
      break;
  }
}

DeleteQuestion delete_question(const std::vector<Entry>& entries) {
  DeleteQuestion q;
  const bool any_folder = std::any_of(entries.begin(), entries.end(), [](const Entry& e) { return e.is_dir; });
  if (entries.size() == 1) {
    const Entry& e = entries.front();
    // The only name goes into the question itself, so the detail holds just the fixed sentences.
    q.message = std::string(e.is_dir ? "删除文件夹" : "删除文件") + failure::quoted(e.name) + "？";
  } else {
    q.message = "删除所选的 " + std::to_string(entries.size()) + " 个对象？";
    // For five entries the detail quotes the first three names and then counts the other 2; with
    // three or fewer no count is added.
    const std::size_t shown = std::min(entries.size(), kDeleteNamesShown);
    for (std::size_t i = 0; i < shown; ++i) {
      if (i > 0) q.detail += "、";
      q.detail += failure::quoted(entries[i].name);
    }
    if (entries.size() > shown) q.detail += " 及另外 " + std::to_string(entries.size() - shown) + " 项";
    q.detail += "\n";
  }
  if (any_folder) q.detail += kDeleteFolderSentence;
  q.detail += kDeleteForGood;
  return q;
}

void confirm_delete(const Work& w, std::vector<Entry> entries, QWidget* window) {
  if (entries.empty()) return;
  DeleteQuestion question = delete_question(entries);
  // Nothing is kept after a delete: Return must not be the way to it.
  auto reply = ui::prompt(window, ui::PromptLevel::Warning, std::move(question.message), std::move(question.detail),
                          {std::string(kDeleteAnswer), std::string(kCancelAnswer)}, 1);
  // The window may be destroyed while the prompt is open, so it is tested again when the answer
  // arrives. An empty answer, from a prompt closed without a choice, does not compare equal to 0
  // and so deletes nothing.
  QPointer<QWidget> win(window);
  const bool had_window = window != nullptr;
  w.back<Work>()
      .await(
          std::move(reply),
          [entries = std::move(entries), win, had_window](const Work& now, std::optional<std::size_t> answer) mutable {
            // Only "删除" goes on; "取消", a closed prompt or a window gone delete nothing.
            if (answer != 0u || (had_window && !win)) return;
            delete_task(now, std::move(entries), win, had_window);
          })
      .detach();
}

// Shared end of folder creation and deletion. A failure differs only in its status text and kind;
// the reload and redraw follow either way.
void on_operation_done(data::Reload done, Result<void> outcome) {
  if (outcome) {
    done.host.set_status(shared_text(kDone), StatusKind::Info);
  } else {
    done.host.set_status(shared_text(std::string(kFailed) + failure::shown(outcome.error())), StatusKind::Error);
  }
  data::reload_changed(done);
  done.host.redraw();
}

}  // namespace orvo::browser::operations
