// What read makes of a fetched window: numbered whole lines, the resume
// cursor, the binary answer, the line limit, and the response cap.

#include <gtest/gtest.h>

#include "tool_schema_check.h"
#include "tools/read.h"

namespace orvo::tools::read {
namespace {

using Json = nlohmann::json;

// The etag value includes its own quotation marks, which is why the summaries below show it
// escaped.
Json meta(std::uint64_t size) {
  return Json{{"content_type", nullptr}, {"etag", "\"e\""}, {"is_dir", false},
              {"mtime", 5},              {"path", "/m/f"},  {"size", size}};
}

// The cursor holds a byte offset and the number of the line that starts there, counted from 1.
// Both are needed, since a later window cannot tell its line numbers from its bytes.
std::string cursor_of(std::uint64_t offset, std::uint64_t line) {
  return encode_cursor("[" + std::to_string(offset) + "," + std::to_string(line) + "]");
}

TEST(ReadWindow, LinesAndCursor) {
  std::string file;
  for (int i = 1; i <= 300; ++i) file += "line " + std::to_string(i) + "\n";
  const std::uint64_t size = file.size();
  struct Case {
    std::string fetched;
    Window window;
    std::optional<std::uint64_t> offset, limit;
    // Left empty, it means that the numbers are not compared, not that no lines are expected.
    std::vector<std::uint64_t> lines;  // numbers returned
    Json cursor, next_offset;
  };
  std::size_t line201 = file.find("line 201\n");
  std::size_t line8 = file.find("line 8\n");
  std::size_t cut_at = file.find("line 11\n") + 3;  // inside line 11
  const Case cases[] = {
      {file, {0, 1, size, false}, {}, {}, {}, cursor_of(line201, 201), 200},
      {file, {0, 1, size, false}, 5, 2, {6, 7}, cursor_of(line8, 8), 7},
      {file.substr(line201), {line201, 201, size, false}, {}, {}, {}, nullptr, nullptr},
      {file, {0, 1, size, false}, 1000, {}, {}, nullptr, nullptr},
      {file.substr(0, cut_at), {0, 1, size, true}, {}, {}, {}, cursor_of(file.find("line 11\n"), 11), 10},
      {file.substr(0, cut_at), {0, 1, size, true}, 50, {}, {}, cursor_of(file.find("line 11\n"), 11), 10},
      {"", {size, 301, size, false}, {}, {}, {}, nullptr, nullptr},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    auto out = window_output(meta(size), c.fetched, c.window, c.offset, c.limit, std::string("\"e\""));
    ASSERT_TRUE(out) << k << out.error().dump();
    const Json& d = out->data;
    std::vector<std::uint64_t> numbers;
    for (const Json& l : d["lines"]) numbers.push_back(l["line"]);
    if (!c.lines.empty()) EXPECT_EQ(numbers, c.lines) << k;
    // Without a limit, 200 lines are returned.
    if (k == 0) EXPECT_EQ(numbers.size(), 200u);
    EXPECT_EQ(d["cursor"], c.cursor) << k;
    EXPECT_EQ(d["next_offset"], c.next_offset) << k;
    // Truncated means there is more to read for whatever reason; fetched_cut says just that the
    // window stopped short. The first case has the former without the latter.
    EXPECT_EQ(d["truncated"], !c.cursor.is_null()) << k;
    EXPECT_EQ(d["fetched_cut"], c.window.cut) << k;
    EXPECT_EQ(d["bytes"], c.fetched.size()) << k;
    EXPECT_EQ(testing::envelope_fault("read", testing::success_envelope(d)), "") << k;
  }
}

TEST(ReadWindow, TextForms) {
  // A carriage return is dropped before a line feed and at the end of the last line, but the one
  // between "b" and "c" is content and stays.
  auto out = window_output(meta(19), "a\r\nb\rc\nlast\r", {0, 1, 19, false}, {}, {}, std::string("\"e\""));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->summary, "/m/f etag=Some(\"\\\"e\\\"\") fetched=12 B\n1:a\n2:b\rc\n3:last");
  EXPECT_EQ(out->data["kind"], "text");

  out = window_output(meta(0), "", {0, 1, 0, false}, {}, {}, std::nullopt);
  ASSERT_TRUE(out);
  // The etag in a text summary comes from the last argument: meta carries one here, and the line
  // still says None.
  EXPECT_EQ(out->summary, "/m/f etag=None fetched=0 B\n");
  EXPECT_EQ(out->data["lines"], Json::array());
  EXPECT_EQ(out->data["truncated"], false);

  // A cut window ending inside a character is still text; the partial line goes.
  out = window_output(meta(100), "ab\ncd\xE4\xB8", {0, 1, 100, true}, {}, {}, std::nullopt);
  ASSERT_TRUE(out);
  EXPECT_EQ(out->summary, "/m/f etag=None fetched=7 B\n1:ab");
  EXPECT_EQ(out->data["cursor"], cursor_of(3, 2));
}

TEST(ReadWindow, RefusalsAndBinary) {
  // The explicit length keeps the zero byte; without it the string would end after "a".
  auto binary = window_output(meta(4), std::string("a\0b\n", 4), {0, 1, 4, false}, {}, 0, std::nullopt);
  ASSERT_TRUE(binary);  // the line limit is not looked at for binary
  EXPECT_EQ(binary->data["kind"], "binary");
  EXPECT_EQ(binary->data["suggested_tool"], "share");
  EXPECT_EQ(binary->summary, "/m/f 4 B etag=\"\\\"e\\\"\"");
  EXPECT_EQ(testing::envelope_fault("read", testing::success_envelope(binary->data)), "");

  EXPECT_EQ(window_output(meta(2), "a\n", {0, 1, 2, false}, {}, 0, std::nullopt).error(),
            errors::error_object("InvalidArgument", "line limit must be 1..=10000"));
  EXPECT_EQ(window_output(meta(2), "a\n", {0, 1, 2, false}, {}, 10001, std::nullopt).error(),
            errors::error_object("InvalidArgument", "line limit must be 1..=10000"));
  // With no complete line to return, a cursor would point back to the same place and the reader
  // would make no progress, so this is an error.
  EXPECT_EQ(window_output(meta(100), "abcdef", {0, 1, 100, true}, {}, {}, std::nullopt).error(),
            errors::error_object("LimitReached", "line exceeds max_read_bytes; use share or increase the read cap"));
  // The rest of the object within the window needs no line feed.
  EXPECT_TRUE(window_output(meta(6), "abcdef", {0, 1, 6, false}, {}, {}, std::nullopt));
}

TEST(ReadWindow, ResponseCapStopsBeforeEightMiB) {
  std::string line(60000, 'x');
  std::string file;
  for (int i = 0; i < 300; ++i) file += line + "\n";
  // The file has 300 lines, far below the line limit of 10000, so it is the size cap that ends the
  // page. Each line is carried in both the summary and the data, about 120,000 bytes in total, so
  // fewer than 70 fit.
  auto out = window_output(meta(file.size()), file, {0, 1, file.size(), false}, {}, 10000, std::nullopt);
  ASSERT_TRUE(out);
  const std::size_t returned = out->data["lines"].size();
  EXPECT_LT(returned, 300u);
  EXPECT_LT(out->summary.size() + out->data.dump().size(), 8u << 20);
  EXPECT_TRUE(out->summary.ends_with("[response size cap of 8 MiB reached; continue with cursor]"));
  // Each line takes 60,001 bytes with its line feed, so the cursor must point exactly past the
  // lines returned.
  EXPECT_EQ(out->data["cursor"], cursor_of(returned * (line.size() + 1), returned + 1));

  // Control characters take six bytes each once escaped on the wire.
  std::string escaped(40000, '\x01');
  std::string controls;
  // Unescaped, all 100 lines would fit: twice 4,000,100 bytes is below 8 MiB. A cap counted in raw
  // bytes would therefore return them all and fail the checks below.
  for (int i = 0; i < 100; ++i) controls += escaped + "\n";
  out = window_output(meta(controls.size()), controls, {0, 1, controls.size(), false}, {}, 10000, std::nullopt);
  ASSERT_TRUE(out);
  // Rebuilds the reply around the result, because the text is escaped once more inside it and the
  // cap has to hold for that form.
  Json message{{"content", Json::array({Json{{"text", out->summary}, {"type", "text"}}})},
               {"structuredContent", Json{{"data", out->data}, {"ok", true}}}};
  EXPECT_LT(message.dump().size(), 8u << 20);
  EXPECT_LT(out->data["lines"].size(), 100u);

  // A single line that alone would pass the cap cannot be paged past.
  std::string huge(5u << 20, 'y');
  huge += '\n';
  auto refused = window_output(meta(huge.size()), huge, {0, 1, huge.size(), false}, {}, {}, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), errors::error_object("LimitReached", "line exceeds the response size cap; use share"));
}

}  // namespace
}  // namespace orvo::tools::read
