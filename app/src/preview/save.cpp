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

ui::WeakHandle<browser::Browser> weak_of(browser::Browser& b) { return ui::WeakHandle<browser::Browser>(b.shared_from_this()); }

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

void apply_outcome(browser::Browser& b, const SaveStart& start, Result<jobs::SaveOutcome> r) {
  auto& p = b.preview;
  // A save under a new name keeps applying to whatever is shown.
  const bool same_entry = start.create_new || (p.entry && p.entry->path == start.source_path);
  if (!same_entry) {
    report_elsewhere(b, r);
    return;
  }
  if (!r) {
    p.error = browser::shared_text(failure::shown(r.error()));
    b.notify();
    return;
  }
  if (std::holds_alternative<jobs::SaveConflict>(*r)) {
    p.conflict = true;
    b.notify();
    return;
  }
  const objects::Properties& meta = std::get<jobs::SavedPreview>(*r).meta;
  p.save_as_open = false;
  p.conflict = false;
  p.loaded_text = start.text;
  p.loaded_etag = meta.etag;
  p.loaded_content_type = meta.content_type;
  p.loaded_size = meta.size;
  p.loaded_modified = meta.modified;
  // A listing entry of the old version would otherwise open the old text.
  if (!start.create_new) forget_cached(p, start.key);
  b.set_status(browser::shared_text(kSaved), browser::StatusKind::Info);
  b.listing.cache.clear();
  browser::data::mark_index_stale(b);
  browser::data::load_listing(b);
  run_pending_open(b);
  b.notify();
}

}  // namespace

void forget_cached(PreviewState& p, const std::string& path) {
  std::erase_if(p.cache, [&](const CachedPreview& c) { return c.path == path; });
}

namespace {

void select_previewed_row(PreviewState& p, const browser::FolderModel& m, browser::SelectionModel& s,
                          browser::BrowserHost& host) {
  const auto& entry = p.entry;
  if (!entry || !m.visible) return;
  for (std::size_t pos = 0; pos < m.visible->size(); ++pos) {
    const browser::Row* row = m.visible_row(pos);
    if (!row || row->entry.path != entry->path) continue;
    s.rows.clear();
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

void on_prompt_answer(browser::Browser& b, std::size_t answer) {
  auto& p = b.preview;
  p.save_prompt_open = false;
  switch (answer) {
    case 0:
      // The waiting action runs only once this save has succeeded.
      save_edits(b, false);
      break;
    case 1:
      p.editing = false;
      if (p.editor) p.editor->set_read_only(true);
      run_pending_open(b);
      break;
    default:
      p.pending_open.reset();
      select_previewed_row(p, b.folder_model, b.selection_model, b);
      break;
  }
  b.notify();
}

}  // namespace

std::optional<std::string> save_as_key(std::string_view previewed_path, std::string_view typed) {
  const std::string_view name = text::trim_white_space(typed);
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos ||
      text::has_control(name)) {
    return std::nullopt;
  }
  return browser::model::parent_prefix(previewed_path) + std::string(name);
}

void save_edits(browser::Browser& b, bool overwrite) {
  const auto& p = b.preview;
  if (!p.entry || !p.editor) return;
  SaveStart start;
  start.key = p.entry->path;
  start.text = p.editor->text();
  start.expected_etag = p.loaded_etag;
  start.content_type = p.loaded_content_type;
  start.overwrite = overwrite;
  start.source_path = p.entry->path;
  spawn_save(b, std::move(start));
}

void save_as(browser::Browser& b) {
  auto& p = b.preview;
  if (!p.entry || !p.editor || !p.save_as_input) return;
  auto key = save_as_key(p.entry->path, p.save_as_input->text());
  if (!key) {
    p.error = browser::shared_text(kUseAFileName);
    b.notify();
    return;
  }
  SaveStart start;
  start.key = std::move(*key);
  start.text = p.editor->text();
  start.content_type = p.loaded_content_type;
  start.overwrite = true;
  start.create_new = true;
  start.source_path = p.entry->path;
  spawn_save(b, std::move(start));
}

void spawn_save(browser::Browser& b, SaveStart start) {
  jobs::SaveRequest request;
  request.path = start.key;
  request.content = start.text;
  request.expected_etag = start.expected_etag;
  request.content_type = start.content_type;
  request.create_new = start.create_new;
  request.skip_check = start.overwrite;
  auto reply = jobs::save_preview(b.objects_namespace(), std::move(request));
  ui::await_reply(weak_of(b), reply.take_receiver(),
                  [start = std::move(start)](browser::Browser& x, std::optional<Result<jobs::SaveOutcome>> answer) {
                    apply_outcome(x, start, runtime::job_result(std::move(answer)));
                  })
      .detach();
}

void confirm_save(browser::Browser& b, std::optional<Entry> pending, QWidget* window) {
  if (!window) window = b.layout.window.data();
  auto& p = b.preview;
  p.save_prompt_open = true;
  p.pending_open.emplace(std::move(pending));
  auto reply = ui::prompt(window, ui::PromptLevel::Warning, std::string(kSaveQuestion), std::string(),
                          {std::string(kSaveAnswer), std::string(kDontSaveAnswer), std::string(kCancelAnswer)});
  ui::await_reply(weak_of(b), std::move(reply),
                  [](browser::Browser& x, std::optional<std::size_t> answer) {
                    // A prompt closed without an answer counts as 取消.
                    on_prompt_answer(x, answer.value_or(2));
                  })
      .detach();
  b.notify();
}

void run_pending_open(browser::Browser& b) {
  auto pending = std::exchange(b.preview.pending_open, std::nullopt);
  if (!pending) return;
  if (!*pending) {
    hide_pane(b);
    return;
  }
  open_preview(b, std::move(**pending), false);
}

void hide_pane(Pane pane) {
  pane.layout.inspector_open = false;
  remove_webview(pane.preview);
  pane.layout.focus = browser::FocusTarget::List;
  pane.host.redraw();
}

}  // namespace orvo::preview::load
