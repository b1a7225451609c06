// The preview's pure pieces: kinds and limits, the markdown page and the
// office text, on zip files written by Python's zipfile.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "preview/load/markdown.h"
#include "preview/office/text.h"
#include "preview/office/zip.h"
#include "preview/state.h"
#include "preview/zip_fixture.h"

namespace orvo::preview {
namespace {

using load::PreviewKind;

// Checks functions that need no storage: choosing a preview kind from a name and a size, turning
// markdown image references into object keys and into a page, and extracting the text of office
// files. Inputs are mostly tables of cases or small zip files, some of them damaged at fixed
// header offsets after they are built. In the office tests scan_tags and paragraph_texts work on
// one XML part, read_zip on the container, and office_body on a whole file, which yields
// std::nullopt when it has no usable text.
TEST(PreviewKind, NamesAndLimits) {
  struct Case {
    const char* name;
    std::uint64_t size;
    PreviewKind kind;
  };
  // The size bounds are inclusive: 10485760 bytes (10 MiB) is still Text or Code and one byte more
  // gives None, while for Office the bound is 33554432 (32 MiB). The Image and Web rows show no
  // such cut: a tiff of 67108865 bytes stays Image and a 1 TiB mkv stays Web. A name without an
  // extension, or with one that is in no row but not plain ASCII, falls back to Text.
  const Case cases[] = {
      {"photo.JPG", 1, PreviewKind::Image},
      {"photo.Jpeg", 1, PreviewKind::Image},
      {"notes.MD", 1, PreviewKind::Markdown},
      {"Makefile", 1, PreviewKind::Text},
      {"README", 1, PreviewKind::Text},
      {".gitignore", 1, PreviewKind::Code},
      {".env", 1, PreviewKind::Code},
      {"archive.tar.gz", 1, PreviewKind::None},
      {"name.", 10485760, PreviewKind::Text},
      {"name.", 10485761, PreviewKind::None},
      {"report.xlsx", 1, PreviewKind::Text},
      {"slides.ppt", 1, PreviewKind::None},
      {"slides.pptx", 33554432, PreviewKind::Office},
      {"slides.pptx", 33554433, PreviewKind::None},
      {"memo.DOCM", 1, PreviewKind::Office},
      {"data.json", 10485760, PreviewKind::Code},
      {"data.json", 10485761, PreviewKind::None},
      {"notes.md", 10485761, PreviewKind::None},
      {"movie.mkv", 1ull << 40, PreviewKind::Web},
      {"scan.tiff", 67108865, PreviewKind::Image},
      {"paper.pdf", 1, PreviewKind::Web},
      {"paper.pdfx", 1, PreviewKind::None},
      {"page.HTML", 1, PreviewKind::Web},
      // Only A-Z are lower-cased: "Ä" stays and is in no row.
      {"x.\xC3\x84", 1, PreviewKind::Text},
      {"x.TX\xC3\x84", 1, PreviewKind::Text},
  };
  for (const auto& c : cases) EXPECT_EQ(load::kind_for(c.name, c.size), c.kind) << c.name << " " << c.size;
}

TEST(MarkdownBlocks, ResolvesAgainstTheFolder) {
  struct Case {
    const char* dest;
    const char* base;
    const char* key;  // nullptr: skipped
  };
  // Dot segments are resolved against the base: "../a.png" in "docs/guide/" drops "guide" and
  // gives "docs/a.png". Going above the root stops there, so "../../a.png" with an empty base is
  // "a.png". A leading slash does not mean the bucket's root; the folder is still put in front.
  // Query and fragment are cut from the key. Skipped are destinations that resolve to no name,
  // those starting with "//" and those whose colon reads as a scheme, "a:b.png" included.
  const Case cases[] = {
      {"img/a.png", "docs/guide/", "docs/guide/img/a.png"},
      {"../a.png", "docs/guide/", "docs/a.png"},
      {"./x/../y.png", "docs/guide/", "docs/guide/y.png"},
      {"a.png?v=2#top", "docs/guide/", "docs/guide/a.png"},
      {"/a.png", "docs/guide/", "docs/guide/a.png"},
      {"../../a.png", "", "a.png"},
      {"..", "", nullptr},
      {".", "", nullptr},
      {"#top", "", nullptr},
      {"https://example.com/a.png", "", nullptr},
      {"data:image/png;base64,AAAA", "", nullptr},
      {"//cdn.example.com/a.png", "", nullptr},
      {"a:b.png", "", nullptr},
  };
  for (const auto& c : cases) {
    const auto got = markdown_blocks(std::string("![x](") + c.dest + ")", c.base);
    if (c.key == nullptr) {
      EXPECT_TRUE(got.empty()) << c.dest;
    } else {
      ASSERT_EQ(got.size(), 1u) << c.dest;
      // The reference keeps the destination as written, query and fragment included, because that
      // is the text looked for later in the rendered page; the key is what names the object.
      EXPECT_EQ(got[0], (ImageRef{c.dest, c.key})) << c.dest;
    }
  }
}

TEST(MarkdownBlocks, DestinationsAsCommonMarkReadsThem) {
  // Escapes and character references resolved, percent-escapes kept; only
  // images, in document order, repeats included; nothing from code spans.
  const std::string text =
      "# t\n\n![a](x\\_1.png) [link](l.png) `![c](code.png)`\n\n"
      "![b](&#x41;&amp;b%20c.png) ![d](caf&eacute;.png) ![e](<s p.png>)\n\n"
      "![r][ref] ![a](x\\_1.png)\n\n[ref]: ref.png\n";
  // The reference-style image takes its destination from the definition at the end of the text but
  // keeps its place of use, fifth of six.
  const auto got = markdown_blocks(text, "d/");
  const std::vector<ImageRef> want = {{"x_1.png", "d/x_1.png"},           {"A&b%20c.png", "d/A&b%20c.png"},
                                      {"caf\xC3\xA9.png", "d/caf\xC3\xA9.png"}, {"s p.png", "d/s p.png"},
                                      {"ref.png", "d/ref.png"},           {"x_1.png", "d/x_1.png"}};
  EXPECT_EQ(got, want);
}

theme::Theme page_theme() {
  theme::Theme t;
  // Components are fractions of hue, saturation and lightness: 0.5 becomes 180 degrees and 0.25
  // becomes 25%. The lightness values sit on halves on purpose of the check below: 0.125 is 12.5%
  // and prints as 12%, 0.375 is 37.5% and prints as 38%, so halves go to the even neighbour.
  t.background = {0.5f, 0.25f, 0.125f, 1};
  t.foreground = {0, 0, 0.375f, 1};
  t.hover_tint = {0, 0, 0.5f, 1};  // opaque, so laid over the background it stays
  t.border = {0.25f, 0.5f, 0.75f, 1};
  return t;
}

TEST(MarkdownPage, ExactPageBytes) {
  // The whole head is compared byte for byte, so a changed space or rounding fails. The hover tint
  // appears as the background of pre, and the border colour as the line of hr.
  const std::string head =
      "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{margin:0;padding:16px;"
      "background:hsl(180 25% 12%);color:hsl(0 0% 38%);font:13px/1.5 -apple-system,sans-serif}"
      "a{color:hsl(0 0% 38%)} code,pre{font-family:ui-monospace,monospace}pre{background:hsl(0 0% 50%);"
      "padding:8px;overflow:auto}img{max-width:100%} hr{border:0;border-top:1px solid hsl(90 50% 75%)}"
      "</style></head><body>";
  EXPECT_EQ(load::html_page("", page_theme()), head + "</body></html>");
  // The body is placed between the tags as given, without escaping: it is already HTML.
  EXPECT_EQ(load::html_page("<p>x</p>", page_theme()), head + "<p>x</p></body></html>");
}

TEST(MarkdownPage, RendersExtensionsAndPutsAddressesIn) {
  const std::string text =
      "| a | b |\n|---|---|\n| 1 | 2 |\n\n~~gone~~\n\n- [x] done\n\n"
      "![one](a.png?v=2#top) ![again](a.png?v=2#top) ![sp](<s p.png>) ![amp](a&b.png) ![kept](none.png)\n\n"
      "<div class=\"raw\">raw</div>\n";
  // Pairs are reference and address. The first two share a reference, and the image "none.png" in
  // the text has no pair.
  const load::Links links = {{"a.png?v=2#top", "https://s/1?sig=1"},
                             {"a.png?v=2#top", "https://s/2"},
                             {"s p.png", "https://s/3"},
                             {"a&b.png", "https://s/4"}};
  const std::string page = load::markdown_to_html(text, links, page_theme());
  // The 6 is the length of "<body>", so the searches below cannot match text in the style block.
  const std::string body = page.substr(page.find("<body>") + 6);
  EXPECT_NE(body.find("<table>"), std::string::npos);
  EXPECT_NE(body.find("<del>gone</del>"), std::string::npos);
  EXPECT_NE(body.find("type=\"checkbox\""), std::string::npos);
  EXPECT_NE(body.find("<div class=\"raw\">raw</div>"), std::string::npos);
  // Both occurrences take the first pair's address; the second pair finds
  // nothing left. References the writer escapes stay as written there.
  std::size_t first = body.find("src=\"https://s/1?sig=1\"");
  // Must stop here when nothing is found: npos + 1 wraps to 0 and the next search would start over
  // from the beginning.
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(body.find("src=\"https://s/1?sig=1\"", first + 1), std::string::npos);
  EXPECT_EQ(body.find("https://s/2"), std::string::npos);
  EXPECT_EQ(body.find("https://s/3"), std::string::npos);
  EXPECT_EQ(body.find("https://s/4"), std::string::npos);
  EXPECT_NE(body.find("src=\"s%20p.png\""), std::string::npos);
  EXPECT_NE(body.find("src=\"a&amp;b.png\""), std::string::npos);
  // An image without a pair keeps its own reference.
  EXPECT_NE(body.find("src=\"none.png\""), std::string::npos);
}

std::string docx_xml(const std::string& body) {
  return "<?xml version=\"1.0\"?><w:document xmlns:w=\"x\"><w:body>" + body + "</w:body></w:document>";
}

TEST(OfficeText, ParagraphsOfOnePart) {
  struct Case {
    const char* xml;
    std::vector<std::string> want;
  };
  // A tab element adds nothing, so "a", tab, "b" reads "ab". Paragraphs holding just white space
  // are dropped, and the ideographic and no-break spaces are trimmed like ordinary ones. A numeric
  // reference may carry a plus sign ("&#+67;" is C); one without digits, for a surrogate, above
  // 0x10FFFF or too large for 32 bits vanishes, as does the unknown name "nbsp", while a bare
  // ampersand stays. Text whose closing tag is missing is lost, but a closed text in an unclosed
  // paragraph still counts: "two".
  const Case cases[] = {
      {"<w:p><w:r><w:t xml:space=\"preserve\">Hello </w:t></w:r><w:r><w:t>world</w:t></w:r></w:p>", {"Hello world"}},
      {"<w:p><w:r><w:t>a</w:t><w:tab/><w:t>b</w:t></w:r></w:p>", {"ab"}},
      {"<w:p><w:pPr><w:tabs><w:tab w:val=\"left\"/></w:tabs></w:pPr><w:r><w:t>tabbed</w:t></w:r></w:p>", {"tabbed"}},
      {"<w:p><w:r><w:t>   </w:t></w:r></w:p><w:p></w:p><w:p><w:r><w:t>kept</w:t></w:r></w:p>", {"kept"}},
      {"<w:p><w:t>AT&amp;T &lt;x&gt; &#65;&#x42;&#+67;</w:t></w:p>", {"AT&T <x> ABC"}},
      {"<w:p><w:t>a&nbsp;b&#xD800;c&#4294967296;d&#;e&#+;f&#x110000;g&quot;&apos;</w:t></w:p>", {"abcdefg\"'"}},
      {"<w:p><w:t>a & b</w:t></w:p>", {"a & b"}},
      {"<w:p><w:t/><w:t>x</w:t><w:tbl/></w:p>", {"x"}},
      {"<w:p><w:t>\xE3\x80\x80 wide \xC2\xA0</w:t></w:p>", {"wide"}},
      {"<w:p><w:t>unterminated", {}},
      {"<w:p><w:t>one</w:t></w:p><w:p><w:t>two</w:t>", {"one", "two"}},
  };
  for (const auto& c : cases) EXPECT_EQ(office::paragraph_texts(c.xml, "w:p", "w:t"), c.want) << c.xml;
  // Text with no paragraph around it gives no result at all, which differs from an empty list.
  EXPECT_EQ(office::scan_tags("<w:body><w:t>outside</w:t>", "w:p", "w:t"), std::nullopt);
}

TEST(OfficeText, EscapesParagraphs) {
  // The double quote is escaped and the apostrophe is not.
  EXPECT_EQ(office::escape_html({"1 < 2 & \"x\"", "it's > 0"}), "<p>1 &lt; 2 &amp; &quot;x&quot;</p><p>it's &gt; 0</p>");
  EXPECT_EQ(office::escape_html({}), "");
}

std::string slide(const std::string& text) {
  // Empty text leaves out the paragraph element itself, so the slide has no paragraph at all
  // rather than a blank one.
  return "<p:sld><p:txBody>" + (text.empty() ? std::string() : "<a:p><a:r><a:t>" + text + "</a:t></a:r></a:p>") +
         "</p:txBody></p:sld>";
}

TEST(OfficeText, WordAndPowerPointFiles) {
  const std::string doc = docx_xml("<w:p><w:r><w:t>1 &lt; 2</w:t></w:r></w:p><w:p><w:r><w:t>second</w:t></w:r></w:p>");
  const auto stored = test::make_zip({{"[Content_Types].xml", "<x/>", false}, {"word/document.xml", doc, false}});
  const auto deflated = test::make_zip({{"word/document.xml", doc, true}});
  // The same document stored and deflated must give the same body, whichever of the two Word
  // extensions is passed.
  for (const auto* zip : {&stored, &deflated}) {
    EXPECT_EQ(office::office_body("docx", *zip), "<p>1 &lt; 2</p><p>second</p>");
    EXPECT_EQ(office::office_body("docm", *zip), "<p>1 &lt; 2</p><p>second</p>");
    EXPECT_EQ(office::office_body("pptx", *zip), std::nullopt);  // no slide
  }
  // Entry names are matched with their case: "Word/Document.xml" is not the document part.
  EXPECT_EQ(office::office_body("docx", test::make_zip({{"Word/Document.xml", doc}})), std::nullopt);
  EXPECT_EQ(office::office_body("docx", test::make_zip({{"word/document.xml", docx_xml("<w:p><w:t> </w:t></w:p>")}})),
            std::nullopt);
  // 0xFF cannot occur in UTF-8, and one bad byte refuses the whole part, even though the paragraph
  // after it is well formed.
  EXPECT_EQ(office::office_body("docx", test::make_zip({{"word/document.xml", "\xFF<w:p><w:t>x</w:t></w:p>"}})),
            std::nullopt);

  // The entries are out of order so that sorting by number shows: 1, 2, 10, where sorting by name
  // would put 10 before 2. The relationship part, "slideX" and the slide that is not UTF-8 get no
  // heading. The empty slide 2 keeps its heading, followed by an empty paragraph.
  const auto deck = test::make_zip({{"ppt/slides/slide10.xml", slide("ten")},
                                    {"ppt/slides/slide2.xml", slide("")},
                                    {"ppt/slides/_rels/slide1.xml.rels", "<r/>"},
                                    {"ppt/slides/slide1.xml", slide("A &amp; B")},
                                    {"ppt/slides/slideX.xml", slide("not a slide")},
                                    {"ppt/slides/slide3.xml", "\xFF" + slide("not UTF-8")}});
  EXPECT_EQ(office::office_body("pptm", deck),
            "<h2>幻灯片 1</h2><p>A &amp; B</p><h2>幻灯片 2</h2><p></p><h2>幻灯片 10</h2><p>ten</p>");
  EXPECT_EQ(office::office_body("docx", deck), std::nullopt);
  EXPECT_EQ(office::office_body("zip", deck), std::nullopt);
}

TEST(OfficeZip, DirectoryRules) {
  const std::string doc = docx_xml("<w:p><w:t>found</w:t></w:p>");
  const std::string want = "<p>found</p>";

  // The longest comment still leaves the record inside the search window.
  EXPECT_EQ(office::office_body("docx", test::make_zip({{"word/document.xml", doc}}, 65535)), want);

  // A record further back than 65,557 bytes from the end is not looked for.
  auto far = test::make_zip({{"word/document.xml", doc}});
  // The end record is 22 bytes, so 65536 more bytes put its start 65558 from the end, one too far.
  // The 65535 bytes appended below put it at exactly 65557, which is still found.
  far.insert(far.end(), 65536, 'c');
  EXPECT_EQ(office::office_body("docx", far), std::nullopt);
  auto near = test::make_zip({{"word/document.xml", doc}});
  near.insert(near.end(), 65535, 'c');
  EXPECT_EQ(office::office_body("docx", near), want);

  // A directory that misstates an entry's size, either way, does not
  // change what it inflates to.
  for (std::uint16_t declared : {std::uint16_t{5}, std::uint16_t{60000}}) {
    auto misstated = test::make_zip({{"word/document.xml", doc}});
    // Offsets 24 to 27 of a central header hold the uncompressed size, little-endian. The declared
    // value goes into the low half and zero into the high half, so the header says exactly 5 or
    // 60000.
    const auto at = test::find_sig(misstated, 0x01, 0x02);
    test::put_u16(misstated, at + 24, declared);
    test::put_u16(misstated, at + 26, 0);
    EXPECT_EQ(office::office_body("docx", misstated), want) << declared;
  }

  // ZIP64: the directory offset with every bit set.
  auto zip64 = test::make_zip({{"word/document.xml", doc}});
  const auto eocd = test::find_sig(zip64, 0x05, 0x06);
  // Offset 16 of the end record is the 32-bit position of the central directory; all ones there is
  // the ZIP64 marker for a value stored elsewhere.
  for (int i = 0; i < 4; ++i) zip64[eocd + 16 + i] = 0xFF;
  EXPECT_EQ(office::office_body("docx", zip64), std::nullopt);

  // An unknown method skips the entry; the first readable copy is used.
  auto methods = test::make_zip({{"word/document.xml", docx_xml("<w:p><w:t>skipped</w:t></w:p>")},
                                 {"word/document.xml", doc, false}});
  const auto central = test::find_sig(methods, 0x01, 0x02);  // the last header
  const auto first_central = [&] {
    // find_sig gives the last match, so the first of the two central headers is found by scanning
    // from the front. Local headers end in bytes 3 and 4 and do not match.
    for (std::size_t i = 0; i < central; ++i)
      if (methods[i] == 0x50 && methods[i + 1] == 0x4B && methods[i + 2] == 1 && methods[i + 3] == 2) return i;
    return central;
  }();
  // Offset 10 of a central header is the compression method. With the first copy unreadable the
  // second is used; once that one is changed as well, no copy is left and the result is empty.
  test::put_u16(methods, first_central + 10, 99);
  EXPECT_EQ(office::office_body("docx", methods), want);
  test::put_u16(methods, central + 10, 12);
  EXPECT_EQ(office::office_body("docx", methods), std::nullopt);

  // A broken local header skips its entry; a central header past the end
  // makes the file unreadable.
  auto local = test::make_zip({{"word/document.xml", doc}});
  // Clears the "P" that starts the local header's signature while the central directory stays
  // intact.
  local[0] = 0;
  EXPECT_EQ(office::office_body("docx", local), std::nullopt);
  auto truncated = test::make_zip({{"word/document.xml", doc}});
  // Offset 10 of the end record is the total number of entries: it now claims two where one header
  // exists.
  const auto count_at = test::find_sig(truncated, 0x05, 0x06) + 10;
  test::put_u16(truncated, count_at, 2);
  EXPECT_EQ(office::office_body("docx", truncated), std::nullopt);
  EXPECT_EQ(office::office_body("docx", std::vector<std::uint8_t>{}), std::nullopt);
  EXPECT_EQ(office::office_body("docx", std::vector<std::uint8_t>(100, 'x')), std::nullopt);
}

TEST(OfficeZip, InflateIsBounded) {
  // 2 GiB of zeros, about 2 MB packed: the entry stops at its cap and is
  // skipped as unreadable, so the file is no document.
  const auto bomb = test::make_zip({}, 0, "word/document.xml", (2ull << 30) - 1);
  // Confirms that the fixture really is small when packed; otherwise the test would say nothing
  // about expansion.
  EXPECT_LT(bomb.size(), 8u << 20);
  const auto wanted = [](std::string_view name) { return name == "word/document.xml"; };
  const auto entries = office::read_zip(bomb, wanted);
  // The result is present but empty: the directory could be read, and just the entry was passed
  // over. A file whose directory is unreadable gives no result instead.
  ASSERT_TRUE(entries);
  EXPECT_TRUE(entries->empty());
  EXPECT_EQ(office::office_body("docx", bomb), std::nullopt);
  // The same when the directory understates the size: the cap, not the
  // declared size, stops it.
  auto lying = bomb;
  const auto central = test::find_sig(lying, 0x01, 0x02);
  // Low half 1000 and high half 0, so the header declares 1000 bytes for an entry that inflates to
  // nearly 2 GiB.
  test::put_u16(lying, central + 24, 1000);
  test::put_u16(lying, central + 26, 0);
  const auto lied = office::read_zip(lying, wanted);
  ASSERT_TRUE(lied);
  EXPECT_TRUE(lied->empty());
  // Exactly at the cap is read; one byte more is not.
  const auto at_cap = office::read_zip(test::make_zip({}, 0, "word/document.xml", 64 << 20), wanted);
  // The cap is 64 MiB, 67108864 bytes, and is itself allowed. The size is checked first because
  // front() needs an element.
  ASSERT_TRUE(at_cap && at_cap->size() == 1);
  EXPECT_EQ(at_cap->front().data, std::string(64 << 20, '\0'));
  EXPECT_TRUE(office::read_zip(test::make_zip({}, 0, "word/document.xml", (64 << 20) + 1), wanted)->empty());

  // A large part inflates in full.
  const std::string big = docx_xml("<w:p><w:t>end</w:t></w:p>" + std::string(1 << 20, ' '));
  EXPECT_EQ(office::office_body("docx", test::make_zip({{"word/document.xml", big}})), "<p>end</p>");
}

}  // namespace
}  // namespace orvo::preview
