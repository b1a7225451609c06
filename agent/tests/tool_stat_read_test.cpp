// stat and read on moto through the workspace file system: metadata, the
// numbered window with its cursor across calls, images whole, binary
// answers, and the argument and cursor refusals.

#include "tool_fixture.h"
#include "tools/read.h"

namespace orvo::test {
namespace {

using workspace::MountMode;

// stat and read refuse a path in the reserved trash folder with this same sentence, and stat is
// also tried with a path that lacks its leading slash.
const char* kInvalidPath = "use /<mount>/<key>; traversal, empty segments and reserved trash paths are refused";

std::string read_cursor(std::uint64_t offset, std::uint64_t line) {
  return tools::encode_cursor("[" + std::to_string(offset) + "," + std::to_string(line) + "]");
}

// Keeps only the line numbers of a text answer. The answer must hold data.lines: operator[] on a
// const Json does not add a missing key, and looking one up is undefined.
std::vector<std::uint64_t> numbers(const Json& out) {
  std::vector<std::uint64_t> v;
  for (const Json& l : out["data"]["lines"]) v.push_back(l["line"]);
  return v;
}

// Both ends are included: range(1, 200) holds 200 numbers. It is empty when first is above last.
std::vector<std::uint64_t> range(std::uint64_t first, std::uint64_t last) {
  std::vector<std::uint64_t> v;
  for (std::uint64_t i = first; i <= last; ++i) v.push_back(i);
  return v;
}

// The eight signature bytes followed by zeros: enough to be recognised as PNG, though not a
// picture that decodes. The zeros matter, since a read that starts past the signature must find
// binary data. A size below 8 would cut the signature itself.
std::string png(std::size_t size) {
  std::string bytes("\x89PNG\r\n\x1a\n", 8);
  bytes.resize(size, '\0');
  return bytes;
}

struct StatReadTools : ToolWorkspace {};

TEST_F(StatReadTools, StatMetadataAndRefusals) {
  open();
  put("ro/docs/a.txt", "alpha\nbeta\n");
  put("ro/docs/sub/b.md", "# b\n");
  put("ro/caf\xC3\xA9.txt", "nfc\n");

  Json file = call("stat", {{"path", "/r/docs/a.txt"}});
  ASSERT_TRUE(file["ok"]) << file.dump();
  // d refers into file, so file must stay unchanged while d is in use.
  const Json& d = file["data"];
  EXPECT_EQ(d["path"], "/r/docs/a.txt");
  // "alpha\n" is 6 bytes and "beta\n" is 5.
  EXPECT_EQ(d["size"], 11);
  EXPECT_EQ(d["is_dir"], false);
  // Just the type is checked, as the value depends on when the object was stored.
  EXPECT_TRUE(d["mtime"].is_number_integer());
  ASSERT_TRUE(d["etag"].is_string());
  // The etag is kept as the storage sent it, quotes included.
  EXPECT_TRUE(d["etag"].get<std::string>().starts_with('"')) << d["etag"];
  // The etag already carries quotes, and dump() adds an outer pair and escapes the inner ones, so
  // the text shows it as "\"...\"".
  EXPECT_EQ(file["text"], "/r/docs/a.txt 11 B etag=" + d["etag"].dump());
  EXPECT_EQ(d.size(), 6u);  // content_type, etag, is_dir, mtime, path, size

  Json folder = call("stat", {{"path", "/r/docs/"}});
  ASSERT_TRUE(folder["ok"]) << folder.dump();
  EXPECT_EQ(folder["data"]["is_dir"], true);
  EXPECT_EQ(folder["data"]["path"], "/r/docs/");
  // A folder is recognised without the trailing slash as well.
  EXPECT_EQ(call("stat", {{"path", "/r/docs/sub"}})["data"]["is_dir"], true);

  // A decomposed spelling reaches the stored NFC key.
  Json nfd = call("stat", {{"path", "/r/cafe\xCC\x81.txt"}});
  ASSERT_TRUE(nfd["ok"]) << nfd.dump();
  // The answer names the stored spelling, not the one the caller sent, so the path can be passed
  // on to other tools. The size of 4 is that of "nfc\n".
  EXPECT_EQ(nfd["data"]["path"], "/r/caf\xC3\xA9.txt");
  EXPECT_EQ(nfd["data"]["size"], 4);

  struct Case {
    Json args;
    Json error;
  };
  // A null path counts as missing, the same as no path at all, while a number is present but of
  // the wrong type and gets a different message.
  const Case refusals[] = {
      {{{"path", "/r/docs/none.txt"}}, error("NotFound", "workspace object not found")},
      {{{"path", "/r/.tavik-trash/x"}}, error("InvalidPath", kInvalidPath)},
      {{{"path", "r/docs/a.txt"}}, error("InvalidPath", kInvalidPath)},
      {{{"path", "/nope/a.txt"}}, error("OutsideWorkspace", "path is outside this workspace")},
      {{{"path", nullptr}}, error("InvalidArgument", "missing required argument")},
      {Json::object(), error("InvalidArgument", "missing required argument")},
      {{{"path", 5}}, error("InvalidArgument", "invalid tool arguments")},
      {{{"path", "/r/docs/a.txt"}, {"limit", 1}}, error("InvalidArgument", "unknown argument for this tool")},
  };
  for (const Case& c : refusals) EXPECT_EQ(call("stat", c.args)["error"], c.error) << c.args.dump();
}

TEST_F(StatReadTools, ReadsNumberedLinesAcrossCalls) {
  open();
  // The line ending of the first line is two bytes, so 7 + 5 = 12 bytes are fetched. Neither the
  // carriage return nor the newline appears in the line's text.
  put("ro/docs/a.txt", "alpha\r\nbeta\n");
  std::string many;
  // 300 lines are more than the 200 that a read without a limit returns, so a second call is
  // needed.
  for (int i = 1; i <= 300; ++i) many += "line " + std::to_string(i) + "\n";
  put("ro/docs/many.txt", many);
  put("ro/docs/empty.txt", "");

  Json small = call("read", {{"path", "/r/docs/a.txt"}});
  ASSERT_TRUE(small["ok"]) << small.dump();
  const std::string etag = small["data"]["etag"];
  // The header line prints the etag as Some("...") with its own quotes escaped: an etag of "ab",
  // quotes included, becomes Some("\"ab\""). It is rebuilt here by hand because, unlike the other
  // texts, it is not a plain dump().
  std::string debug = "Some(\"";
  for (char ch : etag) debug += ch == '"' ? std::string("\\\"") : std::string(1, ch);
  debug += "\")";
  EXPECT_EQ(small["text"], "/r/docs/a.txt etag=" + debug + " fetched=12 B\n1:alpha\n2:beta");
  EXPECT_EQ(small["data"]["lines"], Json::parse(R"([{"line":1,"text":"alpha"},{"line":2,"text":"beta"}])"));
  EXPECT_EQ(small["data"]["kind"], "text");
  EXPECT_EQ(small["data"]["bytes"], 12);
  EXPECT_EQ(small["data"]["truncated"], false);
  EXPECT_EQ(small["data"]["fetched_cut"], false);
  EXPECT_EQ(small["data"]["cursor"], nullptr);
  EXPECT_EQ(small["data"]["next_offset"], nullptr);
  EXPECT_EQ(small["data"]["size"], 12);

  // Following the cursor reads to the end with unbroken numbering.
  Json first = call("read", {{"path", "/r/docs/many.txt"}});
  EXPECT_EQ(numbers(first), range(1, 200));
  EXPECT_EQ(first["data"]["truncated"], true);
  EXPECT_EQ(first["data"]["next_offset"], 200);
  const std::uint64_t at201 = many.find("line 201\n");
  EXPECT_EQ(first["data"]["cursor"], read_cursor(at201, 201));
  Json second = call("read", {{"path", "/r/docs/many.txt"}, {"cursor", first["data"]["cursor"]}});
  EXPECT_EQ(numbers(second), range(201, 300));
  EXPECT_EQ(second["data"]["cursor"], nullptr);
  // The second call fetches from the cursor on and not from the start: 100 lines of 9 bytes, 900
  // in all.
  EXPECT_EQ(second["data"]["bytes"], many.size() - at201);

  Json skipped = call("read", {{"path", "/r/docs/many.txt"}, {"offset", 5}, {"limit", 2}});
  EXPECT_EQ(numbers(skipped), (std::vector<std::uint64_t>{6, 7}));
  EXPECT_EQ(skipped["data"]["cursor"], read_cursor(many.find("line 8\n"), 8));
  EXPECT_EQ(skipped["data"]["next_offset"], 7);
  // Skipping past the last line is an empty answer, not an error.
  EXPECT_TRUE(call("read", {{"path", "/r/docs/many.txt"}, {"offset", 400}})["data"]["lines"].empty());

  // A cursor at exactly the size, and [0,1], are accepted.
  Json at_end = call("read", {{"path", "/r/docs/many.txt"}, {"cursor", read_cursor(many.size(), 301)}});
  // 2592 bytes is the size, so the offset points just past the last byte. It is the highest one
  // accepted: ReadRefusals tries 12 on a file of 11 bytes and is refused.
  EXPECT_TRUE(at_end["data"]["lines"].empty());
  EXPECT_EQ(at_end["data"]["truncated"], false);
  EXPECT_EQ(at_end["data"]["bytes"], 0);
  EXPECT_EQ(numbers(call("read", {{"path", "/r/docs/a.txt"}, {"cursor", read_cursor(0, 1)}})),
            (std::vector<std::uint64_t>{1, 2}));

  Json empty = call("read", {{"path", "/r/docs/empty.txt"}});
  ASSERT_TRUE(empty["ok"]) << empty.dump();
  // The header keeps its newline when no lines follow it.
  EXPECT_TRUE(empty["text"].get<std::string>().ends_with(" fetched=0 B\n")) << empty["text"];
  EXPECT_TRUE(empty["data"]["lines"].empty());
  EXPECT_EQ(empty["data"]["cursor"], nullptr);
}

TEST_F(StatReadTools, WindowCutAtMaxReadBytes) {
  workspace::agent_config::Limits limits;
  // 16 bytes end inside the second line of cut.txt, which makes the boundary visible with a tiny
  // file.
  limits.max_read_bytes = 16;
  open({}, false, limits);
  put("ro/cut.txt", "0123456\n89abcdef\nxyz\n");  // line 2 ends at byte 17
  put("ro/long.txt", std::string(40, 'x') + "\n");
  put("ro/short.txt", "abc");

  Json cut = call("read", {{"path", "/r/cut.txt"}});
  ASSERT_TRUE(cut["ok"]) << cut.dump();
  EXPECT_EQ(cut["data"]["fetched_cut"], true);
  EXPECT_EQ(cut["data"]["bytes"], 16);
  EXPECT_EQ(numbers(cut), (std::vector<std::uint64_t>{1}));
  EXPECT_EQ(cut["data"]["cursor"], read_cursor(8, 2));
  Json rest = call("read", {{"path", "/r/cut.txt"}, {"cursor", cut["data"]["cursor"]}});
  EXPECT_EQ(rest["data"]["lines"], Json::parse(R"([{"line":2,"text":"89abcdef"},{"line":3,"text":"xyz"}])"));
  EXPECT_EQ(rest["data"]["truncated"], false);

  // The first line does not end within the window. Holding it back would give a cursor that never
  // moves, so the call is refused instead.
  EXPECT_EQ(call("read", {{"path", "/r/long.txt"}})["error"],
            error("LimitReached", "line exceeds max_read_bytes; use share or increase the read cap"));
  // Here the file ends inside the window, so a last line without a newline is complete and is
  // returned.
  EXPECT_EQ(call("read", {{"path", "/r/short.txt"}})["data"]["lines"][0]["text"], "abc");
}

TEST_F(StatReadTools, ImagesAndBinary) {
  workspace::agent_config::Limits limits;
  limits.max_read_bytes = 64;
  open({}, false, limits);
  const std::string image = png(300);
  put("ro/i.png", image);
  // Two sizes either side of the limit for images: 2097151 bytes is still an image, 2097152 is
  // not.
  put("ro/big.png", png(2097152));
  put("ro/edge.png", png(2097151));
  // The length is given because a string built from the literal alone would stop at the zero byte.
  put("ro/nul.txt", std::string("a\0b\n", 4));

  // Fetched whole although the window is 64 bytes.
  Json whole = call("read", {{"path", "/r/i.png"}, {"limit", 0}});
  ASSERT_TRUE(whole["ok"]) << whole.dump();
  EXPECT_EQ(whole["data"]["kind"], "image");
  EXPECT_EQ(whole["data"]["bytes"], 300);
  EXPECT_EQ(whole["image"]["mime"], "image/png");
  // Comparing the encoded form of all 300 bytes shows that nothing past the window was lost.
  EXPECT_EQ(whole["image"]["data"], tools::read::base64(image));
  EXPECT_EQ(whole["text"], "/r/i.png 300 B etag=" + whole["data"]["etag"].dump());

  EXPECT_EQ(call("read", {{"path", "/r/edge.png"}})["data"]["kind"], "image");
  Json big = call("read", {{"path", "/r/big.png"}});
  EXPECT_EQ(big["data"]["kind"], "binary");
  // An image that is too large falls back to the ordinary window of 64 bytes and carries no image
  // part.
  EXPECT_EQ(big["data"]["bytes"], 64);
  EXPECT_FALSE(big.contains("image"));
  // Not sniffed away from offset 0: the zero bytes make it binary.
  Json later = call("read", {{"path", "/r/i.png"}, {"cursor", read_cursor(8, 2)}});
  EXPECT_EQ(later["data"]["kind"], "binary");
  EXPECT_EQ(later["data"]["suggested_tool"], "share");

  // The line limit is not judged for a binary file or an image: limit 0 passes here and for i.png,
  // while ReadRefusals shows it refused for text.
  Json nul = call("read", {{"path", "/r/nul.txt"}, {"limit", 0}});
  EXPECT_EQ(nul["data"]["kind"], "binary");
  EXPECT_EQ(nul["data"]["suggested_tool"], "share");
  EXPECT_EQ(nul["text"], "/r/nul.txt 4 B etag=" + nul["data"]["etag"].dump());
}

TEST_F(StatReadTools, ReadRefusals) {
  open();
  put("ro/docs/a.txt", "alpha\nbeta\n");
  // There are two cursor messages. "invalid cursor" is for text that does not decode, such as
  // encoded bytes that are not UTF-8. This one is for a cursor that decodes but does not fit.
  const Json refused_cursor = error("InvalidArgument", "invalid read cursor");
  struct Case {
    Json args;
    Json error;
  };
  const Case cases[] = {
      {{{"path", "/r/docs/"}}, error("InvalidArgument", "read requires a file")},
      {{{"path", "/r/docs/a.txt"}, {"limit", 0}}, error("InvalidArgument", "line limit must be 1..=10000")},
      {{{"path", "/r/docs/a.txt"}, {"limit", 10001}}, error("InvalidArgument", "line limit must be 1..=10000")},
      {{{"path", "/r/docs/a.txt"}, {"offset", -1}}, error("InvalidArgument", "invalid tool arguments")},
      {{{"path", "/r/docs/a.txt"}, {"limit", "5"}}, error("InvalidArgument", "invalid tool arguments")},
      {{{"path", "/r/docs/a.txt"}, {"depth", 1}}, error("InvalidArgument", "unknown argument for this tool")},
      {{{"path", "/r/docs/a.txt"}, {"cursor", "WzAsMV0="}}, error("InvalidArgument", "invalid cursor")},
      {{{"path", "/r/docs/a.txt"}, {"cursor", tools::encode_cursor("\xFF")}}, error("InvalidArgument", "invalid cursor")},
      {{{"path", "/r/docs/a.txt"}, {"cursor", ""}}, refused_cursor},
      {{{"path", "/r/docs/a.txt"}, {"cursor", tools::encode_cursor("[1024]")}}, refused_cursor},
      {{{"path", "/r/docs/a.txt"}, {"cursor", tools::encode_cursor("[1,-1]")}}, refused_cursor},
      {{{"path", "/r/docs/a.txt"}, {"cursor", read_cursor(0, 2)}}, refused_cursor},
      {{{"path", "/r/docs/a.txt"}, {"cursor", read_cursor(5, 0)}}, refused_cursor},
      {{{"path", "/r/docs/a.txt"}, {"cursor", read_cursor(12, 3)}}, refused_cursor},
      {{{"path", "/r/docs/gone.txt"}}, error("NotFound", "workspace object not found")},
      {{{"path", "/r/.tavik-trash/a"}}, error("InvalidPath", kInvalidPath)},
  };
  for (const Case& c : cases) EXPECT_EQ(call("read", c.args)["error"], c.error) << c.args.dump();
}

// Each call holds a permit for its whole run: with one permit, calls one
// after another still finish.
TEST_F(StatReadTools, OnePermitIsEnough) {
  workspace::agent_config::Limits limits;
  limits.backend_concurrency = 1;
  limits.max_read_bytes = 64;
  // The mount has an empty prefix, so /m/p.png is the key p.png at the top of the bucket.
  open({mount("m", "", MountMode::Full)}, false, limits);
  // 200 bytes exceed the window of 64, so the read below has to fetch the image whole while it
  // holds the single permit.
  put("p.png", png(200));
  EXPECT_TRUE(call("stat", {{"path", "/m/p.png"}})["ok"]);
  EXPECT_EQ(call("read", {{"path", "/m/p.png"}})["data"]["kind"], "image");
  // Back to the full count: a call that kept its permit would leave 0 here, and nothing for the
  // next call.
  EXPECT_EQ(context->backend_permits->available(), 1u);
}

}  // namespace
}  // namespace orvo::test
