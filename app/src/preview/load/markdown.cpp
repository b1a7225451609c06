/*
 * Uses md4c for two separate passes over the same Markdown. markdown_blocks collects the image
 * destinations and resolves the relative ones to object keys, from which the load makes addresses;
 * markdown_to_html later renders the text and puts those addresses in. The passes meet in the
 * reference string: an address goes in only where the written src equals it exactly. html_page
 * wraps a finished body in a page styled from the theme.
 */
#include "preview/load/markdown.h"

#include <md4c-html.h>
#include <md4c.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <optional>

#include "preview/load/entities.inc"
#include "text/utf8.h"

namespace orvo::preview {
namespace {

// One character reference as the parser hands it over ("&...;"). Numeric
// ones outside Unicode or naming a surrogate or zero give U+FFFD, as
// CommonMark says; a name not in the list is no reference and stays.
void append_entity(std::string& out, std::string_view ref) {
  // Cuts off the leading & and the closing ;, so "&#65;" leaves "#65". The caller must pass both
  // marks.
  const std::string_view inner = ref.substr(1, ref.size() - 2);
  if (!inner.empty() && inner[0] == '#') {
    const bool hex = inner.size() > 1 && (inner[1] == 'x' || inner[1] == 'X');
    std::uint64_t v = 0;
    for (char c : inner.substr(hex ? 2 : 1)) {
      int d = c >= '0' && c <= '9' ? c - '0' : hex && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                             : hex && c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) {
        out += ref;
        return;
      }
      // "&#x41;" gives 4, then 4 * 16 + 1 = 65, an "A". Capping at one past the last code point
      // after each digit keeps a long run of digits from overflowing, and the capped value still
      // ends as U+FFFD.
      v = std::min<std::uint64_t>(v * (hex ? 16 : 10) + d, 0x110000);
    }
    if (v == 0 || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) v = 0xFFFD;
    text::append_utf8(out, static_cast<std::uint32_t>(v));
    return;
  }
  const auto* begin = std::begin(entities::kNamed);
  const auto* end = std::end(entities::kNamed);
  // The binary search needs kNamed sorted by name in byte order; an entry out of place would not
  // be found.
  const auto* it = std::lower_bound(begin, end, inner, [](const entities::Named& n, std::string_view k) { return n.name < k; });
  if (it != end && it->name == inner) {
    out += it->text;
  } else {
    out += ref;
  }
}

std::string attribute_text(const MD_ATTRIBUTE& a) {
  std::string out;
  // md4c gives one offset more than there are pieces, and the last equals a.size. It ends the loop
  // and also closes the final piece.
  for (std::size_t i = 0; a.substr_offsets[i] < a.size; ++i) {
    const std::string_view piece(a.text + a.substr_offsets[i], a.substr_offsets[i + 1] - a.substr_offsets[i]);
    switch (a.substr_types[i]) {
      case MD_TEXT_ENTITY:
        append_entity(out, piece);
        break;
      case MD_TEXT_NULLCHAR:
        text::append_utf8(out, 0xFFFD);
        break;
      default:
        out += piece;
    }
  }
  return out;
}

// Turns a relative destination into an object key. A colon anywhere rules it out, which covers
// "https:" and "data:". With base "docs/" and dest "../img/a.png?x", the query is cut, ".." takes
// away "docs", and the key is "img/a.png".
std::optional<std::string> resolve(std::string_view dest, std::string_view base) {
  if (dest.empty() || dest.find(':') != std::string_view::npos || dest.starts_with("//")) return std::nullopt;
  const std::string_view path = dest.substr(0, dest.find_first_of("?#"));
  std::vector<std::string_view> segs;
  auto walk = [&segs](std::string_view s, bool dots) {
    while (true) {
      const auto slash = s.find('/');
      const std::string_view seg = s.substr(0, slash);
      if (seg.empty() || (dots && seg == ".")) {
      } else if (dots && seg == "..") {
        // Going above the top is ignored: "../../a.png" from "docs/" gives "a.png".
        if (!segs.empty()) segs.pop_back();
      } else {
        segs.push_back(seg);
      }
      if (slash == std::string_view::npos) break;
      s.remove_prefix(slash + 1);
    }
  };
  // The base is part of a real key, so dots in it are ordinary names; only those in the
  // destination move up or stay.
  walk(base, false);
  walk(path, true);
  if (segs.empty()) return std::nullopt;
  std::string key;
  for (const auto& s : segs) {
    if (!key.empty()) key += '/';
    key += s;
  }
  return key;
}

struct Scan {
  std::string_view base;
  std::vector<ImageRef> out;
};

// md4c calls its callbacks without testing for null, so events of no interest need one too. A
// result other than 0 would stop the parse.
int on_block(MD_BLOCKTYPE, void*, void*) { return 0; }
int on_text(MD_TEXTTYPE, const MD_CHAR*, MD_SIZE, void*) { return 0; }
int on_leave_span(MD_SPANTYPE, void*, void*) { return 0; }
int on_enter_span(MD_SPANTYPE type, void* detail, void* user) {
  if (type != MD_SPAN_IMG) return 0;
  auto* scan = static_cast<Scan*>(user);
  std::string dest = attribute_text(static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src);
  if (auto key = resolve(dest, scan->base)) scan->out.push_back({std::move(dest), std::move(*key)});
  return 0;
}

}  // namespace

std::vector<ImageRef> markdown_blocks(std::string_view text, std::string_view base) {
  Scan scan{base, {}};
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = 0;
  parser.enter_block = on_block;
  parser.leave_block = on_block;
  parser.enter_span = on_enter_span;
  parser.leave_span = on_leave_span;
  parser.text = on_text;
  md_parse(text.data(), static_cast<MD_SIZE>(text.size()), &parser, &scan);
  return std::move(scan.out);
}

}  // namespace orvo::preview

namespace orvo::preview::load {
namespace {

// Whole numbers, halves to the even neighbour (the default rounding mode).
std::string whole(double v) { return std::to_string(static_cast<long long>(std::nearbyint(v))); }

// The components are fractions of 1: h 0.5, s 0.25 and l 1 give "hsl(180 25% 100%)". Alpha is not
// written.
std::string hsl(const theme::Hsla& c) {
  return "hsl(" + whole(double(c.h) * 360) + " " + whole(double(c.s) * 100) + "% " + whole(double(c.l) * 100) + "%)";
}

// md_html delivers the page in pieces that are not null-terminated, so the size must be used.
void append_html(const MD_CHAR* data, MD_SIZE size, void* user) { static_cast<std::string*>(user)->append(data, size); }

}  // namespace

// The body goes in as it stands, so it must already be HTML and not plain text.
std::string html_page(std::string_view body, const theme::Theme& theme) {
  const std::string fg = hsl(theme.foreground);
  std::string page;
  page.reserve(body.size() + 600);
  page += "<!DOCTYPE html><html><head><meta charset=\"utf-8\"><style>body{margin:0;padding:16px;background:";
  page += hsl(theme.background);
  page += ";color:";
  page += fg;
  page += ";font:13px/1.5 -apple-system,sans-serif}a{color:";
  page += fg;
  page += "} code,pre{font-family:ui-monospace,monospace}pre{background:";
  // The tint is blended with the background first, because hsl() would drop its alpha.
  page += hsl(theme::blend(theme.hover_tint, theme.background));
  page += ";padding:8px;overflow:auto}img{max-width:100%} hr{border:0;border-top:1px solid ";
  page += hsl(theme.border);
  page += "}</style></head><body>";
  page += body;
  page += "</body></html>";
  return page;
}

std::string markdown_to_html(std::string_view text, const Links& links, const theme::Theme& theme) {
  std::string html;
  html.reserve(text.size() + text.size() / 4);
  md_html(text.data(), static_cast<MD_SIZE>(text.size()), append_html, &html,
          MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_TASKLISTS, 0);
  // One pass in place of one per pair: at each src=" the first pair (in
  // list order) whose reference is written there wins, as replacing pair
  // after pair would have it (the writer escapes the quote, so a written
  // reference never holds a src=" of its own).
  constexpr std::string_view attr = "src=\"";
  std::string out;
  std::size_t pos = 0;
  // For src="a.png" with the pair a.png and U, out receives everything through the opening quote,
  // then U, and pos stops at the closing quote, which the next append copies. With no links the
  // loop never starts.
  for (std::size_t hit; !links.empty() && (hit = html.find(attr, pos)) != std::string::npos;) {
    const std::string_view rest = std::string_view(html).substr(hit + attr.size());
    const auto match = std::find_if(links.begin(), links.end(), [&](const auto& link) {
      // The closing quote must follow at once, or the reference "a.pn" would match src="a.png".
      return rest.starts_with(link.first) && rest.size() > link.first.size() && rest[link.first.size()] == '"';
    });
    if (match == links.end()) {
      out.append(html, pos, hit + attr.size() - pos);
      pos = hit + attr.size();
      continue;
    }
    out.append(html, pos, hit + attr.size() - pos);
    out += match->second;
    pos = hit + attr.size() + match->first.size();
  }
  // pos is still 0 when no src was met, and html is then used as it is. Otherwise the part after
  // the last hit has yet to be copied.
  if (pos != 0) {
    out.append(html, pos, std::string::npos);
    html = std::move(out);
  }
  return html_page(html, theme);
}

}  // namespace orvo::preview::load
