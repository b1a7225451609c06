// The preview's load and save jobs against moto (directly and through the
// fault proxy), s3rver for the presigned addresses, rclone and s3cmd as the
// other clients, and a real metadata database file.

#include <gtest/gtest.h>
#include <zlib.h>

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "preview/load/jobs.h"
#include "preview/zip_fixture.h"
#include "db/open.h"
#include "format/format.h"
#include "store/rows.h"
#include "support/bucket_fixture.h"
#include "support/process.h"
#include "support/qt_app.h"
#include "support/test_env.h"

namespace orvo::jobs {
namespace {

using Fault = test::FaultProxy::Fault;

// Runs the preview's load and save jobs against running S3 servers and checks the result from the
// storage side as well as from the reply. In PreviewJobs, load() and save() start a job and wait
// for its answer, while meta(), body() and indexed() read back separately what the storage and the
// metadata database hold. Requests sent through the fault proxy can be counted, held or robbed of
// their answer, which lets a test place another client's write between two steps of a job. The
// fixture's tests share one database file, where rows are told apart by the bucket's namespace id.
std::string encoded(const QImage& img, const char* format) {
  QByteArray out;
  QBuffer buf(&out);
  buf.open(QIODevice::WriteOnly);
  // save() returns false when Qt has no writer for the format, so a missing image plugin shows up
  // here and not as a puzzling decode failure later.
  EXPECT_TRUE(img.save(&buf, format)) << format;
  return out.toStdString();
}

QImage picture(int w, int h) {
  QImage img(w, h, QImage::Format_RGB32);
  // A QImage made from a size starts with uninitialised pixels, so it is filled to give defined
  // contents.
  img.fill(Qt::darkCyan);
  return img;
}

// A complete grey PNG of `w` x `h` zero pixels: small on the wire, w * h
// bytes once decoded.
std::string grey_png(std::uint32_t w, std::uint32_t h) {
  // PNG integers are big-endian, high byte first: 30000 is 0x7530 and is written as 00 00 75 30.
  auto be32 = [](std::string& s, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The length field counts the data alone, whereas the checksum covers the type and the data;
  // mixing these up makes decoders reject the chunk.
  auto chunk = [&](std::string& out, const std::string& type, const std::string& data) {
    be32(out, static_cast<std::uint32_t>(data.size()));
    const std::string body = type + data;
    out += body;
    be32(out, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()), body.size())));
  };
  std::string png = "\x89PNG\r\n\x1a\n";
  std::string ihdr;
  be32(ihdr, w);
  be32(ihdr, h);
  // Bit depth 8, colour type 0 (grey), then compression, filter and interlace methods, all 0. The
  // explicit length 5 is needed because the literal contains zero bytes and would otherwise end
  // after the first one.
  ihdr += std::string("\x08\x00\x00\x00\x00", 5);
  chunk(png, "IHDR", ihdr);
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  std::string row(w + 1, '\0');  // filter byte and the pixels
  std::string packed;
  // Rows are compressed one at a time through this 64 KiB buffer, so an image of 30000 x 30000
  // never needs its 900 MB of pixels in memory here.
  std::string buf(1 << 16, '\0');
  // One pass more than there are rows: at y == h no input is given and Z_FINISH closes the stream.
  // Without that pass the compressed data would have no end.
  for (std::uint32_t y = 0; y <= h; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = y < h ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < h ? Z_NO_FLUSH : Z_FINISH;
    // A completely filled buffer means deflate may hold more output, so it is called again until
    // some room is left over.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buf.data());
      z.avail_out = static_cast<uInt>(buf.size());
      deflate(&z, flush);
      packed.append(buf.data(), buf.size() - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk(png, "IDAT", packed);
  chunk(png, "IEND", "");
  return png;
}

struct PreviewJobs : test::BucketFixture {
  PreviewJobs() {
    test::qt_app();
  }

  // The path is made once per process. A second fresh_dir call could give another folder, and
  // indexed() would then look into a different file from the one database() writes.
  static const std::filesystem::path& db_path() {
    static const std::filesystem::path path = test::fresh_dir("preview-db") / "metadata.sqlite";
    return path;
  }
  // Opened on first use, so tests that never touch the index do not open it.
  static db::Database database() {
    static db::Database db = [] {
      auto opened = db::open(db_path(), false);
      EXPECT_TRUE(opened) << opened.error().full();
      return std::move(*opened);
    }();
    return db;
  }
  std::int64_t ns() {
    auto id = database().submit_write([b = bucket](db::Connection& c) { return store::namespace_id(c, b); }).wait();
    EXPECT_TRUE(id) << id.error().full();
    return *id;
  }
  // The indexed object's size and modified time, or {-1, -1}.
  std::pair<std::int64_t, std::int64_t> indexed(std::int64_t space, const std::string& dir, const std::string& name) {
    // A connection of its own, separate from the writer's: it sees what has been committed to the
    // file, not what a job merely queued.
    auto c = db::open_connection(db_path());
    EXPECT_TRUE(c) << c.error().full();
    // The folder is matched by its path with the trailing slash, "idx/sub/", and is_dir = 0 keeps
    // a folder of the same name from being taken for the object.
    auto st = c->prepare(
        "SELECT o.size, o.modified FROM objects o JOIN dirs d ON d.id = o.dir WHERE d.ns = ?1 AND d.path = ?2 "
        "AND o.name = ?3 AND o.is_dir = 0");
    EXPECT_TRUE(st) << st.error().full();
    st->bind(1, space);
    st->bind(2, dir);
    st->bind(3, name);
    auto row = st->step();
    // A failed step and a missing row both end here, so a size of -1 in the tests means that
    // nothing was recorded.
    if (!row || !*row) return {-1, -1};
    return {st->int64(0), st->int64(1)};
  }

  static Entry entry(const std::string& path) {
    Entry e;
    e.path = path;
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole path becomes the name;
    // "t/a.txt" gives "a.txt".
    e.name = path.substr(path.rfind('/') + 1);
    return e;
  }
  // Without a client the request goes straight to the server; tests that count requests or inject
  // faults pass the proxied one.
  Result<LoadedPreview> load(const std::string& path, const storage::StorageClient* client = nullptr) {
    auto reply = load_preview(objects::Namespace{client ? *client : direct}, entry(path));
    return reply.wait();
  }
  storage::ObjectMeta meta(const std::string& key) {
    // Asks through the direct client, so looking an object up neither uses up a fault waiting at
    // the proxy nor adds to its counts.
    auto reply = runtime::run_on_core([c = direct, key]() { return storage::stat(c, key); });
    auto m = reply.wait();
    EXPECT_TRUE(m) << m.error().full();
    return m ? *m : storage::ObjectMeta{};
  }
  // With no database given, the object is written and no index row is recorded. Waiting here
  // blocks the test, so tests that must act during a save call save_preview themselves.
  Result<SaveOutcome> save(SaveRequest req, std::optional<db::Database> db = std::nullopt,
                           const storage::StorageClient* client = nullptr) {
    // The browser's handle: its database's namespace is the bucket's.
    objects::Namespace ns{client ? *client : direct, bucket, {}, std::move(db), objects::kCopiesInFlight, false, true};
    auto reply = save_preview(std::move(ns), std::move(req));
    return reply.wait();
  }
};

int http_status(const std::string& url) {
  // A separate client proves that the address works without credentials. The signature covers the
  // method, so the body is fetched and thrown away rather than asked about with HEAD.
  auto r = test::run({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", url});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return std::atoi(r.out.c_str());
}

// Checks that the load succeeded with content of type T and returns it. On failure it returns a
// static empty T, so the remaining checks still run. The reference otherwise points into `r`: a
// caller that keeps it must keep the Result in a variable, while a temporary is good until the end
// of the full expression. Called as a bare statement, it is simply a check of the content's type.
template <class T>
const T& as(const Result<LoadedPreview>& r) {
  static const T none{};
  EXPECT_TRUE(r) << r.error().full();
  if (!r) return none;
  const T* got = std::get_if<T>(&r->content);
  EXPECT_TRUE(got) << "content index " << r->content.index();
  return got ? *got : none;
}

TEST_F(PreviewJobs, EachKind) {
  put("t/a.txt", "héllo");
  put("t/empty.log", "");
  put("t/main.rs", "fn main() {}\n");
  put("t/Makefile", "all:\n");
  put("t/page.html", "<p>x</p>");
  put("t/movie.mkv", "not really");
  put("t/archive.tar.gz", "gz");
  put("t/doc.docx", [] {
    const auto z = test::make_zip({{"word/document.xml", "<w:p><w:t>Hi &amp; bye</w:t></w:p>"}});
    return std::string(z.begin(), z.end());
  }());
  put("t/deck.pptx", [] {
    const auto z = test::make_zip({{"ppt/slides/slide3.xml", "<a:p><a:t>three</a:t></a:p>"}});
    return std::string(z.begin(), z.end());
  }());
  put("t/broken.docx", "PK not a zip");

  auto text = load("t/a.txt");
  EXPECT_EQ(as<PreviewText>(text).text, "héllo");
  // Sizes count bytes: the five characters take six, because "é" is two bytes in UTF-8.
  EXPECT_EQ(text->meta.size, 6u);
  EXPECT_EQ(text->meta.etag, meta("t/a.txt").etag);
  EXPECT_EQ(as<PreviewText>(load("t/empty.log")).text, "");
  EXPECT_EQ(as<PreviewText>(load("t/main.rs")).text, "fn main() {}\n");
  EXPECT_EQ(as<PreviewText>(load("t/Makefile")).text, "all:\n");
  for (const char* web : {"t/page.html", "t/movie.mkv"}) {
    const auto r = load(web);
    const auto& address = as<PreviewWeb>(r).address;
    // 604800 seconds is seven days, the longest lifetime a version 4 signature allows for a
    // presigned address.
    EXPECT_NE(address.find("X-Amz-Expires=604800"), std::string::npos) << address;
    EXPECT_EQ(http_status(address), 200) << address;
  }
  as<PreviewUnsupported>(load("t/archive.tar.gz"));
  EXPECT_EQ(as<PreviewOffice>(load("t/doc.docx")).html, "<p>Hi &amp; bye</p>");
  EXPECT_EQ(as<PreviewOffice>(load("t/deck.pptx")).html, "<h2>幻灯片 3</h2><p>three</p>");
  // The name says Word but the bytes are no zip: the job still succeeds and answers "unsupported"
  // instead of failing.
  as<PreviewUnsupported>(load("t/broken.docx"));
}

TEST_F(PreviewJobs, TextLimitsAndContent) {
  put("t/exact.txt", std::string(10485760, 'a'));
  put("t/over.txt", std::string(10485761, 'a'));
  // The length is given so that the zero byte and what follows it are kept; that byte alone makes
  // the object unsupported as text.
  put("t/nul.log", std::string("ok\0ok", 5));
  // 0xE9 is "é" in Latin-1, but in UTF-8 it opens a sequence that never continues here.
  put("t/latin1.txt", "caf\xE9");
  // By its name this counts as text, so it is the content, which is not UTF-8, that refuses it.
  put("t/report.xlsx", "PK\x03\x04\xFF\xFE");

  proxy.clear_seen();
  const auto exact = load("t/exact.txt", &proxied);
  EXPECT_EQ(as<PreviewText>(exact).text.size(), 10485760u);
  auto seen = proxy.seen();
  auto get = std::find_if(seen.begin(), seen.end(), [](const auto& s) { return s.method == "GET"; });
  ASSERT_NE(get, seen.end());
  // Both ends of a range are inclusive, so 0 to 10485759 is exactly the 10485760 bytes allowed. An
  // object that grows after its size was read still cannot deliver more than that.
  EXPECT_EQ(get->headers["range"], "bytes=0-10485759");

  proxy.clear_seen();
  as<PreviewUnsupported>(load("t/over.txt", &proxied));
  // No GET at all: the size is known before the body is asked for, so an oversized object costs no
  // download.
  EXPECT_EQ(proxy.count("GET"), 0u);
  for (const char* name : {"t/nul.log", "t/latin1.txt", "t/report.xlsx"}) as<PreviewUnsupported>(load(name));
}

TEST_F(PreviewJobs, Images) {
  const std::string jpeg = encoded(picture(40, 30), "JPEG");
  put("i/photo.JPG", jpeg);
  // JPEG bytes under a PNG name. The format and label follow the name, while the decoder goes by
  // the content, so the picture still has 40 x 30 pixels.
  put("i/fake.png", jpeg);
  put("i/real.webp", encoded(picture(7, 5), "WEBP"));
  put("i/scan.tif", encoded(picture(9, 4), "TIFF"));
  put("i/icon.ico", encoded(picture(16, 16), "ICO"));
  put("i/bad.ico", "not an icon");
  put("i/bad.gif", "GIF89a but nothing more");
  put("i/pic.svg", "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");
  put("i/photo.heic", jpeg.substr(0, 0) + "ftypheic");
  // At one byte per pixel this decodes to 900,000,000 bytes, above 512 MiB (536,870,912); the 3000
  // x 3000 image needs 9,000,000.
  put("i/huge.png", grey_png(30000, 30000));
  put("i/large.png", grey_png(3000, 3000));  // decodes: the limit, not the data, refuses the other

  struct Case {
    const char* path;
    ImageFormat format;
    const char* label;
    std::uint32_t w, h;
  };
  const Case cases[] = {
      {"i/photo.JPG", ImageFormat::JPEG, "JPEG", 40, 30},
      {"i/fake.png", ImageFormat::PNG, "PNG", 40, 30},
      {"i/real.webp", ImageFormat::WebP, "WebP", 7, 5},
      {"i/scan.tif", ImageFormat::TIFF, "TIFF", 9, 4},
      {"i/icon.ico", ImageFormat::PNG, "PNG", 16, 16},
      {"i/large.png", ImageFormat::PNG, "PNG", 3000, 3000},
  };
  // The reported width and height are compared with the expected size and again with the decoded
  // picture, so a wrong header value cannot hide behind a right picture.
  for (const auto& c : cases) {
    const auto r = load(c.path);
    const auto& img = as<PreviewImage>(r);
    EXPECT_EQ(img.format, c.format) << c.path;
    EXPECT_EQ(img.label, c.label) << c.path;
    EXPECT_EQ(img.width, c.w) << c.path;
    EXPECT_EQ(img.height, c.h) << c.path;
    EXPECT_EQ(img.picture.size(), QSize(int(c.w), int(c.h))) << c.path;
  }
  // Directly shown formats keep the object's bytes; the icon became a PNG.
  const auto fake = load("i/fake.png");
  // The bytes are the uploaded JPEG, unchanged, even though the format reported for them is PNG.
  EXPECT_EQ(as<PreviewImage>(fake).bytes, std::vector<std::uint8_t>(jpeg.begin(), jpeg.end()));
  const auto ico = load("i/icon.ico");
  const auto& icon = as<PreviewImage>(ico).bytes;
  // Guards the iterator arithmetic below, which needs at least eight bytes.
  ASSERT_GE(icon.size(), 8u);
  EXPECT_EQ(std::string(icon.begin(), icon.begin() + 8), "\x89PNG\r\n\x1a\n");

  const auto svg = load("i/pic.svg");
  const auto& s = as<PreviewImage>(svg);
  EXPECT_EQ(s.label, "SVG");
  EXPECT_EQ(s.format, ImageFormat::SVG);
  // An SVG is handed on undecoded: no picture, a width of 0, and the source bytes as they are.
  EXPECT_EQ(s.width, 0u);
  EXPECT_TRUE(s.picture.isNull());
  EXPECT_EQ(std::string(s.bytes.begin(), s.bytes.end()), "<svg xmlns='http://www.w3.org/2000/svg' width='10' height='10'/>");

  // Undecodable, no decoder here, or beyond the 512 MiB allocation limit.
  for (const char* path : {"i/bad.ico", "i/bad.gif", "i/photo.heic", "i/huge.png"}) {
    const auto r = load(path);
    // An image that cannot be shown is a successful load with unsupported content; an error here
    // would mean that the request itself failed.
    ASSERT_TRUE(r) << r.error().full();
    EXPECT_TRUE(std::holds_alternative<PreviewUnsupported>(r->content)) << path;
  }
}

TEST_F(PreviewJobs, ImageSizeLimit) {
  std::string at_limit = encoded(picture(3, 2), "PNG");
  at_limit.resize(67108864, '\0');  // after IEND: the decoder stops before it
  put("i/limit.png", at_limit);
  // One byte above 67108864 (64 MiB). The kind chosen from the name and size is still Image at
  // this length, so the refusal comes from a separate limit in the load job.
  at_limit.push_back('\0');
  put("i/over.png", at_limit);
  proxy.clear_seen();
  const auto limit = load("i/limit.png", &proxied);
  EXPECT_EQ(as<PreviewImage>(limit).bytes.size(), 67108864u);
  EXPECT_EQ(proxy.count("GET"), 1u);
  proxy.clear_seen();
  as<PreviewUnsupported>(load("i/over.png", &proxied));
  // Refused on the size alone, before the body is requested.
  EXPECT_EQ(proxy.count("GET"), 0u);
}

TEST_F(PreviewJobs, GoneObjectIsNotFoundForEveryKind) {
  // The list includes a zip, which has no preview, and a pdf, which is merely given an address.
  // Both must still report the missing object, so the job has to look it up even when it would not
  // read the body.
  for (const char* path : {"g/a.txt", "g/a.md", "g/a.png", "g/a.pdf", "g/a.docx", "g/a.zip"}) {
    const auto r = load(path);
    ASSERT_FALSE(r) << path;
    EXPECT_EQ(r.error().kind(), ErrorKind::NotFound) << path << ": " << r.error().full();
  }
}

TEST(PreviewMarkdownLoad, FirstThirtyTwoImagesArePresignedAndServed) {
  test::qt_app();
  const auto& srv = test::s3rver();
  const std::string bucket = test::fresh_bucket(srv);
  const auto client = test::client_for(srv, bucket);
  // The absolute address is not an object of the bucket, so it gets no link and does not count
  // towards the limit.
  std::string md = "# Images\n\n![abs](https://example.com/x.png) ![up](../top.png)\n";
  for (int i = 0; i < 40; ++i) md += "![i](img/" + std::to_string(i) + ".png?v=1)\n";
  auto put = [&](std::string key, std::string body) {
    auto r = runtime::run_on_core([client, key, body]() {
                return storage::write(client, key, std::vector<std::uint8_t>(body.begin(), body.end()));
              }).wait();
    ASSERT_TRUE(r) << r.error().full();
  };
  put("docs/guide/readme.md", md);
  put("docs/top.png", "top");
  for (int i = 0; i < 40; ++i) put("docs/guide/img/" + std::to_string(i) + ".png", "img" + std::to_string(i));

  Entry e;
  e.path = "docs/guide/readme.md";
  e.name = "readme.md";
  auto r = load_preview(objects::Namespace{client}, e).wait();
  ASSERT_TRUE(r) << r.error().full();
  const auto* got = std::get_if<PreviewMarkdown>(&r->content);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->text, md);
  // One link for "../top.png" and 31 for the images numbered 0 to 30; the remaining nine of the 40
  // get none.
  ASSERT_EQ(got->links.size(), 32u);
  EXPECT_EQ(got->links[0].first, "../top.png");
  for (std::size_t i = 1; i < got->links.size(); ++i) {
    // Index i holds image i - 1 because the first place belongs to "../top.png". The reference
    // keeps its "?v=1" so that it can be found in the text again.
    EXPECT_EQ(got->links[i].first, "img/" + std::to_string(i - 1) + ".png?v=1");
  }
  // A 200 also shows that the key was formed without the query: the object is stored as "0.png",
  // not as "0.png?v=1".
  for (const auto& [reference, address] : got->links) EXPECT_EQ(http_status(address), 200) << reference;
}

TEST_F(PreviewJobs, SaveComparesETags) {
  const std::string key = "s/note.txt";
  struct Case {
    const char* what;
    // A function rather than a value, because the object's real ETag is not known until the case
    // has uploaded it.
    std::function<std::optional<std::string>(const std::string&)> expected;
    bool skip_check;
    bool saved;
  };
  auto upper = [](std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
  };
  // Comparison is exact, case included, and having no expected ETag for an object that has one
  // counts as a change. The last row shows that skip_check overrides even a wrong expected value.
  const Case cases[] = {
      {"equal", [](const std::string& e) { return e; }, false, true},
      {"changed since", [](const std::string&) { return std::string("0123456789abcdef0123456789abcdef"); }, false, false},
      {"opened without one", [](const std::string&) { return std::nullopt; }, false, false},
      {"differing in case", [&](const std::string& e) { return upper(e); }, false, false},
      {"overwrite", [](const std::string&) { return std::string("stale"); }, true, true},
  };
  for (const auto& c : cases) {
    // Uploading again puts the object back to "before", so a case does not depend on what the
    // previous one saved.
    put(key, "before");
    const auto old = meta(key).etag.value();
    SaveRequest req;
    req.path = key;
    req.content = std::string("after: ") + c.what;
    req.expected_etag = c.expected(old);
    req.content_type = "text/plain; charset=utf-8";
    req.skip_check = c.skip_check;
    const auto r = save(req);
    ASSERT_TRUE(r) << c.what << ": " << r.error().full();
    if (c.saved) {
      const auto* s = std::get_if<SavedPreview>(&*r);
      ASSERT_TRUE(s) << c.what;
      EXPECT_EQ(body(key), req.content) << c.what;
      EXPECT_EQ(s->meta.size, req.content.size());
      EXPECT_NE(s->meta.etag, old) << c.what;
      // The ETag in the reply must be the one the storage now reports, because the next save of
      // the same document is compared against it.
      EXPECT_EQ(s->meta.etag, meta(key).etag) << c.what;
      EXPECT_EQ(s->meta.content_type, "text/plain; charset=utf-8") << c.what;
    } else {
      EXPECT_TRUE(std::holds_alternative<SaveConflict>(*r)) << c.what;
      EXPECT_EQ(body(key), "before") << c.what;
    }
  }
  // An object deleted since it was opened: the storage's error, no conflict.
  SaveRequest gone;
  gone.path = "s/gone.txt";
  gone.content = "x";
  gone.expected_etag = "abc";
  const auto r = save(gone);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), ErrorKind::NotFound);
  // The refused save must not bring the deleted object back.
  EXPECT_EQ(body("s/gone.txt"), "<missing>");
}

TEST_F(PreviewJobs, SaveAs) {
  put("s/taken.md", "theirs");
  SaveRequest req;
  req.path = "s/taken.md";
  req.content = "mine";
  req.create_new = true;
  // skip_check waives the ETag comparison, but not the rule that a new name must be free.
  req.skip_check = true;
  auto r = save(req);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "已存在同名对象");
  EXPECT_EQ(body("s/taken.md"), "theirs");

  req.path = "s/free.md";
  r = save(req);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(std::holds_alternative<SavedPreview>(*r));
  EXPECT_EQ(body("s/free.md"), "mine");
}

TEST_F(PreviewJobs, ChangesMadeDuringTheWriteAreNotLost) {
  const auto env = test::rclone_env(srv);
  // A plain save whose PUT waits at the proxy while rclone replaces the
  // object: the storage refuses the stale write.
  put("c/doc.txt", "opened");
  SaveRequest req;
  req.path = "c/doc.txt";
  req.content = "edited";
  req.expected_etag = meta("c/doc.txt").etag;
  // The hold is set before the job starts; otherwise the PUT could pass the proxy before anyone
  // stops it.
  proxy.push(Fault::Held, 1, "PUT");
  auto reply = save_preview(objects::Namespace{proxied}, req);
  // Once the PUT has reached the proxy, the job's own check is already behind it. If rclone wrote
  // earlier, that check would notice the change and the conditional write would not be tested.
  ASSERT_TRUE(proxy.wait_seen("PUT"));
  auto other = test::run({"rclone", "rcat", "t:" + bucket + "/c/doc.txt"}, env, "by rclone");
  ASSERT_EQ(other.exit_code, 0) << other.err;
  // The held PUT now goes on to an object that has changed, so its condition no longer holds.
  proxy.release_held();
  auto r = reply.wait();
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(std::holds_alternative<SaveConflict>(*r));
  EXPECT_EQ(body("c/doc.txt"), "by rclone");

  // A save-as whose name is taken between its check and its write (a
  // proxy of its own: the first one now lets everything through).
  test::FaultProxy holding{srv.host};
  const auto held = test::client_for(srv, bucket, test::fast_policy(), false, holding.endpoint());
  SaveRequest as_new;
  as_new.path = "c/new.txt";
  as_new.content = "mine";
  as_new.create_new = true;
  as_new.skip_check = true;
  holding.push(Fault::Held, 1, "PUT");
  auto reply2 = save_preview(objects::Namespace{held}, as_new);
  ASSERT_TRUE(holding.wait_seen("PUT"));
  other = test::run({"rclone", "rcat", "t:" + bucket + "/c/new.txt"}, env, "theirs");
  ASSERT_EQ(other.exit_code, 0) << other.err;
  holding.release_held();
  auto r2 = reply2.wait();
  ASSERT_FALSE(r2);
  // The same message as when the name is already taken at the check, so the caller need not know
  // at which step the name was lost.
  EXPECT_EQ(r2.error().full(), "已存在同名对象");
  EXPECT_EQ(body("c/new.txt"), "theirs");
}

TEST_F(PreviewJobs, ConditionalWriteWhoseAnswerWasLost) {
  // The first PUT is carried out but its answer lost; the retry meets the
  // job's own object and is refused. That is still a save.
  put("r/doc.txt", "opened");
  SaveRequest req;
  req.path = "r/doc.txt";
  req.content = "edited";
  req.expected_etag = meta("r/doc.txt").etag;
  proxy.push(Fault::DropAnswer, 1, "PUT");
  auto r = save(req, std::nullopt, &proxied);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(std::holds_alternative<SavedPreview>(*r));
  // The attempt whose answer was dropped and the retry: without this count the test could pass
  // with the fault never having happened.
  EXPECT_EQ(proxy.count("PUT"), 2u);
  EXPECT_EQ(body("r/doc.txt"), "edited");

  // The same for a new name, where the retry finds the name taken by the job's own first attempt.
  SaveRequest as_new;
  as_new.path = "r/new.txt";
  as_new.content = "mine";
  as_new.create_new = true;
  as_new.skip_check = true;
  proxy.push(Fault::DropAnswer, 1, "PUT");
  r = save(as_new, std::nullopt, &proxied);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(std::holds_alternative<SavedPreview>(*r));
  EXPECT_EQ(body("r/new.txt"), "mine");
}

TEST_F(PreviewJobs, StorageWithoutETagsOrTimes) {
  const std::int64_t space = ns();
  put("n/plain.txt", "before");
  // Opened without an ETag and still without one: saved; with no time from
  // the storage the index takes the current one.
  SaveRequest req;
  req.path = "n/plain.txt";
  req.content = "after";
  // Two answers are stripped: the check before the write and the look at the object after it. If
  // the second kept its headers, the saved ETag and time would not be empty below.
  proxy.push(Fault::NoETagNoDate, 2, "HEAD");
  // The clock is read on both sides of the save, so the recorded time can be checked as a range
  // without knowing the exact second.
  const std::int64_t before = format::now_unix();
  auto r = save(req, database(), &proxied);
  const std::int64_t after = format::now_unix();
  ASSERT_TRUE(r) << r.error().full();
  const auto* saved = std::get_if<SavedPreview>(&*r);
  ASSERT_TRUE(saved);
  EXPECT_FALSE(saved->meta.etag);
  EXPECT_FALSE(saved->meta.modified);
  EXPECT_EQ(body("n/plain.txt"), "after");
  const auto [size, modified] = indexed(space, "n/", "plain.txt");
  // "after" has five bytes.
  EXPECT_EQ(size, 5);
  EXPECT_GE(modified, before);
  EXPECT_LE(modified, after);

  // Opened with an ETag, now shown without one: a conflict.
  req.expected_etag = meta("n/plain.txt").etag;
  req.content = "again";
  // One stripped answer is enough here: the job ends in a conflict at its check and never gets to
  // the write.
  proxy.push(Fault::NoETagNoDate, 1, "HEAD");
  r = save(req, std::nullopt, &proxied);
  ASSERT_TRUE(r) << r.error().full();
  EXPECT_TRUE(std::holds_alternative<SaveConflict>(*r));
  EXPECT_EQ(body("n/plain.txt"), "after");
}

TEST_F(PreviewJobs, SaveRecordsTheIndex) {
  const std::int64_t space = ns();
  SaveRequest req;
  req.path = "idx/sub/new.txt";
  req.content = "twelve bytes";
  req.create_new = true;
  req.skip_check = true;
  auto r = save(req, database());
  ASSERT_TRUE(r) << r.error().full();
  const auto saved = std::get<SavedPreview>(*r).meta;
  ASSERT_TRUE(saved.modified);
  // The row carries the content's 12 bytes and the storage's own modified time, the same value as
  // in the reply.
  EXPECT_EQ(indexed(space, "idx/sub/", "new.txt"), std::make_pair(std::int64_t{12}, *saved.modified));

  // No database, or no namespace (whose handle then has no database
  // either): saved, nothing recorded.
  req.path = "idx/sub/nodb.txt";
  ASSERT_TRUE(save(req, std::nullopt));
  req.path = "idx/sub/nons.txt";
  ASSERT_TRUE(save(req, std::nullopt));
  EXPECT_EQ(indexed(space, "idx/sub/", "nodb.txt").first, -1);
  EXPECT_EQ(indexed(space, "idx/sub/", "nons.txt").first, -1);

  // A writer that is gone: the object is written, the job fails.
  req.path = "idx/sub/stopped.txt";
  // A default-constructed handle is present but has no writer behind it, unlike std::nullopt
  // above. The failure comes after the upload, so an error from a save does not prove that the
  // object is unchanged.
  r = save(req, db::Database{});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().full(), "database writer stopped");
  EXPECT_EQ(body("idx/sub/stopped.txt"), "twelve bytes");
}

TEST_F(PreviewJobs, OtherClientsReadWhatWasSaved) {
  // Characters of two and three bytes, so a client that receives re-encoded or cut text will show
  // a difference.
  std::string content = "línea 1\n第二行\n";
  SaveRequest req;
  req.path = "peer/saved.md";
  req.content = content;
  req.content_type = "text/markdown; charset=utf-8";
  req.create_new = true;
  req.skip_check = true;
  ASSERT_TRUE(save(req));

  auto cat = test::run({"rclone", "cat", "t:" + bucket + "/peer/saved.md"}, test::rclone_env(srv));
  ASSERT_EQ(cat.exit_code, 0) << cat.err;
  EXPECT_EQ(cat.out, content);
  auto json = test::run({"rclone", "lsjson", "t:" + bucket + "/peer/saved.md"}, test::rclone_env(srv));
  ASSERT_EQ(json.exit_code, 0) << json.err;
  // The content type has to be stored with the object by the save; it is read from rclone's
  // listing here and from s3cmd below.
  EXPECT_NE(json.out.find("\"MimeType\":\"text/markdown; charset=utf-8\""), std::string::npos) << json.out;

  const auto file = test::fresh_dir("s3cmd") / "saved.md";
  auto args = test::s3cmd_args(srv);
  args.insert(args.end(), {"get", "s3://" + bucket + "/peer/saved.md", file.string()});
  auto got = test::run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
  ASSERT_EQ(got.exit_code, 0) << got.err;
  const auto bytes = test::read_bytes(file);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), content);
  // The arguments are built afresh, since the list above already ends in the "get" command and its
  // paths.
  args = test::s3cmd_args(srv);
  args.insert(args.end(), {"info", "s3://" + bucket + "/peer/saved.md"});
  auto info = test::run(args, {{"AWS_CA_BUNDLE", std::nullopt}});
  ASSERT_EQ(info.exit_code, 0) << info.err;
  EXPECT_NE(info.out.find("text/markdown; charset=utf-8"), std::string::npos) << info.out;
}

}  // namespace
}  // namespace orvo::jobs
