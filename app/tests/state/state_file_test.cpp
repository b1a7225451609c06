// The shell state's file form: the exact bytes written, and what every kind
// of content reads as.

#include <gtest/gtest.h>

#include "state/state.h"

namespace orvo::state {
namespace {

// Pins the saved form of State from both sides: to_json must give exactly these bytes, and
// from_json must give back an equal State or an error with an exact message and position. The
// first test writes an empty and a filled State and reads each back; the second runs a table of
// texts through from_json alone, covering accepted variants as well as refusals.
TEST(StateFile, WritesTheGoldenBytesAndReadsThemBack) {
  const State empty;
  const std::string empty_bytes = to_json(empty);
  EXPECT_EQ(empty_bytes,
            "{\n"
            "  \"collapsed\": false,\n"
            "  \"light_theme\": false,\n"
            "  \"sort\": \"Manual\",\n"
            "  \"grouped\": false,\n"
            "  \"connections\": [],\n"
            "  \"next_id\": 0\n"
            "}");
  EXPECT_EQ(from_json(empty_bytes), empty);

  State two;
  two.collapsed = true;
  two.sort = SortMode::Usage;
  two.connections = {{1, "https://s3.amazonaws.com\nus-east-1\nphotos\n", 1700000000},
                     {7, "https://oss-cn-hangzhou.aliyuncs.com\ncn-hangzhou\n照片\n归档/", 0}};
  // The largest 64-bit unsigned value. A reader or writer that passed it through a double would
  // round it, as a double holds only 53 significant bits.
  two.next_id = 18446744073709551615u;
  const std::string bytes = to_json(two);
  EXPECT_EQ(bytes,
            "{\n"
            "  \"collapsed\": true,\n"
            "  \"light_theme\": false,\n"
            "  \"sort\": \"Usage\",\n"
            "  \"grouped\": false,\n"
            "  \"connections\": [\n"
            "    {\n"
            "      \"id\": 1,\n"
            "      \"namespace\": \"https://s3.amazonaws.com\\nus-east-1\\nphotos\\n\",\n"
            "      \"last_used\": 1700000000\n"
            "    },\n"
            "    {\n"
            "      \"id\": 7,\n"
            "      \"namespace\": \"https://oss-cn-hangzhou.aliyuncs.com\\ncn-hangzhou\\n照片\\n归档/\",\n"
            "      \"last_used\": 0\n"
            "    }\n"
            "  ],\n"
            "  \"next_id\": 18446744073709551615\n"
            "}");
  EXPECT_EQ(from_json(bytes), two);
}

TEST(StateFile, ReadTable) {
  State defaults;
  State array_form;
  // Expected from a bare array, whose elements fill the fields in written order: collapsed,
  // light_theme, sort. The three fields left out keep their defaults, while a seventh element is
  // refused.
  array_form.collapsed = true;
  array_form.light_theme = true;
  array_form.sort = SortMode::Name;
  State recent;
  recent.sort = SortMode::Recent;
  State tuple_connection;
  // A connection may be an array too, read as id, namespace, last_used. Unlike State's own fields,
  // last_used has no default: an object without it is an error.
  tuple_connection.connections = {{3, "k", 0}};
  State lenient;
  // Only the known key counts here; the unknown "window" object is skipped without an error.
  lenient.grouped = true;

  struct Case {
    std::string text;
    std::optional<State> state;  // none: `error` is expected
    // Columns count bytes from 1 and point at where reading stopped: for the repeated `collapsed`
    // that is 31, the closing quote of the second key. A number one above the 64-bit range is
    // reported as floating point and refused, not wrapped to 0.
    std::string error;
  } cases[] = {
      {"", std::nullopt, "EOF while parsing a value at line 1 column 0"},
      {" \n\t\r\n", std::nullopt, "EOF while parsing a value at line 3 column 0"},
      {"{}", defaults, ""},
      {"{}x", std::nullopt, "trailing characters at line 1 column 3"},
      {R"([true, true, "Name"])", array_form, ""},
      {R"([false, false, "Manual", false, [], 0, 1])", std::nullopt,
       "invalid length 7, expected struct State with 6 elements at line 1 column 40"},
      {R"({"collapsed": true, "collapsed": false})", std::nullopt, "duplicate field `collapsed` at line 1 column 31"},
      {R"({"sort": "name"})", std::nullopt,
       "unknown variant `name`, expected one of `Manual`, `Name`, `Recent`, `Usage` at line 1 column 15"},
      {R"({"sort": {"Recent": null}})", recent, ""},
      {R"({"connections": [[3, "k", 0]]})", tuple_connection, ""},
      {R"({"connections": [{"id": 3, "namespace": "k"}]})", std::nullopt,
       "missing field `last_used` at line 1 column 44"},
      {R"({"connections": [{"id": 3, "id": 4, "namespace": "k", "last_used": 0}]})", std::nullopt,
       "duplicate field `id` at line 1 column 31"},
      {R"({"next_id": -1})", std::nullopt, "invalid value: integer `-1`, expected u64 at line 1 column 14"},
      {R"({"next_id": 1.0})", std::nullopt, "invalid type: floating point `1.0`, expected u64 at line 1 column 15"},
      {R"({"next_id": 18446744073709551616})", std::nullopt,
       "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 32"},
      {R"({"collapsed": tru})", std::nullopt, "expected ident at line 1 column 18"},
      {R"({"window": {"w": 1180}, "grouped": true})", lenient, ""},
      {"{\"sort\": \"Man\xff\"}", std::nullopt, "invalid unicode code point at line 1 column 14"},
      {R"({"collapsed": "yes"})", std::nullopt,
       "invalid type: string \"yes\", expected a boolean at line 1 column 19"},
      {"7", std::nullopt, "invalid type: integer `7`, expected struct State at line 1 column 1"},
  };
  for (const auto& c : cases) {
    auto got = from_json(c.text);
    if (c.state) {
      // Stops the test before a failed result is dereferenced, and prints the parse error that
      // caused it.
      ASSERT_TRUE(got) << c.text << ": " << got.error().full();
      EXPECT_EQ(*got, *c.state) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      // Compares the whole message with its line and column, so a change in wording or in where
      // parsing stops fails here.
      EXPECT_EQ(got.error().full(), c.error) << c.text;
    }
  }
}

}  // namespace
}  // namespace orvo::state
