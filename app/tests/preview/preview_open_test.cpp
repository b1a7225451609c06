// Opening and loading previews through the real load job against moto (the
// fault proxy counts and holds requests), on manual timers: the generation
// rule, the placeholder and the debounce, the cache, each result applied,
// the web views (the kit's fake backend, a recording opener), activation
// and closing.

#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QSvgRenderer>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "browser/browser.h"
#include "browser/data.h"
#include "browser/navigation.h"
#include "preview/open.h"
#include "preview/panel.h"
#include "preview/setup.h"
#include "preview/web.h"
#include "preview/zip_fixture.h"
#include "code_editor/code_editor.h"
#include "code_editor/language.h"
#include "code_editor/syntax.h"
#include "framework/timers.h"
#include "storage/objects.h"
#include "support/bucket_fixture.h"
#include "support/index_db.h"
#include "support/qt_app.h"
#include "support/recording_opener.h"
#include "support/storage_client.h"
#include "support/test_env.h"
#include "webview/fake_webview.h"
#include "preview/preview.h"

// The pane's hooks, installed as the program's start installs them.
[[maybe_unused]] static const bool kPreviewInstalled = (orvo::preview::install(), true);

namespace orvo::preview {
namespace {

// The pane works on a browser and its names.
using namespace orvo::browser;

using namespace std::chrono_literals;
using Fault = test::FaultProxy::Fault;

// QBuffer writes straight into `out`, so the encoded bytes are complete once save returns and no
// file is needed. Callers know the exact size, which the image test compares with what the pane
// reports.
std::string png_of(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  img.fill(Qt::darkCyan);
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out.toStdString();
}

// The address the recording opener was last given: the web view's message
// reaches it after the event loop has run.
std::string opened(test::RecordingOpener& opener, std::chrono::milliseconds wait = 4s) {
  // A timeout is not a failure here: with no log written, the result is an empty string. Tests
  // that expect nothing to open compare with "" and pass a shorter wait, because in that case the
  // whole wait is spent.
  test::pump_until([&] { return std::filesystem::exists(opener.log); }, wait);
  std::string s = opener.taken(0ms);
  // The log ends an address with a newline, cut here so that callers can compare the plain
  // address.
  if (!s.empty() && s.back() == '\n') s.pop_back();
  return s;
}

// Runs one Browser against the proxied storage client, with timers that move only by advance() and
// web views made by the fake backend. A test sets objects up through `direct`, opens them through
// `proxied`, and then reads the state in `b->preview`.
struct PreviewOpen : test::BucketFixture {
  ui::ScopedManualTimers timers;
  webview::FakeBackend fake;
  ui::Handle<Browser> b;

  PreviewOpen() {
    test::qt_app();
    // The backend is a process-wide setting, so it is put in place before the Browser exists and
    // no real web view can be made for it.
    webview::set_backend(fake.backend());
    b = Browser::create(proxied, shared_text("t"), "k");
  }
  ~PreviewOpen() override {
    // The Browser goes first, while the fake backend that made its views is still alive: `fake` is
    // a member and is destroyed only after this body. The web engine backend is then restored for
    // whatever runs next in the process.
    b.reset();
    webview::set_backend(webview::webengine_backend());
  }

  // The stat goes through `direct`, past the proxy, so it neither adds to the request counts nor
  // takes a fault queued for the load. Its ETag is that of the object at this moment; after a new
  // put, call entry() again to get the new one.
  Entry entry(const std::string& key) { return test::stat_entry(direct, key); }
  template <class F>
  void act(F&& f) {
    // Changes go through ui::update, as in the program, rather than by calling the pane's
    // functions on a bare Browser.
    ui::update(*b, std::forward<F>(f));
  }
  void open(const Entry& e, bool debounce = false) {
    act([&](Browser& x) { load::open_preview(PaneWork(x), e, debounce); });
  }
  // Returns at once if nothing is loading, as after a cache hit. The ASSERT ends only this helper,
  // not the calling test, so a timeout is recorded as a failure and the test goes on.
  void settle() { ASSERT_TRUE(test::pump_until([&] { return !b->preview.loading; })); }
  std::string editor_text() const { return b->preview.editor->text(); }
  // Several passes, because handling one event may post another.
  void pump() {
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  }
};

TEST_F(PreviewOpen, TextLoadsIntoTheEditorAndIsCached) {
  put("d/a.txt", "hello");
  const Entry a = entry("d/a.txt");
  open(a);
  // These checks hold without a race: the result is applied from the event loop, which has not run
  // since open().
  EXPECT_TRUE(b->preview.loading);
  EXPECT_TRUE(std::holds_alternative<body::Empty>(b->preview.body));
  EXPECT_EQ(b->preview.generation, 1u);
  settle();
  const PreviewState& p = b->preview;
  EXPECT_TRUE(std::holds_alternative<body::Editor>(p.body));
  EXPECT_EQ(p.kind, PreviewKind::Code);  // Text turns into Code
  EXPECT_EQ(editor_text(), "hello");
  EXPECT_EQ(p.loaded_text, "hello");
  EXPECT_EQ(p.loaded_etag, a.etag);
  EXPECT_EQ(p.loaded_size, 5u);
  ASSERT_EQ(p.cache.size(), 1u);
  EXPECT_EQ(p.cache.front().path, "d/a.txt");
  EXPECT_EQ(p.cache.front().text, "hello");
}

// A opened, then B: whichever load answers first, A's result changes nothing.
TEST_F(PreviewOpen, TheLastOpenWinsWhateverOrderLoadsEnd) {
  put("a.txt", "first");
  put("b.txt", "second");
  for (bool a_first : {true, false}) {
    SCOPED_TRACE(a_first ? "A answers first" : "B answers first");
    // A new Browser each round, since the cache lives in its preview: otherwise the second round
    // would find b.txt there with the same ETag and send no request for it.
    b = Browser::create(proxied, shared_text("t"), "k");
    proxy.clear_seen();
    // The first GET is held: A's when A should answer last.
    if (!a_first) proxy.push(Fault::Held, 1, "GET");
    open(entry("a.txt"));
    // No answer is applied before the event loop runs, so A's cannot
    // land before B opens.
    ASSERT_TRUE(proxy.wait_seen("GET", 1));
    // Queued only after A's GET has been seen, so the hold falls on B's request and not on A's.
    if (a_first) proxy.push(Fault::Held, 1, "GET");
    open(entry("b.txt"));
    if (a_first) {
      ASSERT_TRUE(proxy.wait_seen("GET", 2));
      ASSERT_TRUE(test::pump_until([&] { return proxy.count("GET") >= 2; }));
      // A's answer arrives while B is held.
      for (int i = 0; i < 50; ++i) {
        // A dropped result leaves no sign to wait for, so the loop simply gives A's answer about
        // 250 ms (50 × 5 ms) to arrive and be applied wrongly.
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(5ms);
      }
      EXPECT_TRUE(b->preview.loading);
      EXPECT_NE(editor_text(), "first");
    } else {
      settle();
    }
    // Lets B's answer go in the first round and A's late one in the second. In the second round B
    // is already shown, so settle() returns at once and the loop after it is what gives A's answer
    // time to do harm.
    proxy.release_held();
    settle();
    for (int i = 0; i < 50; ++i) {
      QCoreApplication::processEvents();
      std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(b->preview.entry->path, "b.txt");
    EXPECT_EQ(editor_text(), "second");
    EXPECT_EQ(b->preview.loaded_text, "second");
  }
}

TEST_F(PreviewOpen, PlaceholderOnlyAfter150msOfLoading) {
  put("slow.txt", "s");
  put("fast.txt", "f");
  proxy.push(Fault::Held, 1, "GET");
  open(entry("slow.txt"));
  ASSERT_TRUE(proxy.wait_seen("GET", 1));
  // 149 ms is one short of the limit and the next 1 ms reaches it. The load stays held meanwhile,
  // so only the clock decides.
  timers.advance(149ms);
  EXPECT_FALSE(b->preview.show_loading);
  timers.advance(1ms);
  EXPECT_TRUE(b->preview.show_loading);
  proxy.release_held();
  settle();
  EXPECT_FALSE(b->preview.show_loading);

  open(entry("fast.txt"));
  settle();
  // The load ended before its 150 ms were up. Going well past that point shows that a timer left
  // over from it does not bring the placeholder up afterwards.
  timers.advance(500ms);
  EXPECT_FALSE(b->preview.show_loading);
}

TEST_F(PreviewOpen, FollowingTheSelectionReadsOnlyAfterA200msPause) {
  for (const char* k : {"r1.txt", "r2.txt", "r3.txt"}) put(k, k);
  const Entry r1 = entry("r1.txt"), r2 = entry("r2.txt"), r3 = entry("r3.txt");
  proxy.clear_seen();
  open(r1, true);
  timers.advance(100ms);
  open(r2, true);
  // Each open restarts the pause. r1 at 0 ms would be read at 200, but r2 at 100 moves that to
  // 300, and r3 arrives at 299, one millisecond before. The 200 ms advanced below therefore end in
  // a single read, that of r3.
  timers.advance(199ms);
  open(r3, true);
  EXPECT_EQ(proxy.count("GET"), 0u);
  timers.advance(200ms);
  settle();
  EXPECT_EQ(editor_text(), "r3.txt");
  EXPECT_EQ(proxy.count("GET"), 1u);
}

TEST_F(PreviewOpen, CacheHitsAskNothingAndFollowTheETag) {
  for (const char* k : {"c1.txt", "c2.txt", "c3.txt", "c4.txt", "c5.txt"}) put(k, k);
  open(entry("c1.txt"));
  settle();
  open(entry("c2.txt"));
  settle();
  proxy.clear_seen();
  open(entry("c1.txt"));
  // A hit is applied inside open() itself, so the text is there before the event loop runs. The
  // pump that follows gives a stray request the chance to show up in the count.
  EXPECT_FALSE(b->preview.loading);
  EXPECT_EQ(editor_text(), "c1.txt");
  pump();
  EXPECT_EQ(proxy.count(), 0u);

  // Without an ETag there is no lookup.
  Entry bare = entry("c1.txt");
  // The path is cached, but without an ETag nothing proves that the cached text is still current,
  // so it is read again.
  bare.etag.reset();
  open(bare);
  EXPECT_TRUE(b->preview.loading);
  settle();
  EXPECT_EQ(proxy.count("GET"), 1u);

  // A new version: read again, and its path's older entry replaced.
  put("c1.txt", "changed");
  open(entry("c1.txt"));
  EXPECT_TRUE(b->preview.loading);
  settle();
  EXPECT_EQ(editor_text(), "changed");
  EXPECT_EQ(std::count_if(b->preview.cache.begin(), b->preview.cache.end(),
                          [](const CachedPreview& c) { return c.path == "c1.txt"; }),
            1);

  // c2, c1 cached; three more paths drop c2, the oldest.
  for (const char* k : {"c3.txt", "c4.txt", "c5.txt"}) {
    open(entry(k));
    settle();
  }
  // The cache holds four previews, newest at the back. Reading c1 again moved it behind c2, so the
  // order was c2, c1; c3 and c4 fill it, and c5 pushes out c2, leaving c1 at the front.
  ASSERT_EQ(b->preview.cache.size(), 4u);
  EXPECT_EQ(b->preview.cache.front().path, "c1.txt");
  proxy.clear_seen();
  // Loading again, rather than a hit, confirms that c2 was dropped.
  open(entry("c2.txt"));
  EXPECT_TRUE(b->preview.loading);
  settle();
}

TEST_F(PreviewOpen, EachResultIsAppliedByItsVariant) {
  put("docs/n.md", "# Title\n\n![p](p.png)\n");
  put("docs/p.png", png_of(80, 60));
  put("docs/i.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='40' height='20'><rect width='40' height='20'/></svg>");
  // Has no width or height, only a viewBox, so the size expected below, 30 × 10, has to come from
  // that.
  put("docs/v.svg", "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 30 10'><rect width='30' height='10'/></svg>");
  put("docs/m.pdf", "%PDF-1.4\n");
  {
    // A docx is a zip archive; this one holds just the document part, which is enough for its text
    // to be extracted.
    const auto zip = test::make_zip(
        {{"word/document.xml", "<w:document><w:body><w:p><w:r><w:t>Hi there</w:t></w:r></w:p></w:body></w:document>"}});
    put("docs/w.docx", std::string(zip.begin(), zip.end()));
  }
  put("docs/main.rs", "fn main() {}\n");
  // The length is given because a string built from the literal alone would stop at the zero byte
  // and store just "a".
  put("docs/nul.txt", std::string("a\0b", 3));

  open(entry("docs/main.rs"));
  settle();
  EXPECT_EQ(b->preview.kind, PreviewKind::Code);
  EXPECT_EQ(b->preview.editor->language_name(), "rust");

  open(entry("docs/n.md"));
  settle();
  EXPECT_EQ(b->preview.kind, PreviewKind::Markdown);
  ASSERT_TRUE(std::holds_alternative<body::WebView>(b->preview.body));
  ASSERT_EQ(b->preview.links.size(), 1u);
  EXPECT_EQ(b->preview.loaded_text, "# Title\n\n![p](p.png)\n");
  {
    // The newest record belongs to the view just made, so it has to be read before another open
    // makes the next one.
    const auto& spec = fake.records.back()->spec;
    ASSERT_TRUE(spec.html);
    EXPECT_FALSE(spec.url);
    // Ties the page to the resolved image link. Only the first 40 characters of the address are
    // compared, so differences further along it do not matter.
    EXPECT_NE(spec.html->find(b->preview.links.front().second.substr(0, 40)), std::string::npos);
    // The page reaches only the connection's own storage.
    ASSERT_TRUE(spec.allowed_origins);
    EXPECT_EQ(*spec.allowed_origins, std::vector<std::string>{proxy.endpoint()});
  }
  EXPECT_TRUE(std::none_of(b->preview.cache.begin(), b->preview.cache.end(),
                           [](const CachedPreview& c) { return c.path == "docs/n.md"; }));

  open(entry("docs/p.png"));
  settle();
  {
    const ShownImage* img = body_image(b->preview.body);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(*img->label, "PNG");
    EXPECT_EQ(img->width, 80u);
    EXPECT_EQ(img->height, 60u);
    EXPECT_EQ(img->picture.size(), QSize(80, 60));
    // The newest entry is at the back, and it keeps the image itself where a text preview keeps
    // its text.
    EXPECT_TRUE(b->preview.cache.back().image.has_value());
  }

  open(entry("docs/i.svg"));
  settle();
  {
    const ShownImage* img = body_image(b->preview.body);
    ASSERT_NE(img, nullptr);
    ASSERT_TRUE(img->svg);
    EXPECT_TRUE(img->svg->isValid());
    EXPECT_EQ(*img->label, "SVG");
    // Its own size, so the fit keeps its proportions and the information shows it.
    EXPECT_EQ(img->width, 40u);
    EXPECT_EQ(img->height, 20u);
    EXPECT_EQ(info_lines(b->preview, 0).back(), "40 × 20 · SVG");
  }
  open(entry("docs/v.svg"));
  settle();
  {
    const ShownImage* img = body_image(b->preview.body);
    ASSERT_NE(img, nullptr);
    EXPECT_EQ(img->width, 30u);
    EXPECT_EQ(img->height, 10u);
  }

  open(entry("docs/m.pdf"));
  settle();
  EXPECT_EQ(b->preview.kind, PreviewKind::Web);
  ASSERT_TRUE(std::holds_alternative<body::WebView>(b->preview.body));
  {
    const auto& spec = fake.records.back()->spec;
    // A PDF is shown from an address with a query, not from HTML built here, and no list of
    // allowed origins is set for it.
    ASSERT_TRUE(spec.url);
    EXPECT_NE(spec.url->find("m.pdf?"), std::string::npos);
    EXPECT_FALSE(spec.allowed_origins);
  }

  open(entry("docs/w.docx"));
  settle();
  EXPECT_EQ(b->preview.kind, PreviewKind::Office);
  EXPECT_NE(b->preview.loaded_text.find("Hi there"), std::string::npos);
  ASSERT_TRUE(fake.records.back()->spec.html);
  EXPECT_TRUE(fake.records.back()->spec.allowed_origins);
  // An office page comes back from the cache as a page again.
  open(entry("docs/main.rs"));
  // No settle() in between: this open replaces the previous one whether or not main.rs was still
  // loading, and the page is rebuilt from the cache within the call.
  open(entry("docs/w.docx"));
  EXPECT_FALSE(b->preview.loading);
  EXPECT_EQ(b->preview.kind, PreviewKind::Office);
  EXPECT_NE(fake.records.back()->spec.html->find("Hi there"), std::string::npos);

  open(entry("docs/nul.txt"));
  settle();
  EXPECT_EQ(b->preview.kind, PreviewKind::None);
  EXPECT_TRUE(std::holds_alternative<body::Unavailable>(b->preview.body));
  // Content that cannot be shown is not a failed load: the body is Unavailable, as after an error,
  // but no error text is set.
  EXPECT_FALSE(b->preview.error);
}

TEST_F(PreviewOpen, AFailedLoadShowsItsErrorUntilTheNextOpen) {
  put("gone.txt", "x");
  // Taken before the removal, so the open starts from a valid entry whose object is gone by the
  // time it is read.
  const Entry e = entry("gone.txt");
  test::await([&]() { return direct.remove("gone.txt"); });
  open(e);
  settle();
  ASSERT_TRUE(b->preview.error);
  EXPECT_FALSE(b->preview.error->empty());
  EXPECT_TRUE(std::holds_alternative<body::Unavailable>(b->preview.body));
  EXPECT_EQ(b->preview.kind, load::kind_for("gone.txt", 1));  // kept on an error
  put("gone.txt", "back");
  open(entry("gone.txt"));  // what 重试 does
  EXPECT_FALSE(b->preview.error);
  settle();
  EXPECT_EQ(editor_text(), "back");
}

TEST_F(PreviewOpen, WebViewMessagesAndTheScriptSwitch) {
  test::RecordingOpener opener;
  put("site/index.HTML", "<a href='https://example.org/'>x</a>");
  open(entry("site/index.HTML"));
  settle();
  ASSERT_EQ(fake.views.size(), 1u);
  const std::string url = *fake.records[0]->spec.url;

  // A link the user clicked to another page opens outside.
  fake.views[0]->navigate("https://example.org/next", webview::NavigationKind::LinkClicked, true);
  EXPECT_EQ(opened(opener), "https://example.org/next");

  // A message that belongs to an earlier preview opens nothing.
  fake.views[0]->navigate("https://example.org/old", webview::NavigationKind::LinkClicked, true);
  // The click is reported but its message is still waiting for the event loop. Raising the
  // generation now makes that message belong to an older preview; it is put back afterwards so
  // that the current view counts as current again.
  b->preview.generation += 1;
  EXPECT_EQ(opened(opener, 500ms), "");
  b->preview.generation -= 1;

  act([](Browser& x) { load::toggle_scripts(PaneWork(x)); });
  // The switch replaces the view instead of changing it: the old one is closed and a second is
  // made with the same address and the new setting.
  ASSERT_EQ(fake.records.size(), 2u);
  EXPECT_TRUE(fake.records[0]->closed);
  EXPECT_EQ(fake.records[1]->spec.url, url);
  EXPECT_TRUE(fake.records[1]->spec.allow_scripts);
  act([](Browser& x) { load::toggle_scripts(PaneWork(x)); });
  EXPECT_FALSE(fake.records[2]->spec.allow_scripts);
  EXPECT_EQ(fake.records[2]->spec.url, url);

  // A view that cannot be made: its error, no preview, and the next open tries again.
  fake.fail_next = true;
  open(entry("site/index.HTML"));
  settle();
  ASSERT_TRUE(b->preview.error);
  EXPECT_TRUE(std::holds_alternative<body::Unavailable>(b->preview.body));
  EXPECT_FALSE(b->preview.webview);
}

TEST_F(PreviewOpen, OpenInBrowserPresignsForSevenDays) {
  test::RecordingOpener opener;
  put("v.webm", "webm");
  act([](Browser& x) { load::open_external(PaneWork(x)); });  // no entry: nothing
  EXPECT_EQ(opened(opener, 300ms), "");
  open(entry("v.webm"));
  settle();
  const PreviewKind kind = b->preview.kind;
  act([](Browser& x) { load::open_external(PaneWork(x)); });
  const std::string url = opened(opener);
  EXPECT_NE(url.find("v.webm?"), std::string::npos) << url;
  // Seven days in seconds: 7 × 24 × 3600 = 604800.
  EXPECT_NE(url.find("X-Amz-Expires=604800"), std::string::npos) << url;

  // A refused presign: the status text alone, the preview unchanged.
  b->operator_ = test::client_without_keys(direct);
  const auto notice = b->status.notice;
  act([](Browser& x) { load::open_external(PaneWork(x)); });
  ASSERT_TRUE(test::pump_until([&] { return b->status.text->starts_with("无法打开："); }, 10s)) << *b->status.text;
  EXPECT_EQ(b->status.notice, notice);
  // No timer is set to clear the message, so it stays until something else replaces it.
  EXPECT_FALSE(b->status.clear_timer);
  EXPECT_EQ(b->preview.kind, kind);
}

struct Activation : PreviewOpen {
  std::vector<Entry> listed;
  // Keys ending in "/" become folder entries made up here, with "sub/" named "sub"; the others are
  // looked up in storage and must have been put first. `listed` keeps the given order, which tests
  // use to pick the entry to activate.
  void list(std::vector<std::string> keys) {
    listed.clear();
    for (auto& k : keys) {
      if (k.ends_with('/')) {
        Entry e;
        e.path = k;
        e.name = k.substr(0, k.size() - 1);
        e.is_dir = true;
        listed.push_back(e);
      } else {
        listed.push_back(entry(k));
      }
    }
    act([&](Browser& x) {
      x.folder_model.rows = data::rows_from_cached(listed);
      data::apply_view(data::ListedRows(x));
    });
  }
  void select(std::vector<std::size_t> positions) {
    act([&](Browser& x) {
      bool first = true;
      for (auto p : positions) {
        // The first position replaces the earlier selection and the later ones extend it, so {1,
        // 2} ends with two rows selected.
        select_index(Navigator(x), p, false, !first);
        first = false;
      }
      // Called by hand after the selection is complete, so the pane sees the final set and not
      // each step towards it.
      preview::follow_selection(PaneWork(x));
    });
  }
};

TEST_F(Activation, FoldersNavigateFilesOpenAndTheSelectionIsFollowed) {
  preview::install();
  put("x.txt", "x");
  put("y.txt", "y");
  put("sub/z.txt", "z");
  list({"sub/", "x.txt", "y.txt"});
  act([&](Browser& x) { activate_entry(PaneWork(x), listed[1]); });
  EXPECT_TRUE(b->layout.inspector_open);
  // No timer is advanced: activating a file reads it at once, unlike following the selection.
  settle();
  EXPECT_EQ(editor_text(), "x");
  const std::uint64_t generation = b->preview.generation;

  // Two files, or a folder: the previous file stays.
  select({1, 2});
  select({0});
  EXPECT_EQ(b->preview.generation, generation);
  EXPECT_EQ(b->preview.entry->path, "x.txt");
  // The revision is noted even though nothing was opened for this selection.
  EXPECT_EQ(b->preview.shown_revision, b->selection_model.revision);

  // One file: opened after the pause.
  select({2});
  // The entry changes at once; the pause holds back only the read.
  EXPECT_EQ(b->preview.entry->path, "y.txt");
  timers.advance(200ms);
  settle();
  EXPECT_EQ(editor_text(), "y");

  // A folder is entered and the preview left as it was.
  act([&](Browser& x) { activate_entry(PaneWork(x), listed[0]); });
  EXPECT_EQ(b->folder, "sub/");
  EXPECT_EQ(b->preview.entry->path, "y.txt");
  preview_hooks().activate_entry = nullptr;
}

TEST_F(Activation, ClosingRemovesTheViewAndKeepsWhatWasShown) {
  put("p.pdf", "%PDF-1.4\n");
  // Both flags are set by hand so that closing has something to turn off.
  act([&](Browser& x) {
    x.layout.inspector_open = true;
    x.preview.share_menu_open = true;
  });
  open(entry("p.pdf"));
  settle();
  ASSERT_TRUE(b->preview.webview);
  act([](Browser& x) { load::close_preview(PaneWork(x)); });
  EXPECT_FALSE(b->layout.inspector_open);
  EXPECT_FALSE(b->preview.webview);
  EXPECT_TRUE(fake.records.back()->closed);
  EXPECT_FALSE(b->preview.share_menu_open);
  EXPECT_EQ(b->layout.focus, FocusTarget::List);
  // Only the view goes; the entry and the kind still describe the last file shown.
  EXPECT_EQ(b->preview.entry->path, "p.pdf");
  EXPECT_EQ(b->preview.kind, PreviewKind::Web);
}

TEST_F(PreviewOpen, EditorFocusAndBlurSetTheFlag) {
  EXPECT_FALSE(b->preview.editor_focused);
  b->preview.editor->focus_changed(true);
  pump();
  EXPECT_TRUE(b->preview.editor_focused);
  b->preview.editor->focus_changed(false);
  pump();
  EXPECT_FALSE(b->preview.editor_focused);
}

// The kind of the highlight covering `at` in `text` under `language`.
std::optional<code_editor::TokenKind> kind_at(std::string_view language, const std::string& text, std::size_t at) {
  const code_editor::Language* lang = code_editor::Language::for_editor(language);
  if (!lang) return std::nullopt;
  auto tree = code_editor::parse(*lang, text);
  // Spans are half-open, so a span ending at `at` does not cover it, and the first one that does
  // decides. `tree` has to stay alive for the whole loop.
  for (const auto& span : code_editor::highlight(*lang, tree.get(), text, 0, text.size())) {
    if (span.start <= at && at < span.end) return span.kind;
  }
  return std::nullopt;
}

TEST_F(PreviewOpen, TsxFilesColourJsxElementsAsTags) {
  const std::string text = "export function App() {\n  return <div className=\"x\">hi</div>;\n}\n";
  put("App.tsx", text);
  open(entry("App.tsx"));
  settle();
  ASSERT_EQ(b->preview.editor->language_name(), "tsx");
  // The first "div" is the one in the opening tag, at offset 34, right after the "<".
  const std::size_t div = text.find("div");
  EXPECT_EQ(kind_at("tsx", text, div), code_editor::TokenKind::Tag);
  // What the table of the Parts gave: JSX read as a comparison.
  EXPECT_NE(kind_at("typescript", text, div), code_editor::TokenKind::Tag);
}

// Only the part after the last dot counts: "archive.tar.sh" is read as sh and gives bash. A name
// with no extension, an empty one as in "notes.", or one without a known language gives "text".
TEST(EditorLanguage, ByTheLastExtensionLowerCased) {
  struct Case {
    const char* name;
    const char* language;
  } cases[] = {
      {"Main.RS", "rust"},    {"archive.tar.sh", "bash"}, {"Makefile", "text"},  {".bashrc", "text"},
      {"notes.", "text"},     {"README", "text"},         {"page.htm", "html"},  {"feed.xml", "html"},
      {"style.scss", "css"},  {"header.hpp", "cpp"},      {"App.tsx", "tsx"},    {"a.jsx", "javascript"},
      {"x.ts", "typescript"}, {"c.yml", "yaml"},          {"d.markdown", "markdown"}, {"l.lua", "text"},
  };
  for (const Case& c : cases) EXPECT_EQ(load::editor_language(c.name), c.language) << c.name;
}

}  // namespace
}  // namespace orvo::preview
