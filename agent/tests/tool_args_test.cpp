// The argument record: what each JSON form reads as, and what is refused.

#include <gtest/gtest.h>

#include "tools/args.h"

namespace orvo::tools {
namespace {

// Feeds literal JSON to the argument reader, comparing the resulting record with what the text
// says, and then walks a table of texts that must be refused. The shared helper parses the text
// first, so a refusal comes from the record reader and not from broken JSON.
Result<Args> read(std::string_view text) { return parse_args(nlohmann::json::parse(text)); }

TEST(ToolArgs, AcceptedForms) {
  EXPECT_EQ(*read("{}"), Args{});
  // An explicit null reads the same as leaving the member out.
  EXPECT_EQ(*read(R"({"limit":null,"path":null})"), Args{});
  Args a = *read(R"({"path":"","limit":0,"ttl":0,"fresh":false,"new":"n","action":"cancel"})");
  EXPECT_EQ(a.path, "");
  EXPECT_EQ(a.limit, 0u);
  EXPECT_EQ(a.ttl, 0u);
  EXPECT_EQ(a.fresh, false);
  EXPECT_EQ(a.new_, "n");
  EXPECT_EQ(a.action, "cancel");
  // 2^64 - 1 must arrive exact; one more is refused in the table below.
  EXPECT_EQ(read(R"({"limit":18446744073709551615})")->limit, 18446744073709551615ull);
  Args all = *read(
      R"({"path":"p","from":"f","to":"t","cursor":"c","limit":1,"depth":2,"fresh":true,"offset":3,"content":"x",
          "if_match":"e","overwrite":true,"old":"o","new":"n","replace_all":true,"pattern":"*","query":"q",
          "glob":"g","context":4,"max_files":5,"recursive":true,"expect_count":6,"dry_run":true,"ttl":7,
          "id":"1","action":"status"})");
  EXPECT_EQ(all.max_files, 5u);
  EXPECT_EQ(all.expect_count, 6u);
  EXPECT_EQ(all.dry_run, true);
  EXPECT_EQ(all.glob, "g");
}

TEST(ToolArgs, RefusedForms) {
  const char* refused[] = {
      R"({"limit":18446744073709551616})", R"({"limit":-1})",      R"({"limit":10.0})", R"({"limit":1e2})",
      R"({"limit":-0})",                   R"({"limit":"10"})",    R"({"ttl":true})",   R"({"fresh":"true"})",
      R"({"fresh":1})",                    R"({"fresh":[true]})",  R"({"path":5})",     R"({"path":["a"]})",
      R"({"path":{}})",                    R"({"Path":"/a"})",     R"({"bogus":null})", R"([])",
  };
  for (const char* text : refused) {
    // The form of a number counts as well as its value: 10.0 and -0 are refused too.
    EXPECT_FALSE(read(text)) << text;
    // Whatever the cause, the caller gets one fixed object; the detail stays in the internal
    // error.
    auto mapped = args_error(read(text));
    ASSERT_FALSE(mapped);
    EXPECT_EQ(mapped.error().dump(), R"({"code":"InvalidArgument","message":"invalid tool arguments"})");
  }
  EXPECT_NE(read(R"({"Path":"/a"})").error().text().find("unknown field `Path`"), std::string::npos);
}

}  // namespace
}  // namespace orvo::tools
