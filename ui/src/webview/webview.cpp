/*
 * Creates embedded web views through a replaceable backend and decides where their pages may go.
 * create_webview joins a receiver and a sender through one shared queue, hands the sender to the
 * backend and stores the finished view in the calling thread's registry under a fresh id. A
 * navigation runs through NavigationPolicy and classify_navigation, and one meant for outside
 * becomes an event that the owner pulls with try_receive. The receiver alone keeps the queue alive
 * after creation, so once it is gone, sends fail.
 */
#include "webview/webview.h"

#include <atomic>
#include <map>

#include <QCoreApplication>
#include <QMetaObject>
#include <QUrl>

#include "text/text.h"

namespace orvo::webview {

namespace {

// Shared by all threads while the registries are per thread, hence atomic. Counting starts at 1,
// which keeps clear of the 0 that a default Created holds.
std::atomic<std::uint64_t> next_id{1};

// Each thread has its own map, so an id made on another thread is simply unknown here.
std::map<std::uint64_t, std::unique_ptr<WebView>>& registry() {
  thread_local std::map<std::uint64_t, std::unique_ptr<WebView>> views;
  return views;
}

Backend& backend_slot() {
  static Backend backend = webengine_backend();
  return backend;
}

// Without a '#', find gives npos and substr returns the whole string.
std::string_view before_fragment(std::string_view s) { return s.substr(0, s.find('#')); }

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// "scheme://host[:port]", lower case, the scheme's own port left out; empty
// for anything that is not an http(s) address with a host.
QString origin_of(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  if ((scheme != u"http" && scheme != u"https") || url.host().isEmpty()) return {};
  const int fallback = scheme == u"https" ? 443 : 80;
  const int port = url.port(fallback);
  QString out = scheme + QStringLiteral("://") + url.host().toLower();
  if (port != fallback) out += QLatin1Char(':') + QString::number(port);
  return out;
}

}  // namespace

bool request_allowed(std::string_view url, const std::vector<std::string>& origins) {
  const QUrl u(QString::fromUtf8(url.data(), static_cast<qsizetype>(url.size())), QUrl::StrictMode);
  if (!u.isValid()) return false;
  const QString scheme = u.scheme().toLower();
  // Decided before the origin check, because origin_of returns empty for any scheme but http and
  // https and these would be refused.
  if (scheme == u"data" || scheme == u"orvodoc") return true;
  const QString origin = origin_of(u);
  if (origin.isEmpty()) return false;
  for (const std::string& o : origins) {
    // List entries are normalised like the request, so letter case or a spelled-out default port
    // makes no difference. A malformed entry becomes empty and matches nothing, since origin is
    // not empty here.
    if (origin_of(QUrl(QString::fromStdString(o))) == origin) return true;
  }
  return false;
}

NavigationVerdict classify_navigation(std::string_view target, std::string_view own) {
  const std::string_view t = text::trim_white_space(target);
  const auto colon = t.find(':');
  if (colon == std::string_view::npos || colon == 0) return NavigationVerdict::Block;
  const std::string_view scheme = t.substr(0, colon);
  for (char c : scheme)
    if (!is_ascii_alnum(c)) return NavigationVerdict::Block;
  if (text::has_control(t)) return NavigationVerdict::Block;
  if (scheme == "about") {
    std::string_view rest = t.substr(colon + 1);
    while (rest.starts_with("//")) rest.remove_prefix(2);
    if (rest == "blank" || rest.starts_with("blank#") || rest == "srcdoc") return NavigationVerdict::Allow;
    return NavigationVerdict::Block;
  }
  if (scheme == "http" || scheme == "https") {
    if (own.empty()) return NavigationVerdict::OpenOutside;
    return before_fragment(t) == before_fragment(own) ? NavigationVerdict::Allow : NavigationVerdict::OpenOutside;
  }
  return NavigationVerdict::Block;
}

std::optional<WebViewEvent> EventReceiver::try_receive() {
  if (!queue_ || queue_->events.empty()) return std::nullopt;
  WebViewEvent e = std::move(queue_->events.front());
  queue_->events.pop_front();
  return e;
}

void EventReceiver::on_event(std::function<void()> notify) {
  if (queue_) queue_->notify = std::move(notify);
}

bool EventSender::send(WebViewEvent event) const {
  const auto queue = queue_.lock();
  if (!queue || queue->events.size() >= kEventCapacity) return false;
  queue->events.push_back(std::move(event));
  // Each queued event posts its own call. An owner that drains the queue in the first one finds it
  // empty in the next.
  if (queue->notify && QCoreApplication::instance()) {
    // After the sending handler returns, so the owner never runs inside it.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [weak = queue_] {
          if (auto q = weak.lock(); q && q->notify) q->notify();
        },
        Qt::QueuedConnection);
  }
  return true;
}

NavigationPolicy::NavigationPolicy(std::string own, std::string own_document, EventSender sender)
    : own_(std::move(own)), own_document_(std::move(own_document)), sender_(std::move(sender)) {}

bool NavigationPolicy::on_navigation(std::string_view target, NavigationKind kind, bool main_frame) const {
  // The view's own document, and jumps within it.
  if (!own_document_.empty() && before_fragment(text::trim_white_space(target)) == own_document_) return true;
  switch (classify_navigation(target, own_)) {
    case NavigationVerdict::Allow:
      return true;
    case NavigationVerdict::OpenOutside:
      if (kind == NavigationKind::LinkClicked && main_frame) sender_.send(OpenExternal{std::string(target)});
      return false;
    case NavigationVerdict::Block:
      return false;
  }
  return false;
}

bool NavigationPolicy::on_new_window(std::string_view) const { return false; }

void set_backend(Backend backend) { backend_slot() = std::move(backend); }

Result<Created> create_webview(QWidget* window, const WebViewSpec& spec) {
  auto queue = std::make_shared<detail::EventQueue>();
  auto view = backend_slot()(window, spec, EventSender(queue));
  if (!view) return std::unexpected(view.error());
  const std::uint64_t id = next_id.fetch_add(1);
  auto& views = registry();
  // Ids never repeat, but an entry under the same id would be replaced and closed.
  views.erase(id);
  views.emplace(id, std::move(*view));
  return Created{id, EventReceiver(std::move(queue))};
}

void set_webview_bounds(std::uint64_t id, const QRectF& rect, bool visible) {
  auto& views = registry();
  if (auto it = views.find(id); it != views.end()) it->second->set_bounds(rect, visible);
}

void remove_webview(std::uint64_t id) {
  auto& views = registry();
  auto it = views.find(id);
  // Unlike set_webview_bounds, the iterator is needed twice here, to take the view and to erase
  // its entry.
  if (it == views.end()) return;
  // Take it out first: closing may run code that looks at the registry.
  std::unique_ptr<WebView> view = std::move(it->second);
  views.erase(it);
  view.reset();
}

std::size_t registered_webviews() { return registry().size(); }

}  // namespace orvo::webview
