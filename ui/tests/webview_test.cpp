/*
 * Checks the rules for where navigations and requests may go, and the bookkeeping of open views,
 * without starting a browser engine. Two table tests pass addresses straight to the deciding
 * functions. The remaining tests share a fixture that installs a fake backend before any view is
 * created. They play the engine's part by calling navigate() on the fake view, then read what the
 * owner received from the `events` returned by create_webview. The backend is set for the whole
 * process, so the fixture puts the real one back after each test.
 */
#include "webview/webview.h"

#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>

#include "support/qt_app.h"
#include "webview/fake_webview.h"

namespace orvo::webview {
namespace {

TEST(ClassifyNavigation, Cases) {
  using V = NavigationVerdict;
  struct Case {
    const char* target;
    const char* own;
    V verdict;
  };
  const Case cases[] = {
      {"about:blank", "", V::Allow},
      {"about:blank#top", "", V::Allow},
      {"about:////blank", "", V::Allow},
      {"about:srcdoc", "", V::Allow},
      {"about:config", "", V::Block},
      {"about:blankx", "", V::Block},
      {"ABOUT:blank", "", V::Block},
      {"https://example.com/", "", V::OpenOutside},
      {"  http://example.com/a \n", "", V::OpenOutside},
      {"https://h/doc#b", "https://h/doc#a", V::Allow},
      {"https://h/doc", "https://h/doc", V::Allow},
      {"https://h/other", "https://h/doc", V::OpenOutside},
      {"HTTPS://h/doc", "https://h/doc", V::Block},
      {"javascript:alert(1)", "", V::Block},
      {"data:text/html,x", "", V::Block},
      {"file:///etc/passwd", "", V::Block},
      {"mailto:a@b.c", "", V::Block},
      {"no-scheme", "", V::Block},
      {":x", "", V::Block},
      {"ht-tp://x", "", V::Block},
      {"https://a\x01" "b", "", V::Block},
      {"https://a\xC2\x85" "b", "", V::Block},
  };
  for (const Case& c : cases) EXPECT_EQ(classify_navigation(c.target, c.own), c.verdict) << c.target;
}

// A page limited to its storage's origin: only that origin (the scheme's
// own port spelt out or not), data: and its own document.
TEST(RequestAllowed, OnlyTheGivenOriginsDataAndTheOwnDocument) {
  // Scheme, host and port must all match: port 9001, https on port 9000 and "localhost" each
  // differ from the first entry in one part and are refused. Letter case in scheme and host does
  // not count, and ":443" equals no port for https. An allowed origin inside a query or behind
  // "blob:" does not help.
  const std::vector<std::string> origins{"http://127.0.0.1:9000", "https://bucket.s3.example.com"};
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"http://127.0.0.1:9000/b/docs/p.png?X-Amz-Signature=1", true},
      {"HTTP://127.0.0.1:9000/x", true},
      {"https://bucket.s3.example.com:443/k", true},
      {"https://BUCKET.s3.example.com/k", true},
      {"http://127.0.0.1:9001/b/k", false},
      {"https://127.0.0.1:9000/b/k", false},
      {"http://localhost:9000/b/k", false},
      {"https://s3.example.com/bucket/k", false},
      {"https://evil.example/?u=http://127.0.0.1:9000/", false},
      {"data:image/png;base64,iVBORw0KGgo=", true},
      {"orvodoc:/document", true},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1:9000/x", false},
      {"blob:http://127.0.0.1:9000/uuid", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(request_allowed(c.url, origins), c.allowed) << c.url;
  // An empty list allows no web origin; it does not mean "no limit".
  EXPECT_FALSE(request_allowed("http://127.0.0.1:9000/x", {}));
}

class WebViewRegistry : public ::testing::Test {
 protected:
  void SetUp() override {
    // The application object must exist before the first QWidget is built.
    test::qt_app();
    window = std::make_unique<QWidget>();
    set_backend(fake.backend());
  }
  // Runs before the fixture's members are destroyed, so the fake is no longer the installed
  // backend when it goes away.
  void TearDown() override { set_backend(webengine_backend()); }

  FakeBackend fake;
  std::unique_ptr<QWidget> window;
};

TEST_F(WebViewRegistry, IdsCountUpAndFailuresUseNone) {
  auto a = create_webview(window.get(), {.html = "<p>a</p>"});
  ASSERT_TRUE(a);
  // Applies to one creation only: the next create_webview succeeds without a reset.
  fake.fail_next = true;
  auto failed = create_webview(window.get(), {.url = "https://x/"});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().full(), "the fake web view refused to start");
  auto b = create_webview(window.get(), {.url = "https://x/", .html = "<p>b</p>"});
  ASSERT_TRUE(b);
  // The failed attempt in between took no id and, as the next check shows, left no record. That is
  // why records[1] below belongs to b.
  EXPECT_EQ(b->id, a->id + 1);
  EXPECT_EQ(fake.records.size(), 2u);

  set_webview_bounds(b->id, QRectF(10, 20, 300, 200));
  EXPECT_EQ(fake.records[1]->bounds, QRectF(10, 20, 300, 200));
  EXPECT_TRUE(fake.records[1]->visible);

  // Compared with an earlier count instead of a fixed number, so views registered elsewhere in the
  // process do not matter.
  const std::size_t before = registered_webviews();
  remove_webview(a->id);
  EXPECT_TRUE(fake.records[0]->closed);
  EXPECT_EQ(registered_webviews(), before - 1);
  remove_webview(a->id);  // the second removal does nothing
  EXPECT_EQ(registered_webviews(), before - 1);
  set_webview_bounds(a->id, QRectF(0, 0, 1, 1));  // nor does moving a removed view
  remove_webview(b->id);
}

TEST_F(WebViewRegistry, OnlyClickedMainFrameLinksGoOutside) {
  auto html = create_webview(window.get(), {.html = "<a href='https://example.com/x'>x</a>"});
  ASSERT_TRUE(html);
  // The newest view is at the back. navigate() returns whether the view itself may follow the
  // address, so false is expected even for a link that is passed to the owner.
  FakeWebView* v = fake.views.back();
  // The view keeps its document: the link goes to the owner once.
  EXPECT_FALSE(v->navigate("https://example.com/x", NavigationKind::LinkClicked, true));
  auto e = html->events.try_receive();
  ASSERT_TRUE(e);
  EXPECT_EQ(e->url, "https://example.com/x");
  // Redirects, refreshes, scripts, frames and new windows post nothing.
  EXPECT_FALSE(v->navigate("https://example.com/r", NavigationKind::Redirect, true));
  EXPECT_FALSE(v->navigate("https://example.com/s", NavigationKind::Other, true));
  // The same kind of click as the accepted one above, but not in the main frame.
  EXPECT_FALSE(v->navigate("https://example.com/f", NavigationKind::LinkClicked, false));
  EXPECT_FALSE(v->request_new_window("https://example.com/w"));
  EXPECT_FALSE(v->navigate("file:///etc/passwd", NavigationKind::LinkClicked, true));
  // One check covers all five refusals above, since an event from any of them would still be
  // waiting here.
  EXPECT_FALSE(html->events.try_receive());
  // Its own document and jumps inside it are followed.
  EXPECT_TRUE(v->navigate("fake:/document#part", NavigationKind::LinkClicked, true));
  EXPECT_TRUE(v->navigate("about:blank", NavigationKind::Other, false));

  auto page = create_webview(window.get(), {.url = "https://h/doc"});
  ASSERT_TRUE(page);
  FakeWebView* p = fake.views.back();
  EXPECT_TRUE(p->navigate("https://h/doc#b", NavigationKind::LinkClicked, true));
  EXPECT_FALSE(p->navigate("https://h/other", NavigationKind::LinkClicked, true));
  EXPECT_EQ(page->events.try_receive()->url, "https://h/other");
  remove_webview(html->id);
  remove_webview(page->id);
}

TEST_F(WebViewRegistry, ChannelHoldsThirtyTwoEvents) {
  auto c = create_webview(window.get(), {.html = "x"});
  ASSERT_TRUE(c);
  FakeWebView* v = fake.views.back();
  int notified = 0;
  c->events.on_event([&] { ++notified; });
  for (int i = 0; i < 33; ++i) v->navigate("https://e/" + std::to_string(i), NavigationKind::LinkClicked, true);
  EXPECT_EQ(c->events.pending(), 32u);
  // The owner hears of them after the sending handler, not inside it.
  EXPECT_EQ(notified, 0);
  // Delivers the queued notifications: one for each stored event, neither merged into one nor sent
  // for the dropped event.
  QCoreApplication::processEvents();
  EXPECT_EQ(notified, 32);
  for (int i = 0; i < 32; ++i) EXPECT_EQ(c->events.try_receive()->url, "https://e/" + std::to_string(i));
  EXPECT_FALSE(c->events.try_receive());
  // A dropped receiver makes further events vanish.
  c->events = EventReceiver();
  // With nobody left to receive the link, the view still refuses to follow it itself.
  EXPECT_FALSE(v->navigate("https://e/late", NavigationKind::LinkClicked, true));
  remove_webview(c->id);
}

}  // namespace
}  // namespace orvo::webview
