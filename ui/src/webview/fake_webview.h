#pragma once

// A web view without a browser engine, for tests of the views that embed one:
// it records what it was asked and applies the same navigation rules when a
// test plays a navigation on it.

#include <memory>
#include <vector>

#include "webview/webview.h"

namespace orvo::webview {

class FakeWebView : public WebView {
 public:
  struct Record {
    WebViewSpec spec;
    QRectF bounds;
    bool visible = false;
    bool closed = false;
    // Navigations the view followed.
    std::vector<std::string> followed;
  };

  FakeWebView(const WebViewSpec& spec, EventSender events, std::shared_ptr<Record> record);
  ~FakeWebView() override;

  void set_bounds(const QRectF& rect, bool visible) override;
  // Plays a navigation the page started; true when the view follows it.
  bool navigate(std::string_view target, NavigationKind kind, bool main_frame);
  bool request_new_window(std::string_view target);

 private:
  NavigationPolicy policy_;
  std::shared_ptr<Record> record_;
};

// A backend whose views are fakes; each creation appends its record and the
// view, and `fail_next` makes the next creation fail.
struct FakeBackend {
  std::vector<std::shared_ptr<FakeWebView::Record>> records;
  std::vector<FakeWebView*> views;
  bool fail_next = false;

  Backend backend();
};

}  // namespace orvo::webview
