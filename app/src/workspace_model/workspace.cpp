/*
 * Builds the workspace and applies what reaches it from outside: the start-up load, the filter's
 * events and the change feed's visits to open browsers. create() wires these up and returns while
 * the load is still running. finish_load later moves the results in and clears `loading`, which
 * select_connection and toggle_sidebar check before they act.
 */
#include "workspace_model/workspace.h"

#include "changes/feed.h"
#include "framework/task.h"
#include "runtime/run_on_core.h"
#include "components/input_style.h"
#include "workspace_model/dashboard_model.h"

namespace orvo::workspace_model {

namespace {

std::shared_ptr<const std::string> shared_text(std::string_view text) {
  return std::make_shared<const std::string>(text);
}

void start_load(const ui::Handle<Workspace>& workspace) {
  auto reply = runtime::run_on_core([] { return jobs::load_workspace(); });
  ui::await_reply(workspace.get(), reply.take_receiver(),
                  [](Workspace& w, std::optional<Result<jobs::WorkspaceLoad>> outcome) {
                    ui::update(w, [&](Workspace& ws) { ws.finish_load(std::move(outcome)); });
                  })
      .detach();
}

}  // namespace

text_input::TextInputStyle filter_style(const theme::Theme& t) { return components::filter_style(t); }

text_input::TextInputStyle input_style(const theme::Theme& t) { return components::input_style(t); }

std::shared_ptr<text_input::TextInput> new_multiline_input(const theme::Theme& t, float zoom,
                                                           std::string_view placeholder) {
  text_input::TextInputStyle style = components::input_style(t);
  // Only this copy of the style is scaled: at zoom 1.5, 13 px text on 18 px lines becomes 19.5 on
  // 27.
  style.font_size *= zoom;
  style.line_height *= zoom;
  auto input = text_input::TextInput::create(style);
  input->placeholder = shared_text(placeholder);
  // The placeholder's wording decides the behaviour here, so rewording it can turn the input into
  // a single-line one.
  if (placeholder.starts_with("留空")) {
    input->multiline = true;
    input->key_context = "MultilineInput";
  }
  return input;
}

Workspace::Workspace() : status(shared_text(kReady)) {}

Workspace::~Workspace() = default;

ui::Handle<Workspace> Workspace::create() {
  ui::Handle<Workspace> ws(new Workspace());
  ws->theme = theme::current_theme();
  ws->dashboard = std::make_shared<dashboard::DashboardModel>();
  // Takes its colours from the workspace's theme, which therefore has to be set first.
  ws->sidebar.filter_input = text_input::TextInput::create(components::filter_style(ws->theme));
  ws->sidebar.filter_input->placeholder = shared_text(kFilterPlaceholder);
  // The workspace owns the input that calls back into it; a strong handle in the callback could
  // keep both alive for good.
  ui::WeakHandle<Workspace> weak(ws);
  ws->sidebar.filter_subscription =
      ws->sidebar.filter_input->subscribe([weak](const text_input::TextInputEvent& event) {
        weak.update([&](Workspace& w) { on_input_event(w, event); });
      });
  ws->persist = persistence::start_writer();
  start_load(ws);
  ws->change_feed = changes::follow_changes(followed_browsers(weak));
  // These hooks are optional and run before the load has filled the fields, so they must cope with
  // empty profiles and state.
  if (auto& refresh = neighbours().start_dashboard_refresh) refresh(*ws);
  if (auto& build = neighbours().build_migration_page) build(*ws);
  return ws;
}

// Puts a new string in place instead of editing the old one, so whoever still holds the earlier
// pointer keeps its text unchanged.
void Workspace::set_status(std::string text) { status = std::make_shared<const std::string>(std::move(text)); }

void Workspace::finish_load(std::optional<Result<jobs::WorkspaceLoad>> outcome) {
  // A missing answer becomes an ordinary error, leaving one failure path below.
  if (!outcome) outcome = Result<jobs::WorkspaceLoad>(fail(runtime::kJobCancelled));
  if (*outcome) {
    jobs::WorkspaceLoad& load = **outcome;
    usage = std::move(load.usage);
    has_migrations = load.has_migrations;
    profiles = std::move(load.profiles);
    favorites = std::move(load.favorites);
    state = std::move(load.state);
    // An error in reading the state alone does not discard the rest of the load; it only shows in
    // the status.
    if (load.state_error) set_status(std::string(kReadFailed) + load.state_error->full());
  } else {
    set_status(std::string(kReadFailed) + outcome->error().full());
  }
  // Cleared after a failure as well, otherwise selecting and toggling would stay blocked.
  loading = false;
  if (auto& reload = neighbours().reload_migration_jobs) reload(*this);
  notify();
}

changes::BrowserList followed_browsers(ui::WeakHandle<Workspace> workspace) {
  return [workspace = std::move(workspace)](const std::function<void(changes::FollowedBrowser&)>& visit) {
    workspace.update([&](Workspace& w) {
      // A snapshot: a reload may change the workspace's list.
      const std::vector<OpenBrowser> browsers = w.browsers;
      for (const OpenBrowser& open : browsers) {
        // The snapshot shares ownership of each browser, so one dropped from the list during a
        // visit lives until the loop ends. Entries with nothing to follow are skipped.
        if (changes::FollowedBrowser* browser = open.browser ? open.browser->followed() : nullptr) visit(*browser);
      }
    });
  };
}

// Open browsers stay in the list, so selecting such a connection again needs no new connect.
void show_dashboard(Workspace& w, QWidget* window) {
  w.selection.reset();
  w.show_migrations = false;
  if (window) window->setWindowTitle(QString::fromUtf8(kProductName.data(), kProductName.size()));
  w.focus_workspace();
  w.notify();
}


std::int64_t shown_clock(std::int64_t now) {
  // The remainder takes the sign of `now`, so negative times need the extra 60: 125 gives 120, and
  // -5 gives -60, not 0.
  const std::int64_t r = now % 60;
  return now - (r < 0 ? r + 60 : r);
}


void on_input_event(Workspace& w, text_input::TextInputEvent event) {
  switch (event) {
    case text_input::TextInputEvent::Changed:
      w.sidebar.filter_text = w.sidebar.filter_input->text();
      break;
    case text_input::TextInputEvent::Submit:
      break;
    case text_input::TextInputEvent::Cancel:
      w.sidebar.filter_input->set_text(std::string_view());
      // Cleared directly, so the filter is empty whether or not set_text raises Changed.
      w.sidebar.filter_text.clear();
      break;
  }
  w.notify();
}

}  // namespace orvo::workspace_model
