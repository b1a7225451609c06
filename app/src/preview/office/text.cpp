/*
 * Extracts the text of Word and PowerPoint files as simple HTML. office_body has read_zip unpack
 * only the parts it wants, cuts each XML part at its paragraph closing tags, joins and decodes the
 * text runs in each piece, and escapes the result for the page. A Word file without text gives
 * nothing, while a slide without text still gets its heading. Parts that are not valid UTF-8 are
 * not used.
 */
#include "preview/office/text.h"

#include <algorithm>
#include <charconv>

#include "preview/office/zip.h"
#include "text/utf8.h"
#include "text/text.h"

namespace orvo::preview::office {
namespace {

// from_chars stops at the first odd character and still reports success, so end is compared as
// well: "12a" gives nothing, as does a value beyond 32 bits. It takes no plus sign, so one is
// skipped beforehand.
std::optional<std::uint32_t> number(std::string_view digits, int base) {
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v, base);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Text with entities is decoded piece by piece: "a&lt;b&foo;c" becomes "a<bc", as unknown names
// and numbers that are no valid character are left out. An & with no ; after it is kept together
// with the rest of the run.
void decode_run(std::string_view run, std::string& out) {
  while (!run.empty()) {
    const auto amp = run.find('&');
    out.append(run.substr(0, amp));
    if (amp == std::string_view::npos) return;
    run.remove_prefix(amp);
    const auto semi = run.find(';');
    if (semi == std::string_view::npos) {
      out.append(run);
      return;
    }
    const std::string_view name = run.substr(1, semi - 1);
    if (name == "lt") {
      out += '<';
    } else if (name == "gt") {
      out += '>';
    } else if (name == "amp") {
      out += '&';
    } else if (name == "quot") {
      out += '"';
    } else if (name == "apos") {
      out += '\'';
    } else if (name.starts_with('#')) {
      const bool hex = name.size() > 1 && (name[1] == 'x' || name[1] == 'X');
      const auto v = number(name.substr(hex ? 2 : 1), hex ? 16 : 10);
      if (v && *v <= 0x10FFFF && (*v < 0xD800 || *v > 0xDFFF)) text::append_utf8(out, *v);
    }
    run.remove_prefix(semi + 1);
  }
}

// "<T" followed by ">", "/" or white space, from `from` on.
std::size_t find_run_start(std::string_view s, std::string_view open, std::size_t from) {
  for (auto at = s.find(open, from); at != std::string_view::npos; at = s.find(open, at + 1)) {
    const std::size_t after = at + open.size();
    if (after >= s.size()) return std::string_view::npos;
    // The character after the name keeps "<w:t" from matching "<w:tab/>" or "<w:tbl>".
    const char c = s[after];
    if (c == '>' || c == '/' || c == ' ' || c == '\t' || c == '\n' || c == '\r') return at;
  }
  return std::string_view::npos;
}

// "ppt/slides/slide12.xml" gives 12, and a name without digits is refused. n is written only on
// success.
bool slide_number(std::string_view name, std::uint32_t& n) {
  constexpr std::string_view prefix = "ppt/slides/slide";
  constexpr std::string_view suffix = ".xml";
  if (!name.starts_with(prefix) || !name.ends_with(suffix)) return false;
  if (name.size() <= prefix.size() + suffix.size()) return false;
  const auto digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
  // Tested before number(), which would let a leading plus through.
  if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  const auto v = number(digits, 10);
  if (!v) return false;
  n = *v;
  return true;
}

}  // namespace

std::optional<std::string> scan_tags(std::string_view piece, std::string_view para_tag, std::string_view run_tag) {
  const std::string para_open = "<" + std::string(para_tag);
  const auto start = piece.find(para_open);
  // Without a paragraph opening there is no text to take, as in the markup after the last closing
  // tag.
  if (start == std::string_view::npos) return std::nullopt;
  piece.remove_prefix(start);
  const std::string open = "<" + std::string(run_tag);
  const std::string close = "</" + std::string(run_tag) + ">";
  std::string text;
  std::size_t at = 0;
  while (true) {
    const auto tag = find_run_start(piece, open, at);
    if (tag == std::string_view::npos) break;
    const auto gt = piece.find('>', tag + open.size());
    if (gt == std::string_view::npos) break;
    // A self-closed run such as "<w:t/>" has no closing tag, and looking for one would swallow the
    // markup up to the end of the next run.
    if (piece[gt - 1] == '/') {
      at = gt + 1;
      continue;
    }
    const auto end = piece.find(close, gt + 1);
    // A run that is cut off ends the search, but text from the runs before it is kept.
    if (end == std::string_view::npos) break;
    decode_run(piece.substr(gt + 1, end - gt - 1), text);
    at = end + close.size();
  }
  // Trimming happens once, after joining, so spaces between runs survive: "Hi " and "you " give
  // "Hi you".
  const std::string_view trimmed = text::trim_white_space(text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::vector<std::string> paragraph_texts(std::string_view xml, std::string_view para_tag, std::string_view run_tag) {
  const std::string close = "</" + std::string(para_tag) + ">";
  std::vector<std::string> out;
  while (true) {
    const auto end = xml.find(close);
    // When no closing tag is left, end is npos and substr hands over the whole rest, so an
    // unclosed last paragraph is still read.
    if (auto t = scan_tags(xml.substr(0, end), para_tag, run_tag)) out.push_back(std::move(*t));
    if (end == std::string_view::npos) break;
    xml.remove_prefix(end + close.size());
  }
  return out;
}

std::string escape_html(const std::vector<std::string>& paragraphs) {
  std::string out;
  for (const auto& p : paragraphs) {
    out += "<p>";
    // Going byte by byte keeps UTF-8 whole, as the four escaped characters are ASCII and never
    // occur inside a longer sequence.
    for (char c : p) {
      switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        default: out += c;
      }
    }
    out += "</p>";
  }
  return out;
}

std::optional<std::string> office_body(std::string_view ext, std::span<const std::uint8_t> bytes) {
  constexpr std::string_view document = "word/document.xml";
  if (ext == "docx" || ext == "docm") {
    auto entries = read_zip(bytes, [document](std::string_view name) { return name == document; });
    if (!entries) return std::nullopt;
    // read_zip can succeed without this entry, when it is absent or could not be unpacked.
    const auto it = std::find_if(entries->begin(), entries->end(), [&](const ZipEntry& e) { return e.name == document; });
    if (it == entries->end() || !text::valid_utf8(it->data)) return std::nullopt;
    auto paragraphs = paragraph_texts(it->data, "w:p", "w:t");
    if (paragraphs.empty()) return std::nullopt;
    return escape_html(paragraphs);
  }
  if (ext == "pptx" || ext == "pptm") {
    auto entries = read_zip(bytes, [](std::string_view name) {
      std::uint32_t n = 0;
      return slide_number(name, n);
    });
    if (!entries) return std::nullopt;
    // Holds pointers into entries, which must stay unchanged until the body is built.
    std::vector<std::pair<std::uint32_t, const std::string*>> slides;
    for (const auto& e : *entries) {
      std::uint32_t n = 0;
      if (slide_number(e.name, n) && text::valid_utf8(e.data)) slides.emplace_back(n, &e.data);
    }
    if (slides.empty()) return std::nullopt;
    // Sorted by number because archive order need not be slide order, and by name slide10 would
    // come before slide2. Equal numbers, as from slide2 and slide02, keep their archive order.
    std::stable_sort(slides.begin(), slides.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string body;
    for (const auto& [n, xml] : slides) {
      body += "<h2>幻灯片 " + std::to_string(n) + "</h2>";
      auto paragraphs = paragraph_texts(*xml, "a:p", "a:t");
      body += paragraphs.empty() ? std::string("<p></p>") : escape_html(paragraphs);
    }
    return body;
  }
  return std::nullopt;
}

}  // namespace orvo::preview::office
