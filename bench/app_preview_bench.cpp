// The preview's content work: office text of a 32 MiB document beside
// Python's zipfile reading the same part; a zip bomb (its time and the
// process's peak memory) beside a bare raw inflate of the same bytes up to
// the entry's cap; a 10 MiB markdown page beside md4c's bare HTML writer;
// the load job on a 10 MiB text object from moto beside `rclone cat`; and a
// plain save of a 1 MiB text (stat, conditional write, stat, index record)
// beside `rclone rcat` of the same bytes.

#include <benchmark/benchmark.h>
#include <md4c-html.h>
#include <zlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "preview/load/jobs.h"
#include "preview/load/markdown.h"
#include "preview/office/text.h"
#include "preview/office/zip.h"
#include "preview/zip_fixture.h"
#include "bench_temp.h"
#include "db/open.h"
#include "moto_bench.h"
#include "store/index_jobs.h"
#include "support/process.h"
#include "support/qt_app.h"

namespace {

using namespace orvo;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// The local static builds the archive once, on the first call, and hands out the same bytes
// afterwards. Three benchmarks share it, so it is const and whoever alters it must copy first. The
// entry is asked for at 2 GiB less one byte, 2147483647.
const std::vector<std::uint8_t>& bomb() {
  static const auto z = test::make_zip({}, 0, "word/document.xml", (2ull << 30) - 1, bench::TempRoot::fresh("zip"));
  return z;
}

// Registered first: the peak memory is the process's own.
void BM_OfficeZipBomb(benchmark::State& state) {
  // Fetched before the first memory reading, so the cost of building the archive already lies in
  // peak_rss_before_MiB. Peak memory never falls, so the rise between the two counters is what the
  // loop added.
  const auto& z = bomb();
  state.counters["peak_rss_before_MiB"] = test::peak_kb() / 1024.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto body = preview::office::office_body("docx", z);
    state.SetIterationTime(seconds_since(t0));
    // Success is the failure here: the reader has to refuse the entry, and a returned body means
    // it was unpacked after all.
    if (body) state.SkipWithError("the bomb gave a page");
  }
  state.counters["packed_MB"] = z.size() / 1e6;
  state.counters["peak_rss_MiB"] = test::peak_kb() / 1024.0;
}
// With manual time the reported figure is what SetIterationTime was given, so the check that
// follows it in each iteration is not counted.
BENCHMARK(BM_OfficeZipBomb)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// The same bomb with its directory claiming 1000 bytes: inflated up to the cap.
void BM_OfficeZipBombLying(benchmark::State& state) {
  // A copy, because the bytes patched below must stay intact for the other users of the shared
  // archive.
  auto z = bomb();
  // Walks back from the last four bytes to the nearest central directory header, whose signature
  // is 50 4B 01 02. The scan has no lower bound and relies on the archive holding such a header.
  std::size_t central = z.size() - 4;
  while (!(z[central] == 0x50 && z[central + 1] == 0x4B && z[central + 2] == 1 && z[central + 3] == 2)) --central;
  // Offset 24 of that header holds the entry's unpacked size as four little-endian bytes: 0xE8 +
  // 0x03 * 256 = 232 + 768 = 1000. The compressed data is left as it was, so inflating still
  // yields far more than is claimed.
  z[central + 24] = 0xE8;
  z[central + 25] = 0x03;
  z[central + 26] = z[central + 27] = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto body = preview::office::office_body("docx", z);
    state.SetIterationTime(seconds_since(t0));
    if (body) state.SkipWithError("the bomb gave a page");
  }
  state.counters["peak_rss_MiB"] = test::peak_kb() / 1024.0;
}
BENCHMARK(BM_OfficeZipBombLying)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

void BM_PeerInflateToCap(benchmark::State& state) {
  const auto& z = bomb();
  // The entry's data follows its local header: 30 fixed bytes, then the name and the extra field,
  // whose little-endian lengths stand at offsets 26 and 28. For the 17-character name
  // word/document.xml and no extra field that gives 47. This holds only for an entry that begins
  // at byte 0.
  const std::size_t start = 30 + (z[26] | (z[27] << 8)) + (z[28] | (z[29] << 8));
  std::vector<char> out(1 << 16);
  for (auto _ : state) {
    const auto t0 = Clock::now();
    z_stream s{};
    // Negative window bits select raw deflate, as zip entries store it, without zlib's header and
    // checksum.
    inflateInit2(&s, -15);
    s.next_in = const_cast<Bytef*>(z.data() + start);
    // Reaches past the entry into the directory, which does no harm: deflate data marks its own
    // end and inflate stops there.
    s.avail_in = static_cast<uInt>(z.size() - start);
    std::uint64_t total = 0;
    // The same 64 KiB buffer is overwritten each round, so memory stays flat and only inflating is
    // measured. The total is tested between rounds and can pass the cap by less than one buffer.
    while (total < preview::office::kEntryInflateLimit) {
      s.next_out = reinterpret_cast<Bytef*>(out.data());
      s.avail_out = static_cast<uInt>(out.size());
      if (inflate(&s, Z_NO_FLUSH) != Z_OK) break;
      total += out.size() - s.avail_out;
    }
    inflateEnd(&s);
    state.SetIterationTime(seconds_since(t0));
  }
}
BENCHMARK(BM_PeerInflateToCap)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

const std::filesystem::path& big_docx() {
  static const auto path = [] {
    std::string xml = "<w:document><w:body>";
    // The 4096 bytes held back leave room for the last paragraph, a couple of hundred bytes, and
    // the closing tags, so the XML ends just under 32 MiB.
    for (int i = 0; xml.size() < (32u << 20) - 4096; ++i) {
      xml += "<w:p><w:pPr><w:tabs><w:tab/></w:tabs></w:pPr><w:r><w:t xml:space=\"preserve\">Paragraph " +
             std::to_string(i) + " holds a few words &amp; an entity </w:t></w:r><w:r><w:t>and a second run.</w:t></w:r></w:p>";
    }
    xml += "</w:body></w:document>";
    const auto z = test::make_zip({{"word/document.xml", xml, false}}, 0, {}, 0, bench::TempRoot::fresh("zip"));
    const auto p = bench::TempRoot::fresh("docx") / "big.docx";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is returned.
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(z.data()), z.size());
    return p;
  }();
  return path;
}

void BM_OfficeText32MiB(benchmark::State& state) {
  // The file is read before the clock starts, so the time covers only work on bytes in memory. The
  // Python peer's time also includes starting the interpreter and reading the file.
  const auto bytes = test::read_bytes(big_docx());
  std::size_t out = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto body = preview::office::office_body("docx", bytes);
    state.SetIterationTime(seconds_since(t0));
    if (!body) state.SkipWithError("no page");
    out = body ? body->size() : 0;
  }
  state.counters["file_MiB"] = bytes.size() / 1048576.0;
  state.counters["page_MiB"] = out / 1048576.0;
}
BENCHMARK(BM_OfficeText32MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_PeerPythonZipfile(benchmark::State& state) {
  const std::string script =
      "import sys, zipfile\n"
      "x = zipfile.ZipFile(sys.argv[1]).read('word/document.xml').decode()\n"
      "print(len(x.split('</w:p>')))\n";
  for (auto _ : state) {
    const auto t0 = Clock::now();
    // After -c, the first extra argument is sys.argv[1], which is how the script gets the path.
    auto r = test::run({"python3", "-c", script, big_docx().string()});
    state.SetIterationTime(seconds_since(t0));
    if (r.exit_code != 0) state.SkipWithError(r.err.c_str());
  }
}
BENCHMARK(BM_PeerPythonZipfile)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

const std::string& markdown_10mib() {
  static const std::string text = [] {
    std::string t;
    for (int i = 0; t.size() < (10u << 20); ++i) {
      t += "## Section " + std::to_string(i) + "\n\nSome *emphasis*, `code`, ~~struck~~ and a [link](a.md).\n\n"
           "- [x] done\n- [ ] open\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n![pic](img/" + std::to_string(i % 40) +
           ".png)\n\n```\nfenced code\n```\n\n";
    }
    return t;
  }();
  return text;
}

void BM_MarkdownToHtml10MiB(benchmark::State& state) {
  const auto& text = markdown_10mib();
  preview::load::Links links;
  // Only 32 links for the 40 picture names the text cycles through, so pages mix linked and
  // unlinked pictures: section 71 shows img/31.png, which has a link, and section 72 shows
  // img/32.png, which has none.
  for (int i = 0; i < 32; ++i) links.emplace_back("img/" + std::to_string(i) + ".png", "https://s/" + std::to_string(i));
  const theme::Theme theme{};
  for (auto _ : state) benchmark::DoNotOptimize(preview::load::markdown_to_html(text, links, theme));
}
BENCHMARK(BM_MarkdownToHtml10MiB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_PeerBareMd4cHtml(benchmark::State& state) {
  const auto& text = markdown_10mib();
  for (auto _ : state) {
    std::string html;
    // The writer delivers HTML in pieces with explicit lengths. The lambda captures nothing so
    // that it converts to a C callback, and reaches the string through the user pointer instead.
    md_html(text.data(), static_cast<MD_SIZE>(text.size()),
            [](const MD_CHAR* d, MD_SIZE n, void* u) { static_cast<std::string*>(u)->append(d, n); }, &html,
            MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS, 0);
    benchmark::DoNotOptimize(html);
  }
}
BENCHMARK(BM_PeerBareMd4cHtml)->Unit(benchmark::kMillisecond)->Iterations(5);

const std::string kBucket = "preview-load-10mib";

// Returns the bucket's name, not the text, after writing big.log into it once. The name is kept by
// reference, so the string from bench::bucket has to last for the whole run.
const std::string& seeded_text() {
  static const std::string& b = [] () -> const std::string& {
    const std::string& name = bench::bucket(kBucket);
    const auto client = test::client_for(test::moto(), name);
    std::string text;
    while (text.size() < 10485760) text += "a line of plain log text, 42 characters\n";
    text.resize(10485760);
    auto r = runtime::run_on_core([client, text]() {
               return storage::write(client, "big.log", std::vector<std::uint8_t>(text.begin(), text.end()));
             }).wait();
    // There is no benchmark state to report to here, so a failed write throws. The static then
    // stays uninitialized and the next call tries again.
    if (!r) throw std::runtime_error(r.error().full());
    return name;
  }();
  return b;
}

void BM_LoadJobText10MiB(benchmark::State& state) {
  test::qt_app();
  const auto client = test::client_for(test::moto(), seeded_text());
  Entry e;
  e.path = "big.log";
  e.name = "big.log";
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = jobs::load_preview(objects::Namespace{client}, e).wait();
    state.SetIterationTime(seconds_since(t0));
    if (!r || !std::holds_alternative<jobs::PreviewText>(r->content)) state.SkipWithError("no text");
  }
}
BENCHMARK(BM_LoadJobText10MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

void BM_PeerRcloneCat(benchmark::State& state) {
  // Built ahead of the loop, so the first call's seeding stays out of the timings.
  const std::string target = "t:" + seeded_text() + "/big.log";
  for (auto _ : state) state.SetIterationTime(bench::rclone_seconds(state, {"cat", target}));
}
BENCHMARK(BM_PeerRcloneCat)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(5);

const std::string kSaveBucket = "preview-save-1mib";

const std::string& one_mib_text() {
  static const std::string text = [] {
    std::string t;
    while (t.size() < (1u << 20)) t += "an edited line of a config file, 40 chars\n";
    // The loop ends on a whole line, 38 bytes past the target, and this cuts the text to exactly 1
    // MiB.
    t.resize(1u << 20);
    return t;
  }();
  return text;
}

void BM_SaveJobText1MiB(benchmark::State& state) {
  auto opened = db::open(bench::TempRoot::fresh("db") / "metadata.sqlite", false);
  if (!opened) return state.SkipWithError(opened.error().full().c_str());
  const db::Database db = *opened;
  const auto client = test::client_for(test::moto(), bench::bucket(kSaveBucket));
  const std::string& text = one_mib_text();
  // The object must exist before the loop, since the first save replaces it and needs its current
  // etag.
  auto first = runtime::run_on_core([client, text]() {
                 return storage::write(client, "edit.conf", std::vector<std::uint8_t>(text.begin(), text.end()));
               }).wait();
  if (!first) return state.SkipWithError(first.error().full().c_str());
  auto meta = runtime::run_on_core([client]() { return storage::stat(client, "edit.conf"); }).wait();
  if (!meta) return state.SkipWithError(meta.error().full().c_str());
  std::optional<std::string> etag = meta->etag;
  // The browser's handle: no journal, index failures fail the save.
  const objects::Namespace handle{client, "bench-" + kSaveBucket, {}, db, objects::kCopiesInFlight, false, true};
  for (auto _ : state) {
    // The request, with its copy of the text, is made before the clock starts and then moved into
    // the job, so it must be rebuilt for each save.
    jobs::SaveRequest req;
    req.path = "edit.conf";
    req.content = text;
    req.expected_etag = etag;
    req.content_type = "text/plain";
    const auto t0 = Clock::now();
    auto r = jobs::save_preview(handle, std::move(req)).wait();
    state.SetIterationTime(seconds_since(t0));
    if (!r) return state.SkipWithError(r.error().full().c_str());
    // An error was handled above. A result holding anything but SavedPreview means the save was
    // declined, reported as a conflict.
    const auto* saved = std::get_if<jobs::SavedPreview>(&*r);
    if (!saved) return state.SkipWithError("conflict");
    // Each save changes what the next must expect: the second iteration sends the etag the first
    // returned, not the one from the initial stat.
    etag = saved->meta.etag;
  }
}
BENCHMARK(BM_SaveJobText1MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// One PUT, as the save writes: above the cutoff rclone streams a multipart
// upload, which moto refuses.
void BM_PeerRcloneRcat1MiB(benchmark::State& state) {
  // A key apart from edit.conf, so these uploads leave the etag used by the save benchmark alone.
  const std::string target = "t:" + bench::bucket(kSaveBucket) + "/rcat.conf";
  for (auto _ : state) {
    state.SetIterationTime(
        bench::rclone_seconds(state, {"rcat", "--streaming-upload-cutoff", "2Mi", target}, nullptr, one_mib_text()));
  }
}
BENCHMARK(BM_PeerRcloneRcat1MiB)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

}  // namespace

BENCHMARK_MAIN();
