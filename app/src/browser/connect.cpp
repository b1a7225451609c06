#include "browser/connect.h"

#include "browser/operations.h"

#include <array>
#include <utility>

#include "browser/data.h"
#include "browser/navigation.h"
#include "preview/preview.h"
#include "browser/operations.h"
#include "browser/view/view.h"
#include "failure/text.h"
#include "jobs/connection.h"
#include "profiles/profile.h"
#include "runtime/run_on_core.h"
#include "shell/browser_events.h"
#include "shell/workspace.h"

namespace orvo::browser {

void ModelPane::focus() {
  ui::update(*browser_, [](Browser& b) {
    b.layout.focus = FocusTarget::List;
    b.notify();
  });
}

void ModelPane::reveal(const std::string& path) {
  ui::update(*browser_, [&](Browser& b) { browser::reveal(b, path); });
}

void ModelPane::go_history(bool forward) {
  ui::update(*browser_, [&](Browser& b) { browser::go_history(b, forward); });
}

namespace data {

namespace {

// Steps 4.1 to 4.7 of a successful connect, inside an update of `w`.
void open_browser(shell::Workspace& w, const shell::ConnectRequest& r, objects::Client client) {
  const std::string identity = profiles::storage_identity(r.profile);
  ui::Handle<Browser> b = Browser::create(std::move(client), shared_text(profiles::display_name(r.profile)), identity);
  b->thumbnails.shared = r.profile.shared_thumbnails;
  attach_index(ui::WeakHandle<Browser>(b), identity);
  ui::update(*b, [&](Browser& x) {
    load_listing(x);
    if (auto pending = w.pending_paths.find(r.id); pending != w.pending_paths.end()) {
      std::string path = std::move(pending->second);
      w.pending_paths.erase(pending);
      reveal(x, std::move(path));
    }
  });
  ui::WeakHandle<shell::Workspace> weak = r.workspace;
  const std::uint64_t id = r.id;
  auto held = std::make_shared<std::array<ui::Subscription, 2>>();
  (*held)[0] = b->subscribe([weak, id](const BrowserEvent& event) {
    weak.update([&](shell::Workspace& x) { shell::on_browser_event(x, id, event); });
  });
  (*held)[1] = b->observe([weak] { weak.update([](shell::Workspace& x) { x.notify(); }); });
  w.add_browser(id, std::make_shared<view::ViewPane>(std::move(b)), ui::Subscription(std::move(held)));
  w.set_status(std::string(shell::kConnected));
}

}  // namespace

ui::UiTask connect_and_open(shell::ConnectRequest r) {
  auto w = r.workspace.upgrade();
  if (!w) return {};
  // The job runs to its end on the core runtime even when this task goes.
  auto job = runtime::run_on_core([profile = r.profile]() { return jobs::open_connection(profile); });
  const bool had_window = !r.window.isNull();
  return ui::await_reply(
      w.get(), job.take_receiver(),
      [r = std::move(r), had_window](shell::Workspace& ws,
                                     std::optional<Result<objects::Client>> result) mutable {
        if (had_window && !r.window) return;
        if (!result) result = Result<objects::Client>(fail(runtime::kJobCancelled));
        ui::update(ws, [&](shell::Workspace& x) {
          x.connecting.reset();
          if (*result) {
            open_browser(x, r, std::move(**result));
          } else {
            // Kept for the connection's page, where it stands until the next try.
            std::string text = failure::text("连接" + failure::quoted(profiles::display_name(r.profile)), result->error());
            x.set_status(text);
            x.connect_errors[r.id] = std::move(text);
          }
          x.notify();
        });
      });
}

}  // namespace data

void install() {
  shell::neighbours().connect_and_open = data::connect_and_open;
  operations::install_view_hooks();
  preview::install();
}

}  // namespace orvo::browser
