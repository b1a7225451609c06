// The preview pane as a real window on a virtual X server: a connection to
// a moto bucket (through a counting proxy) opened through the workspace with
// the real database; files of each kind opened by double clicks, the header
// buttons pressed, the divider dragged and double-clicked, an image zoomed
// with keys and Ctrl + wheel, the information pane opened, the pane closed
// with 关闭 and with Escape. A markdown page shows its presigned image while
// its links to a second loopback server reach nothing. Screens in both
// palettes under build/ui-screens/preview/ for a person to look at.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QBuffer>
#include <QImage>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "browser/browser.h"
#include "browser/navigation.h"
#include "preview/geometry.h"
#include "preview/open.h"
#include "preview/setup.h"
#include "preview/zip_fixture.h"
#include "browser/view/view.h"
#include "code_editor/code_editor.h"
#include "db/open.h"
#include "framework/list_view.h"
#include "paths/paths.h"
#include "profiles/profile.h"
#include "storage/objects.h"
#include "support/browser_window.h"
#include "support/fault_proxy.h"
#include "support/qt_app.h"
#include "support/shell_window.h"
#include "support/storage_client.h"
#include "webview/webview.h"

namespace orvo::preview {
namespace {

// The pane works on a browser and its names.
using namespace orvo::browser;

using namespace std::chrono_literals;

// A loopback server that only counts the connections made to it.
struct Outside {
  int fd = -1;
  int port = 0;
  std::atomic<int> hits{0};
  std::atomic<bool> stop{false};
  std::thread loop;
  Outside() {
    fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    loop = std::thread([this] {
      while (!stop) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) continue;
        const int c = ::accept(fd, nullptr, nullptr);
        if (c < 0) continue;
        ++hits;
        ::close(c);
      }
    });
  }
  ~Outside() {
    stop = true;
    loop.join();
    ::close(fd);
  }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port); }
};

std::string png_of(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.setPixel(x, y, qRgb(40 + x * 200 / w, 90, 60 + y * 180 / h));
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  img.save(&buf, "PNG");
  return out.toStdString();
}

// The smallest PDF a viewer draws: one page with one line of text.
std::string pdf() {
  const std::string content = "BT /F1 24 Tf 72 720 Td (Quarterly figures) Tj ET";
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(out.size());
    out += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  const std::size_t xref = out.size();
  out += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (auto o : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

struct Window : test::BrowserWindow {
  Window() : BrowserWindow("preview") {}
  void open_row(const std::string& path) {
    QTest::mouseDClick(view->file_list(), Qt::LeftButton, {}, at(path));
    QTest::qWait(30);
  }
  void go(const std::string& folder) {
    ui::update(b(), [&](Browser& x) { navigate_to(Navigator(x), folder, true); });
    ASSERT_NO_FATAL_FAILURE(listed(folder));
  }
  // Opens `path` of the shown folder and waits for its load to end.
  void preview(const std::string& path) {
    open_row(path);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return b().preview.entry && b().preview.entry->path == path && !b().preview.loading; }, 20000))
        << path;
    QTest::qWait(150);
  }
  void press(const char* label) {
    QWidget* box = find(label);
    ASSERT_TRUE(box) << label;
    QWidget* button = box->findChild<QWidget*>(QStringLiteral("icon-button-") + QString::fromUtf8(label));
    click(button ? button : box);
  }
  std::string width_file() const { return b().preview.width_file.string(); }
};

std::string read(const std::string& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(PreviewXvfb, EveryKindButtonsDividerZoomInformationAndClosing) {
  test::qt_app();
  ASSERT_EQ(QGuiApplication::platformName(), "xcb");
  const auto& s3 = test::moto();
  test::FaultProxy proxy(s3.host);
  Outside outside;

  profiles::Profile profile;
  profile.name = "preview";
  profile.endpoint = proxy.endpoint();
  profile.region = s3.region;
  profile.bucket = test::fresh_bucket(s3);
  profile.access_key_id = s3.access_key;
  profile.secret_access_key = s3.secret_key;
  ASSERT_TRUE(profiles::save_profiles({profile}));
  const auto client = test::client_for(s3, profile.bucket);

  const auto docx = test::make_zip({{"word/document.xml",
                                     "<w:document><w:body><w:p><w:r><w:t>季度报告</w:t></w:r></w:p><w:p><w:r><w:t>"
                                     "Revenue grew in every region.</w:t></w:r></w:p></w:body></w:document>"}});
  const std::vector<std::pair<std::string, std::string>> objects{
      {"code/main.rs", "// 入口\nfn main() {\n    let names = vec![\"a\", \"b\"];\n    for n in &names {\n"
                       "        println!(\"{}\", n);\n    }\n}\n"},
      {"code/App.tsx", "export function App() {\n  return <div className=\"x\">hi</div>;\n}\n"},
      {"code/notes.txt", "plain text\n第二行\n"},
      {"notes/readme.md", "# 说明\n\nSee the picture:\n\n![pic](pic.png)\n\n<img src=\"" + outside.base() +
                              "/leak.png\">\n\n<link rel=\"stylesheet\" href=\"" + outside.base() + "/style.css\">\n"},
      {"notes/pic.png", png_of(320, 200)},
      {"img/photo.png", png_of(800, 600)},
      {"img/logo.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='120' height='80'><rect width='120' "
                       "height='80' rx='12' fill='#3a7'/><circle cx='60' cy='40' r='24' fill='#fff'/></svg>"},
      {"office/report.docx", std::string(docx.begin(), docx.end())},
      {"media/doc.pdf", pdf()},
      {"media/clip.webm", std::string("\x1a\x45\xdf\xa3", 4) + std::string(64, '\0')},
      {"media/blob.bin", std::string(1536, 'b')},
      {"media/gone.txt", "soon gone"},
      {"site/index.html", "<h1>Site</h1><a href='https://example.org/'>out</a>"},
  };
  for (const auto& [key, bytes] : objects) {
    // The engine shows what the storage says it is.
    std::optional<std::string> type;
    if (key.ends_with(".pdf")) type = "application/pdf";
    if (key.ends_with(".webm")) type = "video/webm";
    if (key.ends_with(".png")) type = "image/png";
    if (key.ends_with(".html")) type = "text/html";
    auto r = test::await(
        [&]() { return storage::write(client, key, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), type); });
    ASSERT_TRUE(r) << key << ": " << r.error().full();
  }
  db::spawn_open();

  Window w;
  ASSERT_NO_FATAL_FAILURE(w.open_first_connection(1400, 860));
  Browser& b = w.b();

  // Code: highlighted in the editor, the .tsx file by the TSX grammar.
  ASSERT_NO_FATAL_FAILURE(w.go("code/"));
  ASSERT_NO_FATAL_FAILURE(w.preview("code/App.tsx"));
  EXPECT_TRUE(b.layout.inspector_open);
  EXPECT_EQ(b.preview.editor->language_name(), "tsx");
  ASSERT_NO_FATAL_FAILURE(w.preview("code/main.rs"));
  ASSERT_TRUE(std::holds_alternative<body::Editor>(b.preview.body));
  ASSERT_TRUE(w.find("preview-editor") && w.find("preview-editor")->isVisible());
  EXPECT_TRUE(b.preview.editor->read_only());
  QTest::qWait(300);  // the background parse colours it
  w.screens("code");

  // In the editor, Enter is the editor's: the list does not open a row.
  QWidget* editor = w.find("preview-code-editor");
  ASSERT_TRUE(editor);
  QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint(80, 20));
  QTest::qWait(30);
  EXPECT_TRUE(b.preview.editor_focused);
  const auto generation = b.preview.generation;
  w.key(Qt::Key_Return);
  w.key(Qt::Key_Space);
  EXPECT_EQ(b.preview.generation, generation);
  w.view->setFocus();
  QTest::qWait(30);
  EXPECT_FALSE(b.preview.editor_focused);

  // The divider: a drag 50 px to the left widens the pane and is saved on
  // release; a double click goes back to 360.
  QWidget* divider = w.find("preview-divider");
  ASSERT_TRUE(divider);
  std::filesystem::remove(w.width_file());
  const float before = b.preview.width;
  const QPoint mid = divider->rect().center();
  QTest::mousePress(divider, Qt::LeftButton, {}, mid);
  QMouseEvent move(QEvent::MouseMove, QPointF(mid - QPoint(50, 0)), divider->mapToGlobal(QPointF(mid - QPoint(50, 0))),
                   Qt::NoButton, Qt::LeftButton, {});
  QApplication::sendEvent(divider, &move);
  EXPECT_EQ(b.preview.width, before + 50);
  EXPECT_FALSE(std::filesystem::exists(w.width_file()));
  QTest::mouseRelease(divider, Qt::LeftButton, {}, mid - QPoint(50, 0));
  EXPECT_EQ(read(w.width_file()), width_text(before + 50));
  QTest::qWait(50);
  QTest::mouseDClick(w.find("preview-divider"), Qt::LeftButton, {}, w.find("preview-divider")->rect().center());
  QTest::qWait(50);
  EXPECT_EQ(b.preview.width, 360);
  EXPECT_EQ(read(w.width_file()), "360");

  // A text file, then the file card of a file with no preview.
  ASSERT_NO_FATAL_FAILURE(w.preview("code/notes.txt"));
  EXPECT_EQ(b.preview.editor->text(), "plain text\n第二行\n");

  // Images: zoomed with the keys and Ctrl + wheel, over the checkerboard.
  ASSERT_NO_FATAL_FAILURE(w.go("img/"));
  ASSERT_NO_FATAL_FAILURE(w.preview("img/photo.png"));
  ASSERT_TRUE(body_image(b.preview.body));
  QWidget* panel = w.find("preview-panel");
  ASSERT_TRUE(panel);
  EXPECT_TRUE(panel->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == panel);
  w.key(Qt::Key_Equal, Qt::ControlModifier);
  EXPECT_FLOAT_EQ(b.preview.zoom, 1.1f);
  w.key(Qt::Key_0, Qt::ControlModifier);
  EXPECT_FLOAT_EQ(b.preview.zoom, 1.0f);
  auto* frame = w.find<QScrollArea>("preview-image-frame");
  ASSERT_TRUE(frame);
  const QPointF centre = frame->viewport()->rect().center();
  QWheelEvent wheel(centre, frame->viewport()->mapToGlobal(centre), QPoint(), QPoint(0, 3 * 120), Qt::NoButton,
                    Qt::ControlModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(frame->viewport(), &wheel);
  EXPECT_FLOAT_EQ(b.preview.zoom, 1.48f);
  // Without Ctrl the wheel scrolls the frame and leaves the zoom.
  for (int i = 0; i < 2; ++i) QApplication::sendEvent(frame->viewport(), &wheel);
  const float zoomed = b.preview.zoom;
  EXPECT_NEAR(zoomed, 1.48f * 1.48f * 1.48f, 0.001);
  QTest::qWait(50);
  ASSERT_GT(frame->verticalScrollBar()->maximum(), 0);
  const int top = frame->verticalScrollBar()->value();
  QWheelEvent scroll(centre, frame->viewport()->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton,
                     Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(frame->viewport(), &scroll);
  EXPECT_GT(frame->verticalScrollBar()->value(), top);
  EXPECT_EQ(b.preview.zoom, zoomed);
  w.press("信息");
  ASSERT_TRUE(b.preview.show_info);
  QTest::qWait(50);
  w.screens("image-zoomed-information");
  w.press("信息");
  ASSERT_NO_FATAL_FAILURE(w.preview("img/logo.svg"));
  ASSERT_TRUE(body_image(b.preview.body) && body_image(b.preview.body)->svg);
  w.key(Qt::Key_0, Qt::ControlModifier);
  QTest::qWait(50);
  // The 120 × 80 drawing keeps its 3 : 2 in the pane.
  const QSize drawn = frame->widget()->size();
  EXPECT_NEAR(static_cast<double>(drawn.width()) / drawn.height(), 1.5, 0.02) << drawn.width() << "x" << drawn.height();
  w.screens("svg");
  w.press("信息");
  ASSERT_TRUE(b.preview.show_info);
  QTest::qWait(50);
  w.screens("svg-information");
  w.press("信息");

  // Office and PDF pages, a WebM player.
  ASSERT_NO_FATAL_FAILURE(w.go("office/"));
  ASSERT_NO_FATAL_FAILURE(w.preview("office/report.docx"));
  ASSERT_TRUE(std::holds_alternative<body::WebView>(b.preview.body));
  QTest::qWait(1500);
  w.screens("office");
  ASSERT_NO_FATAL_FAILURE(w.go("media/"));
  ASSERT_NO_FATAL_FAILURE(w.preview("media/doc.pdf"));
  ASSERT_TRUE(b.preview.webview);
  QTest::qWait(2500);
  w.screens("pdf");
  ASSERT_NO_FATAL_FAILURE(w.preview("media/clip.webm"));
  ASSERT_TRUE(b.preview.webview);
  ASSERT_NO_FATAL_FAILURE(w.preview("media/blob.bin"));
  EXPECT_TRUE(std::holds_alternative<body::Unavailable>(b.preview.body));
  ASSERT_TRUE(w.find("preview-card") && w.find("preview-card")->isVisible());
  w.screens("file-card");

  // A failed load, with 重试.
  test::await([&]() { return client.remove("media/gone.txt"); });
  ASSERT_NO_FATAL_FAILURE(w.preview("media/gone.txt"));
  ASSERT_TRUE(b.preview.error);
  ASSERT_TRUE(w.find("重试"));
  w.screens("failed-load");
  test::put_object(client, "media/gone.txt", "back again");
  w.click(w.find("重试"));
  ASSERT_TRUE(QTest::qWaitFor([&] { return !b.preview.loading && !b.preview.error; }, 20000));
  EXPECT_EQ(b.preview.editor->text(), "back again");

  // HTML: 允许脚本 makes the view again on the same address.
  ASSERT_NO_FATAL_FAILURE(w.go("site/"));
  ASSERT_NO_FATAL_FAILURE(w.preview("site/index.html"));
  const auto first_view = b.preview.webview;
  ASSERT_TRUE(w.find("允许脚本"));
  w.click(w.find("允许脚本"));
  EXPECT_TRUE(b.preview.allow_scripts);
  EXPECT_NE(b.preview.webview, first_view);

  // Markdown: the page shows its presigned image from the bucket; what it
  // points at elsewhere is never asked for.
  ASSERT_NO_FATAL_FAILURE(w.go("notes/"));
  proxy.clear_seen();
  ASSERT_NO_FATAL_FAILURE(w.preview("notes/readme.md"));
  ASSERT_TRUE(std::holds_alternative<body::WebView>(b.preview.body));
  const auto image_fetched = [&] {
    for (const auto& s : proxy.seen())
      if (s.method == "GET" && s.target.find("pic.png") != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(QTest::qWaitFor(image_fetched, 20000));
  QTest::qWait(1500);
  EXPECT_EQ(outside.hits.load(), 0);
  w.screens("markdown");
  ASSERT_TRUE(w.find("源码") && w.find("预览"));
  w.click(w.find("源码"));
  EXPECT_TRUE(b.preview.show_source);
  ASSERT_TRUE(std::holds_alternative<body::Editor>(b.preview.body));
  EXPECT_EQ(b.preview.editor->language_name(), "markdown");
  w.click(w.find("预览"));
  EXPECT_FALSE(b.preview.show_source);
  EXPECT_TRUE(b.preview.webview);

  // Closing: 关闭, then Escape with the focus in the pane.
  w.press("关闭");
  EXPECT_FALSE(b.layout.inspector_open);
  EXPECT_FALSE(b.preview.webview);
  // The window's focus goes back to the list. Without a window manager the
  // window loses its activation with the web view: activate it again.
  EXPECT_EQ(w.launched.window->focusWidget(), w.view);
  w.launched.window->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(w.launched.window));
  ASSERT_NO_FATAL_FAILURE(w.preview("notes/pic.png"));
  ASSERT_TRUE(b.layout.inspector_open);
  EXPECT_TRUE(panel->isAncestorOf(QApplication::focusWidget()) || QApplication::focusWidget() == panel)
      << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString() : "none")
      << " active " << QApplication::activeWindow();
  w.key(Qt::Key_Escape);
  EXPECT_FALSE(b.layout.inspector_open);
}

}  // namespace
}  // namespace orvo::preview
