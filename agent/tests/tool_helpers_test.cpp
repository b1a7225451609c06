// The tools' shared helpers: required arguments, page limit, cursors,
// summaries, content checks, result orders and the protocol tests.

#include <gtest/gtest.h>

#include "tools/args.h"
#include "tools/content.h"
#include "tools/grep.h"
#include "tools/mod.h"
#include "mcp/protocol.h"
#include "tools/query.h"
#include "tools/read.h"

namespace orvo::tools {
namespace {

using Json = nlohmann::json;

// Builds the whole expected error object, so the comparisons below check the code and the message
// together.
Json invalid(const char* message) { return errors::error_object("InvalidArgument", message); }

// Unwraps a result the test expects to succeed. On an error it records a failure with the error's
// JSON and hands back a default T, so the test goes on instead of reading a value that is not
// there. T must therefore be default constructible.
template <class T>
T ok(ToolResult<T> r) {
  EXPECT_TRUE(r) << (r ? "" : r.error().dump());
  return r ? std::move(*r) : T{};
}

TEST(ToolHelpers, RequiredArgumentAndPageLimit) {
  // Presence is what counts: an empty string is a given argument, and only nullopt is missing.
  EXPECT_EQ(ok(require_arg(std::string(""), "old")), "");
  EXPECT_EQ(require_arg(std::nullopt, "path").error(), invalid("missing path"));
  // No limit means 200. The range is closed at both ends, so 1 and 1000 pass while 0 and 1001 are
  // refused rather than clamped.
  EXPECT_EQ(ok(page_limit(std::nullopt)), 200u);
  EXPECT_EQ(ok(page_limit(1)), 1u);
  EXPECT_EQ(ok(page_limit(1000)), 1000u);
  EXPECT_EQ(page_limit(0).error(), invalid("limit must be 1..=1000"));
  EXPECT_EQ(page_limit(1001).error(), invalid("limit must be 1..=1000"));
  // A limit of the wrong type fails in the record, before any page rule.
  EXPECT_EQ(args_error(parse_args(Json::parse(R"({"limit":"5"})"))).error(), invalid("invalid tool arguments"));
  // Only an absent path turns into the root; an empty one is passed on as it is.
  EXPECT_EQ(query::path_or_root(std::nullopt), "/");
  EXPECT_EQ(query::path_or_root(std::string("")), "");
}

TEST(ToolHelpers, CursorTokens) {
  // The first four texts have 0 to 3 bytes, which covers each remainder the encoder can meet at
  // the end of its groups of three.
  for (std::string text : {"", "r", "ra", "ran", "rank:400", "/m/ü/file-0099.txt", "[1024,37]"}) {
    std::string token = encode_cursor(text);
    EXPECT_EQ(token.find_first_of("=+/"), std::string::npos) << token;
    // Length of base64 without padding: 4 characters for each 3 bytes, then 2 for one byte left
    // over or 3 for two. "rank:400" has 8 bytes, so 2 * 4 + 3 = 11 characters.
    EXPECT_EQ(token.size(), text.size() / 3 * 4 + (text.size() % 3 == 0 ? 0 : text.size() % 3 + 1)) << text;
    // The empty text must come back as a present, empty string. An absent token gives nullopt, and
    // the two must not be mixed up.
    EXPECT_EQ(ok(decode_cursor(token)), std::optional<std::string>(text)) << text;
  }
  EXPECT_EQ(encode_cursor("rank:400"), "cmFuazo0MDA");
  EXPECT_EQ(ok(decode_cursor(std::nullopt)), std::optional<std::string>());
  // Refused here are padding, characters outside the URL alphabet and a lone character, whose 6
  // bits cannot fill a byte. "cmFuazo0MDB" differs from the good token only in the 2 bits left
  // over after 8 bytes; they must be zero, so that one text has one token.
  for (const char* bad : {"cmFuazo0MDA=", "cmFu+zo0", "cmFu/zo0", "cmFuazo0MDA?", "c", "cmFuazo0MDB", "_w"}) {
    EXPECT_EQ(decode_cursor(std::string(bad)).error(), invalid("invalid cursor")) << bad;
  }
}

TEST(ToolHelpers, CursorTexts) {
  struct Search {
    const char* text;
    std::optional<std::uint64_t> rank;  // none: refused
  };
  // At least one digit must follow the exact, lower-case prefix, with one plus sign allowed and no
  // blank. The last two cases sit on either side of the 64-bit limit: a larger number is refused,
  // not wrapped.
  const Search searches[] = {{"rank:5", 5},  {"rank:+5", 5},          {"rank:-5", {}}, {"rank:", {}},
                             {"rank:+", {}}, {"rank: 5", {}},         {"Rank:5", {}},  {"", {}},
                             {"rank:18446744073709551615", UINT64_MAX}, {"rank:18446744073709551616", {}}};
  for (const Search& s : searches) {
    auto r = query::parse_search_cursor(std::string(s.text));
    if (s.rank) {
      EXPECT_EQ(ok(std::move(r)), std::optional<std::uint64_t>(*s.rank)) << s.text;
    } else {
      EXPECT_EQ(r.error(), invalid("invalid search cursor")) << s.text;
    }
  }
  // No cursor is a success without a rank, unlike the empty cursor text above, which is an error.
  EXPECT_EQ(ok(query::parse_search_cursor(std::nullopt)), std::optional<std::uint64_t>());
  // The next rank is the sum of the two numbers, 200 + 200 = 400. Without a further page there is
  // no cursor at all.
  EXPECT_EQ(query::encode_search_cursor(true, 200, 200), encode_cursor("rank:400"));
  EXPECT_EQ(query::encode_search_cursor(false, 200, 200), std::nullopt);

  using Pair = std::pair<std::uint64_t, std::uint64_t>;
  EXPECT_EQ(read::parse_read_cursor("[1024,37]"), Pair(1024, 37));
  EXPECT_EQ(read::parse_read_cursor("[ 1024 , 37 ]"), Pair(1024, 37));
  EXPECT_EQ(read::parse_read_cursor("[18446744073709551615,1]"), Pair(UINT64_MAX, 1));
  // Just two unsigned 64-bit integers in one JSON array will do. 1024.0 and 1e3 are whole in value
  // but written as floating point, and -0 carries a sign, so they are refused too.
  for (const char* bad : {"[1024]", "[1024,37,1]", "[1024,-1]", "[1024.0,37]", "[1e3,1]", "[1,2]x", "", "{}",
                          "[18446744073709551616,1]", "[-0,1]", "[\"1\",2]"}) {
    EXPECT_EQ(read::parse_read_cursor(bad), std::nullopt) << bad;
  }
  // The second number is a sum that stops at the maximum. UINT64_MAX - 1 + 5 would wrap to 3 and
  // send the reader back to the start.
  EXPECT_EQ(read::encode_read_cursor(true, 10, UINT64_MAX - 1, 5), encode_cursor("[10,18446744073709551615]"));
  EXPECT_EQ(read::encode_read_cursor(true, 2048, 1, 200), encode_cursor("[2048,201]"));
  EXPECT_EQ(read::encode_read_cursor(false, 2048, 1, 200), std::nullopt);

  using GrepPair = std::pair<std::string, std::uint64_t>;
  EXPECT_EQ(grep::parse_grep_cursor(R"(["/docs/notes.md",12])"), GrepPair("/docs/notes.md", 12));
  // The order is fixed, path first and number second, so the swapped pair fails like a wrong count
  // does.
  for (const char* bad : {R"([12,"/a"])", R"(["/a"])", R"(["/a",-1])", R"(["/a",1,2])", ""}) {
    EXPECT_EQ(grep::parse_grep_cursor(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(grep::grep_cursor_path_error(), invalid("invalid grep cursor"));
  EXPECT_EQ(query::path_cursor_error(), invalid("invalid path cursor"));
}

TEST(ToolHelpers, SummaryTexts) {
  struct Case {
    const char* data;
    const char* text;
  };
  // The fields present pick the wording, and the first match wins. A string id means a job even
  // beside dry_run, while the numeric id 3 does not. A false dry_run is no preview, and whatever
  // matches nothing, even an array, ends as a created directory with "/" for a missing path.
  const Case cases[] = {
      {R"({"id":"3","status":"completed","done":5,"total":5,"partial_work":null})",
       "job 3 completed done=5 total=5 "},
      {R"({"id":"3","partial_work":"left a copy"})", "job 3 running done=null total=null left a copy"},
      {R"({"id":3,"path":"/m/a","size":4,"etag":"e"})", "/m/a 4 B etag=\"e\""},
      {R"({"dry_run":true,"count":12,"cut":false,"id":"1"})", "job 1 running done=null total=null "},
      {R"({"dry_run":true,"count":12,"cut":false})", "delete preview: 12 objects cut=false"},
      {R"({"dry_run":false,"count":1,"path":"/m/a"})", "created directory /m/a"},
      {R"({"url":"https://x/y","path":"/m/a","ttl":60,"strength":"strong"})", "shared /m/a ttl=60 s\nhttps://x/y"},
      {R"({"strength":"weak","path":"/m/a","bytes":3,"etag":null,"replacements":2})",
       "edited /m/a 3 B etag=null strength=weak"},
      {R"({"strength":"strong","path":"/m/a","bytes":3,"etag":"\"q\""})",
       "wrote /m/a 3 B etag=\"\\\"q\\\"\" strength=strong"},
      {R"({"path":"/docs/a.txt","size":120,"etag":"e1"})", "/docs/a.txt 120 B etag=\"e1\""},
      {R"({"path":"/docs/a.txt","size":120})", "/docs/a.txt 120 B etag=null"},
      {R"({"path":"/m/d/"})", "created directory /m/d/"},
      {R"({})", "created directory /"},
      {R"([1,2])", "created directory /"},
  };
  for (const Case& c : cases) {
    Json data = Json::parse(c.data);
    ToolOutput out = summary_text(data);
    EXPECT_EQ(out.summary, c.text) << c.data;
    EXPECT_EQ(out.data, data);
    EXPECT_FALSE(out.image);
  }
}

TEST(ToolHelpers, TextAndImageSniffing) {
  using content::as_text;
  using namespace std::string_literals;
  // partial_ok says the bytes may have been cut in the middle of a character; a text of nullopt
  // means they are not text.
  struct Case {
    std::string bytes;
    bool partial_ok;
    std::optional<std::string> text;
  };
  // E4 B8 starts a three-byte character. At the end it is dropped when partial_ok is set and
  // refused otherwise. A bad byte followed by more text is damage, not a cut, so partial_ok does
  // not help there. The split literals keep "bc" out of the hex escape, and the s suffix keeps the
  // bytes after the zero.
  const Case cases[] = {
      {"", false, ""},
      {"abc\xE4\xB8", true, "abc"},
      {"abc\xE4\xB8", false, std::nullopt},
      {"abc\xE4\xB8\xAD", false, "abc\xE4\xB8\xAD"},
      {"a\xFF" "bc", true, std::nullopt},
      {"a\xE4" "bc\xE4\xB8", true, std::nullopt},
      {"ok\0ok"s, false, std::nullopt},
      {"ok\xF0\x9F\x98", true, "ok"},
      {"\xED\xA0\x80", true, std::nullopt},  // a surrogate is never text
      {"\xC0\xAF", true, std::nullopt},      // nor an overlong form
  };
  for (const Case& c : cases) EXPECT_EQ(as_text(c.bytes, c.partial_ok), c.text) << c.bytes;

  using query::image_mime;
  const std::string png = "\x89PNG\r\n\x1a\n"s;
  EXPECT_EQ(image_mime(png), "image/png");
  EXPECT_EQ(image_mime(png.substr(0, 7)), std::nullopt);
  EXPECT_EQ(image_mime("\xFF\xD8\xFF"), "image/jpeg");
  EXPECT_EQ(image_mime("GIF89a"), "image/gif");
  EXPECT_EQ(image_mime("GIF87a..."), "image/gif");
  // RIFF is a container for several formats, so the four bytes after the size field decide: WAVE
  // is no image, and "WEB" is one byte short.
  EXPECT_EQ(image_mime("RIFF\0\0\0\0WEBP"s), "image/webp");
  EXPECT_EQ(image_mime("RIFF\0\0\0\0WAVE"s), std::nullopt);
  EXPECT_EQ(image_mime("RIFF\0\0\0\0WEB"s), std::nullopt);
}

TEST(ToolHelpers, ResultOrders) {
  // Sorts its own copy and shows each entry's path, with "-" for one whose path is not a string.
  auto paths = [](std::vector<Json> v) {
    query::order_by_path(v);
    std::vector<std::string> out;
    for (const Json& j : v) out.push_back(j.contains("path") && j["path"].is_string() ? j["path"].get<std::string>() : "-");
    return out;
  };
  // Paths compare by bytes: a prefix comes before what it starts, and 'B' (0x42) before 'b'
  // (0x62).
  EXPECT_EQ(paths({{{"path", "/m/a/b"}}, {{"path", "/m/a"}}, {{"path", "/m/a/B"}}}),
            (std::vector<std::string>{"/m/a", "/m/a/B", "/m/a/b"}));
  // Bytes count as unsigned, so 0xC3 sorts after 'z'; as signed chars it would come first. The
  // entry without a usable path leads.
  EXPECT_EQ(paths({{{"path", "/m/\xC3\xA9"}}, {{"path", "/m/z"}}, {{"path", 1}}, {{"path", "/n/a"}}}),
            (std::vector<std::string>{"-", "/m/z", "/m/\xC3\xA9", "/n/a"}));
  EXPECT_EQ(paths({}), std::vector<std::string>{});

  // Highest score first, with integers and floats on one scale, so 1 beats 0.95. The equal scores
  // leave a before d, and 0.0 goes ahead of -0.0, although == calls them equal.
  std::vector<Json> hits = {{{"path", "a"}, {"score", 0.9}},
                            {{"path", "b"}, {"score", 1}},
                            {{"path", "c"}, {"score", 0.95}},
                            {{"path", "d"}, {"score", 0.9}},
                            {{"path", "e"}, {"score", -0.0}},
                            {{"path", "f"}, {"score", 0.0}}};
  query::order_by_score(hits);
  std::string order;
  for (const Json& h : hits) order += h["path"].get<std::string>();
  EXPECT_EQ(order, "bcadfe");
}

TEST(ToolHelpers, ProtocolTests) {
  for (const char* v : {"2024-11-05", "2025-03-26", "2025-06-18", "2025-11-25", "2026-07-28"}) {
    EXPECT_TRUE(server::is_known_protocol_version(v)) << v;
  }
  // The match is exact: a plausible date that is not on the list, a missing zero and a trailing
  // blank all fail.
  for (const char* v : {"2025-06-19", "2025-6-18", "", "2025-06-18 "}) {
    EXPECT_FALSE(server::is_known_protocol_version(v)) << v;
  }
  EXPECT_FALSE(server::protocol_at_least_2026_07_28("2025-11-25"));
  EXPECT_TRUE(server::protocol_at_least_2026_07_28("2026-07-28"));
  // The comparison is by date and not by the known list, so a later version passes as well.
  EXPECT_TRUE(server::protocol_at_least_2026_07_28("2027-01-01"));
  EXPECT_FALSE(server::protocol_at_least_2026_07_28(std::nullopt));
  // The same key counts under "extensions" only, not under "experimental".
  Json elsewhere = Json::parse(R"({"experimental":{"io.modelcontextprotocol/tasks":{}}})");
  Json tasks = Json::parse(R"({"extensions":{"io.modelcontextprotocol/tasks":{}}})");
  Json other = Json::parse(R"({"extensions":{"x":{}}})");
  EXPECT_FALSE(server::client_supports_tasks(&elsewhere));
  EXPECT_TRUE(server::client_supports_tasks(&tasks));
  EXPECT_FALSE(server::client_supports_tasks(&other));
  EXPECT_FALSE(server::client_supports_tasks(nullptr));
}

TEST(ToolHelpers, ReadLineHelpers) {
  // The result is the offset of the newline itself. after_newline keeps that byte, so offset 3
  // yields the first 4 bytes, and text without a newline yields nothing.
  EXPECT_EQ(read::last_newline("a\nb\nc"), 3u);
  EXPECT_EQ(read::last_newline("abc"), std::nullopt);
  EXPECT_EQ(read::after_newline(read::last_newline("a\nb\nc"), "a\nb\nc"), "a\nb\n");
  EXPECT_EQ(read::after_newline(std::nullopt, "abc"), std::nullopt);
  EXPECT_EQ(read::render_lines(Json::parse(R"([{"line":7,"text":"x: y"},{"line":8,"text":""}])")),
            (std::vector<std::string>{"7:x: y", "8:"}));
  // The text has the form of Rust's debug output for an optional string, with quotes, backslashes
  // and control characters escaped.
  EXPECT_EQ(read::debug_etag(std::nullopt), "None");
  EXPECT_EQ(read::debug_etag(std::string("\"abc\"")), "Some(\"\\\"abc\\\"\")");
  EXPECT_EQ(read::debug_etag(std::string("a\\b\n\x01")), "Some(\"a\\\\b\\n\\u{1}\")");
}

}  // namespace
}  // namespace orvo::tools
