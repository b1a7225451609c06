/*
 * Keeps the settings view's state: the search box, one text input per form field, the workspace
 * forms, the status line and the cached page list. Loading and a finished save both go through
 * set_workspaces, which rebuilds the forms, brings the mount inputs in line with them and then
 * fills the inputs from the selected form. Changes that affect the listed pages only set
 * pages_dirty, and refresh_pages does the rebuilding. Tasks and input callbacks hold the view
 * weakly, so they do not keep a closed one alive.
 */
#include "settings/view.h"

#include <algorithm>
#include <system_error>

#include <fmt/format.h>

#include "framework/timers.h"
#include "jobs/agent_workspace_jobs.h"
#include "platform/program_path.h"
#include "runtime/run_on_core.h"
#include "text/text.h"
#include "text_input/text_input_view.h"
#include "workspace_model/workspace.h"

namespace orvo::settings {

// The inputs every view has from the start; the names after the first must equal the input ids in
// kLimitRows, by which fill_workspace_form finds them.
const std::array<std::string_view, 8> kFixedInputs = {"workspace-name",   "limit-max-read", "limit-grep-file",
                                                      "limit-grep-total", "limit-grep-files", "limit-rm",
                                                      "limit-ttl",        "limit-concurrency"};

namespace {

constexpr std::string_view kSaved = "已保存";

std::string mount_input_id(std::uint64_t id, std::string_view field) { return fmt::format("mount-{}-{}", id, field); }

}  // namespace

PageHooks& page_hooks() {
  static PageHooks p;
  return p;
}

// Returned by reference so that the source can be replaced; it is read when a view is created.
std::function<Result<std::filesystem::path>()>& program_path_source() {
  static std::function<Result<std::filesystem::path>()> source = [] { return platform::program_path(); };
  return source;
}

// Looks for the agent program beside the running one. On failure the bare program name is given
// with found false, so there is still a name to show.
AgentProgram locate_agent(const Result<std::filesystem::path>& program) {
  AgentProgram missing{std::string(kAgentProgram), false};
  if (!program || !program->has_parent_path()) return missing;
  const std::filesystem::path candidate = program->parent_path() / kAgentProgram;
  std::error_code ec;
  // status() follows links: a link to a file counts, a dangling one does not.
  const auto st = std::filesystem::status(candidate, ec);
  if (ec || st.type() != std::filesystem::file_type::regular) return missing;
  return {candidate.string(), true};
}

std::optional<std::string_view> placeholder_for(std::string_view id) {
  if (id.starts_with("mount-")) {
    // For "mount-12-bucket" the rest is "12-bucket"; what follows its first dash, "bucket", picks
    // the text.
    const std::string_view rest = id.substr(6);
    const std::size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    const std::string_view field = rest.substr(dash + 1);
    if (field == "name") return "名称";
    if (field == "bucket") return "存储桶";
    if (field == "prefix") return "前缀";
    return std::nullopt;
  }
  if (id == "workspace-name") return "名称";
  // In the unit the field shows: 256 KiB here, 16 MiB for the total below.
  if (id == "limit-max-read" || id == "limit-grep-file") return "256";
  if (id == "limit-grep-total") return "16";
  if (id == "limit-grep-files" || id == "limit-rm") return "1000";
  if (id == "limit-ttl") return "86400";
  if (id == "limit-concurrency") return "8";
  return std::nullopt;
}

text_input::TextInputStyle input_style(const theme::Theme& palette, float scale) {
  text_input::TextInputStyle s = workspace_model::input_style(palette);
  s.font_size = 13 * scale;
  s.line_height = 18 * scale;
  return s;
}

ui::Handle<SettingsView> SettingsView::create(const theme::Theme& palette) {
  // The handle has to exist before anything else is set up, since the weak handles and
  // ensure_input's shared_from_this need an owned view.
  ui::Handle<SettingsView> view(new SettingsView());
  SettingsView& v = *view;
  v.palette = palette;
  v.search_input = text_input::TextInput::create(input_style(palette, v.ui_scale));
  v.search_input->placeholder = std::make_shared<const std::string>(kSearchPlaceholder);
  ui::WeakHandle<SettingsView> weak(view);
  v.subscriptions.push_back(v.search_input->subscribe([weak](const text_input::TextInputEvent& e) {
    weak.update([&](SettingsView& s) { on_input_event(s, e); });
  }));
  const AgentProgram agent = locate_agent(program_path_source()());
  v.agent_exe = agent.exe;
  v.agent_found = agent.found;
  for (std::string_view id : kFixedInputs) ensure_input(v, id);
  activity_refresh_task(weak);
  return view;
}

SettingsView::~SettingsView() {
  // A page that holds one deletes it; one no page holds now goes here.
  for (auto& [id, w] : input_views) {
    if (w && !w->parent()) delete w.data();
  }
}

void SettingsView::refresh_pages() {
  if (!pages_dirty) return;
  pages = build_pages(query());
  // Grows only on a real rebuild, so a reader can tell by comparing numbers whether its pages are
  // stale.
  ++pages_generation;
  pages_dirty = false;
}

void on_input_event(SettingsView& v, const text_input::TextInputEvent& event) {
  // Only a change of text affects the page list; other events just redraw.
  if (event == text_input::TextInputEvent::Changed) {
    v.search_text = search_key(v.search_input->text());
    v.pages_dirty = true;
  }
  v.notify();
}

void ensure_input(SettingsView& v, std::string_view id) {
  // An input that exists is kept with its text and subscription, so repeated calls are harmless.
  if (v.inputs.contains(id)) return;
  auto input = text_input::TextInput::create(input_style(v.palette, v.ui_scale));
  if (auto placeholder = placeholder_for(id)) input->placeholder = std::make_shared<const std::string>(*placeholder);
  ui::WeakHandle<SettingsView> weak(v.shared_from_this());
  // The callback outlives this call, so it needs its own copy of the id, which may view a
  // temporary string.
  std::string key(id);
  v.input_subscriptions[key] = input->subscribe([weak, key](const text_input::TextInputEvent& e) {
    weak.update([&](SettingsView& s) {
      // Looked up on each event, so a handler installed after the input was made is used too.
      if (auto& handler = page_hooks().form_input) handler(s, key, e);
      s.notify();
    });
  });
  v.inputs.emplace(std::move(key), std::move(input));
}

// Makes the mount inputs match the mounts of all forms. Fixed inputs are never removed, and inputs
// still wanted are kept, not made anew.
void sync_mount_inputs(SettingsView& v) {
  std::vector<std::string> wanted;
  for (const auto& form : v.forms) {
    for (const auto& m : form.mounts) {
      for (std::string_view field : {"name", "bucket", "prefix"}) wanted.push_back(mount_input_id(m.id, field));
    }
  }
  for (auto it = v.inputs.begin(); it != v.inputs.end();) {
    if (it->first.starts_with("mount-") && std::find(wanted.begin(), wanted.end(), it->first) == wanted.end()) {
      // The subscription and the widget are dropped first, as both are found by the key that
      // erasing the input destroys.
      v.input_subscriptions.erase(it->first);
      if (auto w = v.input_views.extract(it->first); !w.empty() && w.mapped()) {
        // deleteLater acts only once control is back in the event loop, so the widget is hidden
        // now.
        w.mapped()->hide();
        w.mapped()->deleteLater();
      }
      it = v.inputs.erase(it);
    } else {
      ++it;
    }
  }
  for (const auto& id : wanted) ensure_input(v, id);
}

std::shared_ptr<text_input::TextInput> input_by_id(const SettingsView& v, std::string_view id) {
  auto it = v.inputs.find(id);
  return it == v.inputs.end() ? nullptr : it->second;
}

QWidget* input_view(SettingsView& v, std::string_view id) {
  auto input = input_by_id(v, id);
  if (!input) return nullptr;
  auto& slot = v.input_views[std::string(id)];
  // The widget is made on first request and kept for later ones; an empty slot gets a new widget
  // on the same input, so the text survives.
  if (!slot) {
    slot = new text_input::TextInputView(std::move(input));
    slot->setObjectName(QString::fromUtf8(id.data(), static_cast<qsizetype>(id.size())));
  }
  return slot;
}

void set_input_text(SettingsView& v, std::string_view id, std::string_view text) {
  auto input = input_by_id(v, id);
  if (!input || input->text() == text) return;
  input->set_text(text);
}

// Copies the selected form into the inputs. The mount inputs must exist by now, because
// set_input_text skips an unknown id.
void fill_workspace_form(SettingsView& v) {
  if (v.selected >= v.forms.size()) return;
  const WorkspaceForm& form = v.forms[v.selected];
  set_input_text(v, "workspace-name", form.name);
  for (const auto& m : form.mounts) {
    set_input_text(v, mount_input_id(m.id, "name"), m.name);
    set_input_text(v, mount_input_id(m.id, "bucket"), m.bucket);
    set_input_text(v, mount_input_id(m.id, "prefix"), m.prefix);
  }
  for (std::size_t i = 0; i < kLimitCount; ++i) set_input_text(v, kLimitRows[i].input_id, form.limits[i].text);
}

void set_workspaces(SettingsView& v, const std::vector<agent_config::Workspace>& workspaces,
                    profiles::ProfileList profiles) {
  std::optional<std::string> remembered;
  // Taken before the forms are replaced, and trimmed because the form holds the name as typed:
  // "dev " finds the stored "dev" again. If no name matches, the first form is selected.
  if (v.selected < v.forms.size()) remembered = std::string(text::trim_white_space(v.forms[v.selected].name));
  v.profiles = std::move(profiles);
  std::vector<WorkspaceForm> forms;
  std::uint64_t highest = 0;
  for (const auto& ws : workspaces) {
    WorkspaceForm form;
    form.name = ws.name;
    // Ids restart at 1 in each form, so forms share inputs such as mount-1-name, which hold the
    // selected form's text.
    std::uint64_t id = 0;
    for (const auto& m : ws.mounts) {
      form.mounts.push_back(MountForm{m.name, m.profile, m.bucket, m.prefix, ++id, mode_byte(m.mode)});
    }
    highest = std::max(highest, id);
    form.limits = host::limits_to_fields(ws.limits);
    form.saved_name = ws.name;
    form.serial = v.next_form_serial++;
    // Must come after name, mounts and limits are set, or the fresh form would at once count as
    // changed.
    form.saved_signature = host::form_signature(form);
    forms.push_back(std::move(form));
  }
  v.forms = std::move(forms);
  // Above the ids of all forms: with two and three mounts the highest is 3 and the next new mount
  // gets 4.
  v.next_mount_id = highest + 1;
  v.selected = 0;
  if (remembered) {
    for (std::size_t i = 0; i < v.forms.size(); ++i) {
      if (v.forms[i].name == *remembered) {
        v.selected = i;
        break;
      }
    }
  }
  sync_mount_inputs(v);
  fill_workspace_form(v);
  v.pages_dirty = true;
}

void show_status(SettingsView& v, std::shared_ptr<const std::string> text, std::uint8_t kind) {
  v.status = Status{kind, std::move(text)};
  // Each status gets its own number, which its timer compares on expiry.
  const std::uint64_t seq = ++v.status_seq;
  status_expiry_task(ui::WeakHandle<SettingsView>(v.shared_from_this()), seq);
}

void show_status(SettingsView& v, std::string text, std::uint8_t kind) {
  show_status(v, std::make_shared<const std::string>(std::move(text)), kind);
}

void apply_save_result(SettingsView& v, Result<std::vector<agent_config::Workspace>> result) {
  if (!result) {
    // The forms stay as they are, so what the user typed is not lost when a save fails.
    v.form_error = result.error().full();
  } else {
    v.form_error.reset();
    // A save brings back only workspaces, so the view's present connection list is passed along to
    // be kept.
    set_workspaces(v, *result, v.profiles);
    show_status(v, std::string(kSaved), 0);
  }
  v.notify();
}

void load_settings_task(ui::WeakHandle<SettingsView> view) {
  auto job = runtime::run_on_core([] { return jobs::load_settings(); });
  ui::await_reply(std::move(view), job.take_receiver(),
                  [](SettingsView& v, std::optional<Result<jobs::AgentSettings>> outcome) {
                    Result<jobs::AgentSettings> loaded = runtime::job_result(std::move(outcome));
                    // Cleared on failure too, or the page would go on saying that it is loading.
                    v.loading = false;
                    if (!loaded) {
                      v.form_error = std::string(kLoadFailed) + loaded.error().full();
                    } else {
                      set_workspaces(v, loaded->config.workspaces, std::move(loaded->profiles));
                    }
                    v.notify();
                  })
      .detach();
}

void status_expiry_task(ui::WeakHandle<SettingsView> view, std::uint64_t seq) {
  // A one-shot tick: the timer stops itself by answering false.
  auto timer = std::make_shared<ui::TimerHandle>();
  *timer = ui::timers().start(kStatusLifetime, [view, seq, timer]() mutable {
    view.update([&](SettingsView& v) {
      // A newer status has taken over: when number 5 replaces 4, the timer of 4 finds 5 and leaves
      // it to its own timer.
      if (v.status_seq != seq) return;
      v.status.reset();
      v.notify();
    });
    // The callback holds the handle through a shared pointer; emptying it here leaves no timer
    // handle held by its own callback.
    timer->reset();
    return false;
  });
}

void emit_host_request(SettingsView& v, HostRequest request) { v.emit(std::move(request)); }

}  // namespace orvo::settings
