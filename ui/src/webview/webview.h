#pragma once

// Embedded web views: created with fixed safety settings, kept in a per-thread
// registry under ids that are never reused, moved when the layout changes and
// removed by id. A page never leaves its document on its own: only a link the
// user clicked in the main frame to another web page is passed to the owner
// (as an OpenExternal event) for the system browser; redirects, refreshes,
// scripts, frames and new-window requests stay inside or go nowhere.

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <QRectF>

#include "error/error.h"

class QWidget;

namespace orvo::webview {

struct WebViewSpec {
  std::optional<std::string> url;   // loaded when present
  std::optional<std::string> html;  // shown when there is no url
  bool allow_scripts = false;
  // When set, the page loads nothing but from these origins ("scheme://host"
  // with a port unless it is the scheme's own), data: addresses and its own
  // document: for pages built from content someone else wrote.
  std::optional<std::vector<std::string>> allowed_origins;
};

// The page asked to go to this address and the view did not follow.
struct OpenExternal {
  std::string url;
};
using WebViewEvent = OpenExternal;

enum class NavigationVerdict { Allow, OpenOutside, Block };

// Pure: the verdict for `target` in a view whose own address is `own` (empty
// when it shows a document of its own).
NavigationVerdict classify_navigation(std::string_view target, std::string_view own);

// Pure: whether a page limited to `origins` may request `url`.
bool request_allowed(std::string_view url, const std::vector<std::string>& origins);

enum class NavigationKind { LinkClicked, Typed, FormSubmitted, BackForward, Reload, Redirect, Other };

inline constexpr std::size_t kEventCapacity = 32;

namespace detail {
struct EventQueue {
  std::deque<WebViewEvent> events;
  std::function<void()> notify;
};
}  // namespace detail

// The owner's end of a view's event channel; dropping it makes further events
// vanish.
class EventReceiver {
 public:
  EventReceiver() = default;
  explicit EventReceiver(std::shared_ptr<detail::EventQueue> queue) : queue_(std::move(queue)) {}
  std::optional<WebViewEvent> try_receive();
  // Called on the UI thread, after the handler that sent, whenever an event
  // was queued.
  void on_event(std::function<void()> notify);
  std::size_t pending() const { return queue_ ? queue_->events.size() : 0; }

 private:
  std::shared_ptr<detail::EventQueue> queue_;
};

// The view's end: a send to a full channel (32 waiting) or a dropped receiver
// loses the event.
class EventSender {
 public:
  EventSender() = default;
  explicit EventSender(std::weak_ptr<detail::EventQueue> queue) : queue_(std::move(queue)) {}
  bool send(WebViewEvent event) const;

 private:
  std::weak_ptr<detail::EventQueue> queue_;
};

// The navigation rules one view applies; shared by the real view and the fake.
class NavigationPolicy {
 public:
  // `own` is the url the view was given, or empty; `own_document` is the address under
  // which the view serves its own html (empty when it loads a url).
  NavigationPolicy(std::string own, std::string own_document, EventSender sender);

  // Whether the view follows the navigation; posts OpenExternal only for a
  // link clicked in the main frame that leads to another web page.
  bool on_navigation(std::string_view target, NavigationKind kind, bool main_frame) const;
  // New windows are always refused and never opened outside.
  bool on_new_window(std::string_view target) const;

 private:
  std::string own_;
  std::string own_document_;
  EventSender sender_;
};

// A platform web view as the registry keeps it; destroying it closes it.
class WebView {
 public:
  virtual ~WebView() = default;
  virtual void set_bounds(const QRectF& rect, bool visible) = 0;
};

using Backend = std::function<Result<std::unique_ptr<WebView>>(QWidget* window, const WebViewSpec& spec,
                                                               EventSender events)>;
// The backend that builds views (Qt WebEngine unless a test installs a fake).
void set_backend(Backend backend);
Backend webengine_backend();

struct Created {
  std::uint64_t id = 0;
  EventReceiver events;
};

// UI thread. On failure nothing is registered and no id is used up.
Result<Created> create_webview(QWidget* window, const WebViewSpec& spec);
// Logical pixels relative to the window's content; unknown ids do nothing.
void set_webview_bounds(std::uint64_t id, const QRectF& rect, bool visible = true);
// Closes and forgets the view; unknown ids do nothing.
void remove_webview(std::uint64_t id);
std::size_t registered_webviews();

// Registers the scheme that serves the views' own documents; must run before
// the QApplication is created (the library also does it at load time).
void register_url_schemes();

}  // namespace orvo::webview
