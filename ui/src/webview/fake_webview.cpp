/*
 * Stands in for a web view by writing calls into a Record shared with the test and leaving
 * navigation decisions to a NavigationPolicy. FakeBackend makes the views and keeps their records.
 */
#include "webview/fake_webview.h"

namespace orvo::webview {

FakeWebView::FakeWebView(const WebViewSpec& spec, EventSender events, std::shared_ptr<Record> record)
    : policy_(spec.url.value_or(std::string()), spec.url || !spec.html ? std::string() : "fake:/document",
              std::move(events)),
      record_(std::move(record)) {
  // The parameter was moved from in the initialiser list, so only the member may be used here.
  record_->spec = spec;
}

// The shared record outlives the view, so a test can still read this flag.
FakeWebView::~FakeWebView() { record_->closed = true; }

void FakeWebView::set_bounds(const QRectF& rect, bool visible) {
  record_->bounds = rect;
  record_->visible = visible;
}

bool FakeWebView::navigate(std::string_view target, NavigationKind kind, bool main_frame) {
  const bool follow = policy_.on_navigation(target, kind, main_frame);
  if (follow) record_->followed.emplace_back(target);
  return follow;
}

bool FakeWebView::request_new_window(std::string_view target) { return policy_.on_new_window(target); }

// The returned function captures this FakeBackend by pointer, so the object must stay in place
// while the function is in use.
Backend FakeBackend::backend() {
  return [this](QWidget*, const WebViewSpec& spec, EventSender events) -> Result<std::unique_ptr<WebView>> {
    if (fail_next) {
      fail_next = false;
      return fail("the fake web view refused to start");
    }
    auto record = std::make_shared<FakeWebView::Record>();
    auto view = std::make_unique<FakeWebView>(spec, std::move(events), record);
    records.push_back(record);
    // This pointer does not own the view; it dangles once the caller destroys it.
    views.push_back(view.get());
    return view;
  };
}

}  // namespace orvo::webview
