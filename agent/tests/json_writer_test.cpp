// Answers written straight from rows must be the bytes the dumped tree
// would be: every kind of value, escapes and invalid UTF-8 included.

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "wire/json_writer.h"

namespace orvo::test {
namespace {

using Json = nlohmann::json;

std::string dumped(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }

TEST(JsonWriter, StringsAreEscapedAsTheTreeEscapesThem) {
  const std::vector<std::string> texts = {
      "",
      "/m/plain.txt",
      "quote \" and backslash \\ and slash /",
      std::string("nul \0 bell \a tab \t newline \n cr \r ff \f bs \b esc \x1b del \x7f", 47),
      "caf\xC3\xA9 \xE6\x96\x87\xE6\xA1\xA3 \xF0\x9F\x98\x80",
      "bad \xFF byte, cut \xE6\x96, lone \x80 tail",
  };
  for (const auto& t : texts) {
    wire::JsonWriter w;
    w.string(t);
    EXPECT_EQ(w.text(), dumped(Json(t))) << t;
  }
}

// Plain runs are tested eight bytes at a time: a stop byte at any place of
// a word, or in the tail after the last whole word, must still be seen.
TEST(JsonWriter, EveryStopIsSeenWhereverItFallsInAWord) {
  const std::string stops = std::string(1, '\0') + "\"\\\x01\x1f\n\t\x7f\xC3\xA9\xFF ";
  for (const char stop : stops) {
    for (std::size_t len = 1; len <= 19; ++len) {
      for (std::size_t at = 0; at < len; ++at) {
        std::string t(len, 'a');
        t[at] = stop;
        wire::JsonWriter w;
        w.string(t);
        ASSERT_EQ(w.text(), dumped(Json(t))) << "byte " << int(static_cast<unsigned char>(stop)) << " at " << at
                                             << " of " << len;
        // A text called plain is written between quotes as it stands.
        ASSERT_EQ(wire::plain_text(t), dumped(Json(t)) == "\"" + t + "\"" && (stop & 0x80) == 0)
            << "byte " << int(static_cast<unsigned char>(stop)) << " at " << at << " of " << len;
      }
    }
  }
}

TEST(JsonWriter, NestedValuesMatchTheDumpedTree) {
  const std::int64_t lo = std::numeric_limits<std::int64_t>::min();
  const std::uint64_t hi = std::numeric_limits<std::uint64_t>::max();
  Json tree{{"a", Json::array()},
            {"b", Json::object()},
            {"c", Json::array({Json{{"k", nullptr}, {"n", lo}, {"u", hi}}, true, false, "x"})},
            {"d", Json{{"state", "indexed"}, {"age", 3}}}};
  wire::JsonWriter w;
  w.begin_object();
  w.key("a");
  w.begin_array();
  w.end_array();
  w.key("b");
  w.begin_object();
  w.end_object();
  w.key("c");
  w.begin_array();
  w.begin_object();
  w.plain_key("k");
  w.null();
  w.key("n");
  w.number(lo);
  w.key("u");
  w.number(hi);
  w.end_object();
  w.boolean(true);
  w.boolean(false);
  w.string("x");
  w.end_array();
  w.key("d");
  w.value(tree["d"]);
  w.end_object();
  EXPECT_EQ(w.text(), dumped(tree));
}

}  // namespace
}  // namespace orvo::test
