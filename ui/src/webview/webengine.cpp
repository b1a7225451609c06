// The web view on Qt WebEngine: a private (off-the-record) profile per view,
// scripts only when asked, no file access from pages, no script bridge, no
// new windows, drops never navigate. The view's own html is served through a
// custom scheme, since setHtml refuses documents over 2 MB.

#include <QBuffer>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestJob>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlScheme>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>

#include "webview/webview.h"

namespace orvo::webview {

namespace {

const QByteArray kScheme = "orvodoc";
const QString kDocumentUrl = QStringLiteral("orvodoc:/document");

NavigationKind kind_of(QWebEnginePage::NavigationType type) {
  switch (type) {
    case QWebEnginePage::NavigationTypeLinkClicked: return NavigationKind::LinkClicked;
    case QWebEnginePage::NavigationTypeTyped: return NavigationKind::Typed;
    case QWebEnginePage::NavigationTypeFormSubmitted: return NavigationKind::FormSubmitted;
    case QWebEnginePage::NavigationTypeBackForward: return NavigationKind::BackForward;
    case QWebEnginePage::NavigationTypeReload: return NavigationKind::Reload;
    case QWebEnginePage::NavigationTypeRedirect: return NavigationKind::Redirect;
    default: return NavigationKind::Other;
  }
}

std::string to_std(const QUrl& url) { return url.toString(QUrl::FullyEncoded).toStdString(); }

class DocumentHandler : public QWebEngineUrlSchemeHandler {
 public:
  DocumentHandler(QByteArray html, QObject* parent) : QWebEngineUrlSchemeHandler(parent), html_(std::move(html)) {}

  void requestStarted(QWebEngineUrlRequestJob* job) override {
    if (job->requestUrl().adjusted(QUrl::RemoveFragment) != QUrl(kDocumentUrl) ||
        job->requestMethod() != QByteArrayLiteral("GET")) {
      job->fail(QWebEngineUrlRequestJob::UrlNotFound);
      return;
    }
    auto* buffer = new QBuffer(job);
    buffer->setData(html_);
    buffer->open(QIODevice::ReadOnly);
    job->reply(QByteArrayLiteral("text/html;charset=utf-8"), buffer);
  }

 private:
  QByteArray html_;
};

// Blocks every request of a page whose origins are limited, except to
// those origins, data: and the page's own document.
class OriginGate : public QWebEngineUrlRequestInterceptor {
 public:
  OriginGate(std::vector<std::string> origins, QObject* parent)
      : QWebEngineUrlRequestInterceptor(parent), origins_(std::move(origins)) {}
  void interceptRequest(QWebEngineUrlRequestInfo& info) override {
    if (!request_allowed(to_std(info.requestUrl()), origins_)) info.block(true);
  }

 private:
  std::vector<std::string> origins_;
};

class Page : public QWebEnginePage {
 public:
  Page(QWebEngineProfile* profile, NavigationPolicy policy, QObject* parent)
      : QWebEnginePage(profile, parent), policy_(std::move(policy)) {}

 protected:
  bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool is_main_frame) override {
    return policy_.on_navigation(to_std(url), kind_of(type), is_main_frame);
  }
  QWebEnginePage* createWindow(WebWindowType) override { return nullptr; }

 private:
  NavigationPolicy policy_;
};

class EngineView : public WebView {
 public:
  EngineView(QWidget* window, const WebViewSpec& spec, EventSender events) {
    view_ = new QWebEngineView(window);
    // No storage name: off the record, nothing survives the view. Not a child
    // of the view: the profile must outlive the page.
    profile_ = new QWebEngineProfile();
    profile_->setHttpCacheType(QWebEngineProfile::MemoryHttpCache);
    profile_->setPersistentCookiesPolicy(QWebEngineProfile::NoPersistentCookies);

    if (spec.allowed_origins) profile_->setUrlRequestInterceptor(new OriginGate(*spec.allowed_origins, profile_));

    const bool own_document = !spec.url && spec.html;
    if (own_document)
      profile_->installUrlSchemeHandler(kScheme, new DocumentHandler(QByteArray::fromStdString(*spec.html), profile_));

    NavigationPolicy policy(spec.url.value_or(std::string()),
                            own_document ? kDocumentUrl.toStdString() : std::string(), std::move(events));
    page_ = new Page(profile_, std::move(policy), view_);
    QWebEngineSettings* s = page_->settings();
    s->setAttribute(QWebEngineSettings::JavascriptEnabled, spec.allow_scripts);
    s->setAttribute(QWebEngineSettings::JavascriptCanOpenWindows, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanAccessClipboard, false);
    s->setAttribute(QWebEngineSettings::JavascriptCanPaste, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessFileUrls, false);
    s->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, false);
    s->setAttribute(QWebEngineSettings::LocalStorageEnabled, false);
    s->setAttribute(QWebEngineSettings::PluginsEnabled, false);
    s->setAttribute(QWebEngineSettings::FullScreenSupportEnabled, false);
    s->setAttribute(QWebEngineSettings::ScreenCaptureEnabled, false);
    s->setAttribute(QWebEngineSettings::NavigateOnDropEnabled, false);
    s->setAttribute(QWebEngineSettings::PlaybackRequiresUserGesture, false);
    view_->setPage(page_);
    view_->setAcceptDrops(false);
    view_->setContextMenuPolicy(Qt::NoContextMenu);

    if (spec.url) {
      page_->load(QUrl(QString::fromStdString(*spec.url)));
    } else if (own_document) {
      page_->load(QUrl(kDocumentUrl));
    }
    view_->show();
  }

  ~EngineView() override {
    // The view takes its page along; the profile goes last.
    delete view_.data();
    delete profile_;
  }

  void set_bounds(const QRectF& rect, bool visible) override {
    if (!view_) return;
    view_->setGeometry(rect.toAlignedRect());
    view_->setVisible(visible);
  }

 private:
  // The window may be closed before the view is removed.
  QPointer<QWebEngineView> view_;
  QWebEngineProfile* profile_ = nullptr;
  Page* page_ = nullptr;
};

// Runs at load time, before any QApplication exists.
const bool kSchemesRegistered = (register_url_schemes(), true);

}  // namespace

void register_url_schemes() {
  static bool done = false;
  if (done) return;
  done = true;
  QWebEngineUrlScheme scheme(kScheme);
  scheme.setSyntax(QWebEngineUrlScheme::Syntax::Path);
  QWebEngineUrlScheme::registerScheme(scheme);
}

Backend webengine_backend() {
  (void)kSchemesRegistered;
  return [](QWidget* window, const WebViewSpec& spec, EventSender events) -> Result<std::unique_ptr<WebView>> {
    if (!window) return fail("cannot create a web view without a window");
    return std::make_unique<EngineView>(window, spec, std::move(events));
  };
}

}  // namespace orvo::webview
