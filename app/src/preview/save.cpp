/*
 * Carries edited text from the editor to storage and brings the outcome back into the preview
 * record. Plain saves and saves under a new name both fill a SaveStart and go through spawn_save,
 * whose reply ends in apply_outcome. confirm_save parks an action in pending_open before it asks,
 * and on_prompt_answer then saves, drops the edits or cancels. The parked action is the state that
 * links prompt, save and opening: it runs after a save has succeeded or been declined.
 */
#include "preview/save.h"

#include <utility>
#include <variant>

#include "browser/data.h"
#include "preview/load/jobs.h"
#include "preview/open.h"
#include "preview/web.h"
#include "code_editor/code_editor.h"
#include "failure/text.h"
#include "framework/prompt.h"
#include "framework/task.h"
#include "text/text.h"
#include "text_input/text_input.h"

namespace orvo::preview::load {

namespace {

// A save that ends after another file was opened must not touch that
// file's version fields: it only reports, in the status line.
void report_elsewhere(browser::data::Reload reload, const Result<jobs::SaveOutcome>& r) {
  if (!r) {
    reload.host.set_status(browser::shared_text(failure::shown(r.error())), browser::StatusKind::Error);
    return;
  }
  if (std::holds_alternative<jobs::SaveConflict>(*r)) {
    reload.host.set_status(browser::shared_text(kChangedSinceOpened), browser::StatusKind::Warning);
    return;
  }
  reload.host.set_status(browser::shared_text(kSaved), browser::StatusKind::Info);
  browser::data::reload_changed(reload);
}

// Success alone reaches run_pending_open. An error or a conflict returns earlier and leaves
// pending_open set, so a later save that succeeds, such as an overwrite after the conflict, still
// carries out the waiting action.
void apply_outcome(const PaneWork& w, const SaveStart& start, Result<jobs::SaveOutcome> r) {
  auto& p = w.preview;
  // A save under a new name keeps applying to whatever is shown.
  const bool same_entry = start.create_new || (p.entry && p.entry->path == start.source_path);
  // Example: a.txt is being saved and b.txt is opened before the job ends. source_path is a.txt
  // but the entry is b.txt, so the outcome goes to report_elsewhere.
  if (!same_entry) {
    report_elsewhere(w.reload, r);
    return;
  }
  if (!r) {
    p.error = browser::shared_text(failure::shown(r.error()));
    w.host.redraw();
    return;
  }
  if (std::holds_alternative<jobs::SaveConflict>(*r)) {
    p.conflict = true;
    w.host.redraw();
    return;
  }
  // Conflicts have returned above; std::get would throw if the outcome held another alternative.
  const objects::Properties& meta = std::get<jobs::SavedPreview>(*r).meta;
  p.save_as_open = false;
  p.conflict = false;
  // Takes the text that was sent, not the editor's present text: anything typed while the job ran
  // is not in storage yet and must still differ from loaded_text.
  p.loaded_text = start.text;
  // The next plain save sends this ETag as the expected one. With the old value kept, it would
  // conflict with this very save.
  p.loaded_etag = meta.etag;
  p.loaded_content_type = meta.content_type;
  p.loaded_size = meta.size;
  p.loaded_modified = meta.modified;
  // A listing entry of the old version would otherwise open the old text.
  if (!start.create_new) forget_cached(p, start.key);
  w.host.set_status(browser::shared_text(kSaved), browser::StatusKind::Info);
  browser::data::Reload reload = w.reload;
  browser::data::reload_changed(reload);
  // Comes after the loaded fields are set, because it may show another entry or hide the pane.
  run_pending_open(w);
  w.host.redraw();
}

}  // namespace

void forget_cached(PreviewState& p, const std::string& path) {
  std::erase_if(p.cache, [&](const CachedPreview& c) { return c.path == path; });
}

namespace {

// Puts the list's selection back on the previewed file after a cancelled switch. When that file is
// not among the visible rows, the selection stays as it is.
void select_previewed_row(PreviewState& p, const browser::FolderModel& m, browser::SelectionModel& s,
                          browser::BrowserHost& host) {
  const auto& entry = p.entry;
  if (!entry || !m.visible) return;
  for (std::size_t pos = 0; pos < m.visible->size(); ++pos) {
    const browser::Row* row = m.visible_row(pos);
    if (!row || row->entry.path != entry->path) continue;
    s.rows.clear();
    // The set takes the value stored in visible, while cursor and anchor take the position. With
    // visible = {4, 7, 2} and the file at position 1, rows becomes {7} and both others become 1.
    s.rows.insert((*m.visible)[pos]);
    s.cursor = pos;
    s.anchor = pos;
    s.update_summary(m.rows ? *m.rows : browser::RowList(), *m.visible);
    // The render must not take this for a new selection to preview.
    p.shown_revision = s.revision;
    host.redraw();
    return;
  }
}

// The answer is an index into the button list given by confirm_save, so the cases must keep that
// order: 0 saves, 1 drops the edits, 2 cancels.
void on_prompt_answer(const PaneWork& w, std::size_t answer) {
  auto& p = w.preview;
  p.save_prompt_open = false;
  switch (answer) {
    case 0:
      // The waiting action runs only once this save has succeeded.
      save_edits(w, false);
      break;
    case 1:
      p.editing = false;
      if (p.editor) p.editor->set_read_only(true);
      run_pending_open(w);
      break;
    default:
      p.pending_open.reset();
      select_previewed_row(p, w.nav.folder_model, w.nav.selection, w.host);
      break;
  }
  w.host.redraw();
}

}  // namespace

// Example: "docs/a.txt" with " b.txt " typed gives "docs/b.txt"; "x/b.txt" gives nothing, so a
// name cannot lead into another folder.
std::optional<std::string> save_as_key(std::string_view previewed_path, std::string_view typed) {
  const std::string_view name = text::trim_white_space(typed);
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
      text::has_control(name)) {
    return std::nullopt;
  }
  return browser::model::parent_prefix(previewed_path) + std::string(name);
}

void save_edits(const PaneWork& w, bool overwrite) {
  const auto& p = w.preview;
  if (!p.entry || !p.editor) return;
  SaveStart start;
  start.key = p.entry->path;
  start.text = p.editor->text();
  start.expected_etag = p.loaded_etag;
  start.content_type = p.loaded_content_type;
  start.overwrite = overwrite;
  start.source_path = p.entry->path;
  spawn_save(w, std::move(start));
}

void save_as(const PaneWork& w) {
  auto& p = w.preview;
  if (!p.entry || !p.editor || !p.save_as_input) return;
  auto key = save_as_key(p.entry->path, p.save_as_input->text());
  if (!key) {
    p.error = browser::shared_text(kUseAFileName);
    w.host.redraw();
    return;
  }
  SaveStart start;
  start.key = std::move(*key);
  start.text = p.editor->text();
  start.content_type = p.loaded_content_type;
  start.overwrite = true;
  start.create_new = true;
  start.source_path = p.entry->path;
  spawn_save(w, std::move(start));
}

// The request gets copies of the fields because start itself moves into the callback, where
// apply_outcome needs its text, key and source path.
void spawn_save(const PaneWork& w, SaveStart start) {
  jobs::SaveRequest request;
  request.path = start.key;
  request.content = start.text;
  request.expected_etag = start.expected_etag;
  request.content_type = start.content_type;
  request.create_new = start.create_new;
  request.skip_check = start.overwrite;
  auto reply = jobs::save_preview(w.ns, std::move(request));
  w.weak
      .await(reply.take_receiver(),
             [start = std::move(start)](const PaneWork& x, std::optional<Result<jobs::SaveOutcome>> answer) {
               apply_outcome(x, start, runtime::job_result(std::move(answer)));
             })
      .detach();
}

void confirm_save(const PaneWork& w, std::optional<Entry> pending, QWidget* window) {
  if (!window) window = w.layout.window.data();
  auto& p = w.preview;
  p.save_prompt_open = true;
  // pending_open is an optional inside an optional. The outer one says that something waits; an
  // empty inner one means closing the pane. emplace keeps the two apart, so an empty pending still
  // counts as waiting.
  p.pending_open.emplace(std::move(pending));
  auto reply = ui::prompt(window, ui::PromptLevel::Warning, std::string(kSaveQuestion), std::string(),
                          {std::string(kSaveAnswer), std::string(kDontSaveAnswer), std::string(kCancelAnswer)});
  w.weak
      .await(std::move(reply),
             [](const PaneWork& x, std::optional<std::size_t> answer) {
               // A prompt closed without an answer counts as 取消.
               on_prompt_answer(x, answer.value_or(2));
             })
      .detach();
  w.host.redraw();
}

void run_pending_open(const PaneWork& w) {
  // Emptied before acting, so one parked action cannot run twice.
  auto pending = std::exchange(w.preview.pending_open, std::nullopt);
  if (!pending) return;
  if (!*pending) {
    hide_pane(w);
    return;
  }
  open_preview(w, std::move(**pending), false);
}

void hide_pane(Pane pane) {
  pane.layout.inspector_open = false;
  remove_webview(pane.preview);
  pane.layout.focus = browser::FocusTarget::List;
  pane.host.redraw();
}

}  // namespace orvo::preview::load
