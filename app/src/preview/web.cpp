#include "preview/web.h"

#include <utility>

#include "browser/browser.h"
#include "preview/state.h"
#include "framework/task.h"
#include "jobs/browser_jobs.h"
#include "platform/opener.h"
#include "runtime/run_on_core.h"
#include "webview/webview.h"

namespace orvo::preview::load {

namespace {

// Drains the view's messages whenever one arrives, for as long as this view
// is the browser's live one; a message of an earlier preview opens nothing.
void webview_events_task(const PaneWork& w, std::uint64_t id, std::uint64_t generation) {
  w.preview.webview_events.on_event([weak = w.weak, id, generation] {
    weak.update([&](const PaneWork& x) {
      PreviewState& p = x.preview;
      if (p.webview != id) return;
      while (auto message = p.webview_events.try_receive()) {
        if (p.generation != generation) continue;
        platform::open_url(message->url);
      }
    });
  });
}

}  // namespace

void remove_webview(PreviewState& p) {
  if (p.webview) webview::remove_webview(*p.webview);
  p.webview.reset();
  p.webview_events = webview::EventReceiver();
}

void open_webview(const PaneWork& w, std::optional<std::string> url, std::optional<std::string> html) {
  PreviewState& p = w.preview;
  p.webview_url = std::move(url);
  p.webview_html = std::move(html);
  remove_webview(p);
  webview::WebViewSpec spec{p.webview_url, p.webview_html, p.allow_scripts, std::nullopt};
  // A page made from bucket content reaches only the bucket's own storage:
  // its links are presigned there, and nothing may carry them elsewhere.
  if (!p.webview_url && p.webview_html) spec.allowed_origins = std::vector<std::string>{w.ns.client.origin()};
  auto created = webview::create_webview(w.layout.window.data(), spec);
  if (!created) {
    p.error = browser::shared_text(created.error().full());
    p.body = body::Unavailable{};
  } else {
    p.webview = created->id;
    p.webview_events = std::move(created->events);
    p.body = body::WebView{};
    webview_events_task(w, created->id, p.generation);
  }
  w.host.redraw();
}

void toggle_scripts(const PaneWork& w) {
  PreviewState& p = w.preview;
  p.allow_scripts = !p.allow_scripts;
  open_webview(w, p.webview_url, std::nullopt);
}

void open_external(const PaneWork& w) {
  if (!w.preview.entry) return;
  auto job = runtime::run_on_core([path = w.preview.entry->path, ns = w.ns] { return jobs::presign_link(path, ns); });
  w.weak
      .await(job.take_receiver(),
             [](const PaneWork& x, std::optional<Result<std::string>> answer) {
               auto address = runtime::job_result(std::move(answer));
               if (address) {
                 platform::open_url(*address);
                 return;
               }
               // The text alone: its kind and clearing timer stay as they are.
               x.host.set_status_line(browser::shared_text(std::string(kOpenFailed) + address.error().full()));
               x.host.redraw();
             })
      .detach();
}

}  // namespace orvo::preview::load
