// The profiles.json form: byte-exact writing and the strict reader's errors.

#include <gtest/gtest.h>

#include "profiles/profiles.h"
#include "profiles/strict_json.h"

namespace orvo::profiles {
namespace {

TEST(ProfilesJson, WrittenFormIsExact) {
  EXPECT_EQ(profiles_to_json({}), "[]");
  Profile p;
  p.name = "日本 \"q\"\\";
  p.endpoint = "https://s3.example.com";
  p.region = "eu";
  p.bucket = "b";
  p.access_key_id = "AKIAEXAMPLE";
  p.secret_access_key = "secret";
  p.root = "a\x01\x1f/\t";
  Profile q;
  q.icon = "r2";
  q.virtual_host_style = true;
  q.shared_thumbnails = true;
  // Both keys are set on p, yet neither they nor their field names appear in the expected text.
  EXPECT_EQ(profiles_to_json({p, q}),
            "[\n"
            "  {\n"
            "    \"name\": \"日本 \\\"q\\\"\\\\\",\n"
            "    \"endpoint\": \"https://s3.example.com\",\n"
            "    \"region\": \"eu\",\n"
            "    \"bucket\": \"b\",\n"
            "    \"root\": \"a\\u0001\\u001f/\\t\",\n"
            "    \"virtual_host_style\": false,\n"
            "    \"icon\": null,\n"
            "    \"shared_thumbnails\": false\n"
            "  },\n"
            "  {\n"
            "    \"name\": \"\",\n"
            "    \"endpoint\": \"\",\n"
            "    \"region\": \"\",\n"
            "    \"bucket\": \"\",\n"
            "    \"root\": \"\",\n"
            "    \"virtual_host_style\": true,\n"
            "    \"icon\": \"r2\",\n"
            "    \"shared_thumbnails\": true\n"
            "  }\n"
            "]");
  // Bad UTF-8 from a caller is replaced, never thrown.
  Profile bad;
  // The lone byte 0xff is not valid UTF-8; the search below looks for the three bytes of U+FFFD in
  // its place.
  bad.name = "\xff";
  EXPECT_NE(profiles_to_json({bad}).find("\xef\xbf\xbd"), std::string::npos);
}

TEST(ProfilesJson, ReadsOneProfileWithDefaults) {
  // Surrounding white space and the unknown nested field "extra" are accepted. Absent fields such
  // as root take their defaults, and a null icon means none.
  auto p = profile_from_json(
      " {\"name\":\"n\",\"endpoint\":\"e\",\"region\":\"r\",\"bucket\":\"b\",\"extra\":{\"x\":[1,{}]},"
      "\"icon\":null}\n");
  ASSERT_TRUE(p) << p.error().full();
  EXPECT_EQ(p->name, "n");
  EXPECT_EQ(p->root, "");
  EXPECT_FALSE(p->icon);
  EXPECT_FALSE(p->virtual_host_style);
  EXPECT_EQ(p->access_key_id, "");

  // Inline keys are still read, although the writer never emits them.
  auto k = profile_from_json(
      R"({"name":"n","endpoint":"e","region":"r","bucket":"b","access_key_id":"A","secret_access_key":"S",)"
      R"("icon":"letter","shared_thumbnails":true})");
  ASSERT_TRUE(k);
  EXPECT_EQ(k->access_key_id, "A");
  EXPECT_EQ(k->secret_access_key, "S");
  EXPECT_EQ(k->icon, "letter");
  EXPECT_TRUE(k->shared_thumbnails);
}

TEST(ProfilesJson, ReaderErrors) {
  // These fields take 51 characters, so with the opening brace the text reaches column 52. A
  // second "name" after the comma then spans columns 54 to 59, and the duplicate is reported at
  // its closing quote, column 59. In the same way "} x" puts the stray x at column 55.
  const std::string base = R"("name":"n","endpoint":"e","region":"r","bucket":"b")";
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"{" + base + R"(,"name":"x"})", "duplicate field `name` at line 1 column 59"},
      {R"({"name":"n","endpoint":"e","region":"r"})", "missing field `bucket` at line 1 column 40"},
      {"{" + base + R"(,"root":null})", "invalid type: null, expected a string at line 1 column 64"},
      {"{" + base + R"(,"virtual_host_style":"true"})",
       "invalid type: string \"true\", expected a boolean at line 1 column 80"},
      {"{" + base + "} x", "trailing characters at line 1 column 55"},
      {"{" + base, "EOF while parsing an object at line 1 column 52"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"  \n ", "EOF while parsing a value at line 2 column 1"},
      {"[]", "invalid type: sequence, expected struct Profile at line 1 column 1"},
      {"{\"name\":\"\xff\"}", "invalid unicode code point at line 1 column 10"},
      {"{\"name\":1e999999}", "number out of range at line 1 column 17"},
      {"nul", "expected value at line 1 column 3"},
      {"{\"name\" 1}", "expected `:` at line 1 column 10"},
      {"{\"name\":18446744073709551616}",
       "invalid type: floating point `18446744073709551616`, expected a string at line 1 column 28"},
      {"{\"name\":" + std::string(300, '['), "invalid type: sequence, expected a string at line 1 column 9"},
  };
  // The full text is compared, position included. Some cases differ only in where reading stops:
  // 18446744073709551616 is one above the largest unsigned 64-bit integer, so it is reported as
  // floating point, and 300 brackets given for a string fail at the first one, column 9, before
  // any nesting limit matters.
  for (const auto& c : cases) {
    auto p = profile_from_json(c.text);
    ASSERT_FALSE(p) << c.text;
    EXPECT_EQ(p.error().full(), c.error) << c.text;
  }
}

TEST(ProfilesJson, HugeNestingNeverCrashes) {
  // The parser allows 128 open levels; the 129th bracket is refused, hence column 129.
  auto parsed = json::parse(std::string(300, '['));
  ASSERT_TRUE(parsed.syntax);
  EXPECT_EQ(parsed.syntax->text(), "recursion limit exceeded at line 1 column 129");
  // Input this deep would exhaust the stack if each level recursed without a limit.
  std::string deep(1'000'000, '[');
  EXPECT_FALSE(profile_from_json(deep));
  std::string mixed;
  // Each round opens an object and an array, giving 200,000 levels, so the limit has to hold
  // across both kinds of nesting.
  for (int k = 0; k < 100000; ++k) mixed += "{\"a\":[";
  EXPECT_FALSE(profile_from_json(mixed));
}

}  // namespace
}  // namespace orvo::profiles
