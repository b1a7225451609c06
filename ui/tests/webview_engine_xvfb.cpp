// The web view on the real engine, under a virtual X server (see
// widgets.cmake): a page keeps its document, and only a link the user clicks
// in the main frame reaches the owner.

#include <memory>

#include <QApplication>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <gtest/gtest.h>

#include "webview/webview.h"

namespace orvo::webview {
namespace {

// A small HTTP server on loopback: every path answers its page from `pages`;
// "/redirect" answers 302 to "/other".
class HttpServer {
 public:
  // Port 0 lets the system pick a free port, so base() gives a usable address only after this
  // constructor. Connections and requests arrive through Qt's event loop, so the server answers
  // only while a test is waiting or otherwise running events.
  HttpServer() {
    server_.listen(QHostAddress::LocalHost, 0);
    QObject::connect(&server_, &QTcpServer::newConnection, [this] {
      while (QTcpSocket* s = server_.nextPendingConnection()) {
        QObject::connect(s, &QTcpSocket::readyRead, s, [this, s] {
          const QByteArray req = s->readAll();
          // The path is the second word of the request line: "GET /doc HTTP/1.1" gives "/doc".
          // value(1) returns an empty array when there is no second word.
          const QByteArray path = req.split(' ').value(1);
          // Recorded before the answer is chosen, so redirects and unlisted paths count too. Tests
          // read this list to prove that an address was not contacted.
          requests.push_back(path.toStdString());
          QByteArray resp;
          if (path == "/redirect") {
            resp = "HTTP/1.1 302 Found\r\nLocation: " + base().toUtf8() + "/other\r\nContent-Length: 0\r\n\r\n";
          } else {
            // A path missing from `pages` still gets a 200 with a small page, so a test has to
            // register only the pages whose content matters to it.
            const QByteArray body = pages.value(QString::fromUtf8(path.split('#').value(0)), "<p>page</p>");
            resp = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                   QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
          }
          s->write(resp);
          // Closes only after the bytes queued by write() have been sent.
          s->disconnectFromHost();
        });
      }
    });
  }
  QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(server_.serverPort()); }

  QMap<QString, QByteArray> pages;
  std::vector<std::string> requests;

 private:
  // Declared last and therefore destroyed first: the server and the sockets it owns are gone
  // before `pages` and `requests`, which their handlers use.
  QTcpServer server_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window = std::make_unique<QWidget>();
    window->resize(400, 300);
    window->show();
    // A fatal failure here keeps the test body from running without an exposed window.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }

  // Creates the view over the whole window and waits for its first load.
  // `expect_ok` unset: a blocked navigation may end the first load either way.
  Created open(const WebViewSpec& spec, std::optional<bool> expect_ok = true) {
    auto created = create_webview(window.get(), spec);
    EXPECT_TRUE(created);
    set_webview_bounds(created->id, QRectF(0, 0, 400, 300));
    // The view is looked up among the window's children and the first match is taken, so a test
    // that opens a second page removes the first one before that.
    view = window->findChildren<QWebEngineView*>().value(0);
    bool done = false, ok = false;
    // The connection ends with this call: later loads must not write into its
    // finished frame.
    QObject scope;
    QObject::connect(view->page(), &QWebEnginePage::loadFinished, &scope, [&](bool r) { done = true, ok = r; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return done; }, 60000));
    // This asks whether an expectation was given, not whether it is true: passing false checks
    // that the load failed.
    if (expect_ok) EXPECT_EQ(ok, *expect_ok);
    QTest::qWait(300);
    return std::move(*created);
  }

  void click_middle() {
    // Chromium's input goes to an inner widget that the view names as its focus proxy, so the
    // click is sent there when there is one.
    QWidget* target = view->focusProxy() ? view->focusProxy() : view;
    // (200, 150) is the centre of the 400 by 300 area set in open(). Change the sizes together.
    QTest::mouseClick(target, Qt::LeftButton, {}, QPoint(200, 150));
  }

  QString plain_text() {
    // Shared with the callback, which may come after a wait that gave up.
    struct Answer {
      QString text;
      bool done = false;
    };
    auto answer = std::make_shared<Answer>();
    // The text arrives asynchronously. If it does not come within 10 seconds the expectation fails
    // and an empty string is returned.
    view->page()->toPlainText([answer](const QString& t) { answer->text = t, answer->done = true; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return answer->done; }, 10000));
    return answer->text;
  }

  std::unique_ptr<QWidget> window;
  QWebEngineView* view = nullptr;
  HttpServer http;
};

// The link is fixed to all four edges of the viewport, so click_middle() hits it without knowing
// the layout. arg() puts the address in place of %1.
const char* kBigLink =
    "<style>a{display:block;position:fixed;inset:0;background:#eee}</style><a href='%1'>go</a>";

TEST_F(EngineTest, ClickedLinkInOwnDocumentGoesToTheOwner) {
  const std::string target = (http.base() + "/elsewhere?a=1&b=2").toStdString();
  Created c = open({.html = QString::fromLatin1(kBigLink).arg(QString::fromStdString(target)).toStdString()});
  click_middle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return c.events.pending() > 0; }, 10000));
  EXPECT_EQ(c.events.try_receive()->url, target);
  // The event alone does not show that the view stayed put. The pause gives a wrongly started
  // navigation time to change the address or reach the server.
  QTest::qWait(300);
  EXPECT_EQ(view->url().scheme(), "orvodoc");
  EXPECT_TRUE(http.requests.empty());
  remove_webview(c.id);
}

TEST_F(EngineTest, RefreshFramesScriptsAndWindowsNeverLeave) {
  // Each way of leaving gets its own path below this address, so a recorded request tells which
  // one got through.
  const QString other = http.base() + "/other";
  const std::string html =
      ("<meta http-equiv='refresh' content='0; url=" + other + "/refresh'>"
       "<iframe src='" + other + "/frame'></iframe>"
       "<script>window.open('" + other + "/window'); setTimeout(function(){location.href='" + other +
       "/script'}, 50);</script><p>stays</p>")
          .toStdString();
  Created c = open({.html = html, .allow_scripts = true}, std::nullopt);
  // Long enough for the immediate refresh and the script's 50 ms timer to have fired. Checked
  // earlier, the expectations could pass before anything was tried.
  QTest::qWait(1500);
  EXPECT_EQ(c.events.pending(), 0u);
  EXPECT_EQ(view->url().scheme(), "orvodoc");
  EXPECT_TRUE(plain_text().contains("stays"));
  // The streamed message is evaluated only when the expectation fails, so front() is not called on
  // an empty list.
  EXPECT_TRUE(http.requests.empty()) << http.requests.front();
  remove_webview(c.id);
}

TEST_F(EngineTest, FileLinksAreBlockedSilently) {
  Created c = open({.html = QString::fromLatin1(kBigLink).arg("file:///etc/passwd").toStdString()});
  click_middle();
  // A blocked link gives no signal to wait for, so the test waits a fixed time and then checks
  // that nothing happened.
  QTest::qWait(800);
  EXPECT_EQ(c.events.pending(), 0u);
  EXPECT_EQ(view->url().scheme(), "orvodoc");
  remove_webview(c.id);
}

TEST_F(EngineTest, DocumentsOverTwoMegabytesAreShown) {
  // The bulk is a comment: the document is big, its layout stays cheap.
  std::string html = "<p>start-marker</p><!--";
  // Adds 3,145,728 bytes between the two markers. Finding the end marker shows that the tail was
  // not cut off.
  html.append(3 * 1024 * 1024, 'x');
  html += "--><p>end-marker</p>";
  Created c = open({.html = html});
  const QString text = plain_text();
  EXPECT_TRUE(text.contains("start-marker"));
  EXPECT_TRUE(text.contains("end-marker"));
  remove_webview(c.id);
}

TEST_F(EngineTest, PageFromAnAddressFollowsOnlyItsOwnAnchors) {
  http.pages["/doc"] = "<style>a{display:block;position:fixed;inset:0}</style><a href='#part'>same</a>";
  Created c = open({.url = (http.base() + "/doc").toStdString()});
  click_middle();
  QTest::qWait(800);
  EXPECT_EQ(c.events.pending(), 0u);
  // The fragment proves that the click landed and was followed inside the page. Without it, the
  // missing event could also mean a missed click.
  EXPECT_EQ(view->url().fragment(), "part");
  remove_webview(c.id);

  http.pages["/doc2"] = QString::fromLatin1(kBigLink).arg(http.base() + "/next").toUtf8();
  Created d = open({.url = (http.base() + "/doc2").toStdString()});
  click_middle();
  ASSERT_TRUE(QTest::qWaitFor([&] { return d.events.pending() > 0; }, 10000));
  EXPECT_EQ(d.events.try_receive()->url, (http.base() + "/next").toStdString());
  // The owner got the link to "/next" while the view still shows the page that held it.
  EXPECT_EQ(view->url().path(), "/doc2");
  remove_webview(d.id);
}

TEST_F(EngineTest, RedirectsAreNotFollowedOutside) {
  // The load is expected to fail: the server answers 302 to "/other", and the count below shows
  // that this second address was never requested.
  Created c = open({.url = (http.base() + "/redirect").toStdString()}, false);
  QTest::qWait(500);
  EXPECT_EQ(c.events.pending(), 0u);
  EXPECT_EQ(std::count(http.requests.begin(), http.requests.end(), "/other"), 0);
  remove_webview(c.id);
}

}  // namespace
}  // namespace orvo::webview

int main(int argc, char** argv) {
  // Qt WebEngine needs custom schemes registered before the application object exists, so this
  // call must stay first.
  orvo::webview::register_url_schemes();
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
