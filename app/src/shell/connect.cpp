/*
 * Opens a connection in two stages: a job on the core runtime builds the storage client, then the
 * reply, inside an update of the workspace, either opens a browser on it or records the failure.
 * The browser's events and changes lead back to the workspace through weak handles, so a browser
 * the workspace holds does not keep its owner alive.
 */
#include "shell/connect.h"

#include <array>
#include <utility>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/navigation.h"
#include "browser/view/view.h"
#include "failure/text.h"
#include "jobs/connection.h"
#include "profiles/profile.h"
#include "runtime/run_on_core.h"
#include "shell/browser_events.h"
#include "workspace_model/workspace.h"

namespace orvo::shell {

using namespace workspace_model;  // the model whose browsers the task opens

namespace {

// Steps 4.1 to 4.7 of a successful connect, inside an update of `w`.
void connect_open_browser(Workspace& w, const ConnectRequest& r, objects::Client client) {
  using browser::Browser;
  // The same identity goes to the browser and to its index, so both refer to one storage.
  const std::string identity = profiles::storage_identity(r.profile);
  ui::Handle<Browser> b =
      Browser::create(std::move(client), browser::shared_text(profiles::display_name(r.profile)), identity);
  b->thumbnails.shared = r.profile.shared_thumbnails;
  browser::data::attach_index(ui::WeakHandle<Browser>(b), identity);
  ui::update(*b, [&](Browser& x) {
    browser::data::load_listing(x);
    // A path waiting for this connection is moved out and its entry erased before the reveal, so
    // it is used once. The move must come first, as erasing destroys the string.
    if (auto pending = w.opening.pending_paths.find(r.id); pending != w.opening.pending_paths.end()) {
      std::string path = std::move(pending->second);
      w.opening.pending_paths.erase(pending);
      browser::reveal(browser::Navigator(x), std::move(path));
    }
  });
  ui::WeakHandle<Workspace> weak = r.workspace;
  const std::uint64_t id = r.id;
  // Both subscriptions share one array, and the single Subscription made from it ends both when
  // dropped. They are taken before b is moved into the pane.
  auto held = std::make_shared<std::array<ui::Subscription, 2>>();
  (*held)[0] = b->subscribe([weak, id](const browser::BrowserEvent& event) {
    weak.update([&](Workspace& x) { on_browser_event(x, id, event); });
  });
  (*held)[1] = b->observe([weak] { weak.update([](Workspace& x) { x.notify(); }); });
  w.add_browser(id, std::make_shared<browser::view::ViewPane>(std::move(b)), ui::Subscription(std::move(held)));
  w.set_status(std::string(kConnected));
}

}  // namespace

ui::UiTask connect_and_open(ConnectRequest r) {
  auto w = r.workspace.upgrade();
  // With the workspace gone no job is started and the returned task is empty.
  if (!w) return {};
  // The job runs to its end on the core runtime even when this task goes.
  auto job = runtime::run_on_core([profile = r.profile]() { return jobs::open_connection(profile); });
  // Remembers whether the request came with a window: a null pointer in the reply then means the
  // window was destroyed, while a request made without one still gets its result.
  const bool had_window = !r.window.isNull();
  return ui::await_reply(
      w.get(), job.take_receiver(),
      [r = std::move(r), had_window](Workspace& ws, std::optional<Result<objects::Client>> result) mutable {
        if (had_window && !r.window) return;
        // No reply at all becomes an ordinary error here, so the failure branch below handles it
        // and the dereferences stay valid.
        if (!result) result = Result<objects::Client>(fail(runtime::kJobCancelled));
        ui::update(ws, [&](Workspace& x) {
          x.opening.connecting.reset();
          if (*result) {
            connect_open_browser(x, r, std::move(**result));
          } else {
            // Kept for the connection's page, where it stands until the next try.
            std::string text = failure::text("连接" + failure::quoted(profiles::display_name(r.profile)), result->error());
            // The status takes the text before it is moved into the map.
            x.set_status(text);
            x.opening.connect_errors[r.id] = std::move(text);
          }
          x.notify();
        });
      });
}

void install_connect() { neighbours().connect_and_open = connect_and_open; }

}  // namespace orvo::shell
