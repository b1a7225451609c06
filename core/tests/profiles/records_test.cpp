// The saved-connection records on the strict reader, and the pretty form.

#include <gtest/gtest.h>

#include "profiles/records.h"

namespace orvo::profiles::json {
namespace {

template <class T, class Map>
std::string read_error(const std::string& text, Map map) {
  auto r = read<T>(text, map);
  return r ? "ok" : r.error().text();
}

TEST(Records, ConnectionList) {
  const auto ok = read<std::vector<SavedConnection>>(
      R"([{"id": 3, "namespace": "k", "last_used": 0}, [3, "k", 0], {"name": "x", "last_used": 9, "namespace": "", "id": 18446744073709551615}])",
      read_connections);
  ASSERT_TRUE(ok) << ok.error().text();
  ASSERT_EQ(ok->size(), 3u);
  EXPECT_EQ((*ok)[0], (SavedConnection{3, "k", 0}));
  EXPECT_EQ((*ok)[1], (*ok)[0]);
  EXPECT_EQ((*ok)[2], (SavedConnection{18446744073709551615u, "", 9}));

  const std::pair<std::string, std::string> errors[] = {
      {R"([{"id": 1, "namespace": "k"}])", "missing field `last_used` at line 1 column 28"},
      {R"([{"namespace": "k"}])", "missing field `id` at line 1 column 19"},
      {R"([{"id": 1, "id": 2, "namespace": "k", "last_used": 0}])", "duplicate field `id` at line 1 column 15"},
      {R"([[3, "k"]])", "invalid length 2, expected struct Connection with 3 elements at line 1 column 9"},
      {R"([[3, "k", 0, 1]])", "invalid length 4, expected struct Connection with 3 elements at line 1 column 14"},
      {R"([3])", "invalid type: integer `3`, expected struct Connection at line 1 column 2"},
      {R"({})", "invalid type: map, expected a sequence at line 1 column 1"},
      {R"([{"id": -1}])", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
      {R"([{"id": 1.0}])", "invalid type: floating point `1.0`, expected u64 at line 1 column 11"},
      {R"([{"id": 18446744073709551616}])",
       "invalid type: floating point `18446744073709551616`, expected u64 at line 1 column 28"},
      {R"([{"id": 1, "namespace": 2, "last_used": 0}])", "invalid type: integer `2`, expected a string at line 1 column 25"},
      {R"([{"id": tru, "namespace": "k"}])", "expected ident at line 1 column 12"},
      {R"([[1, "k", 0)", "EOF while parsing a list at line 1 column 11"},
  };
  for (const auto& [text, error] : errors) {
    EXPECT_EQ(read_error<std::vector<SavedConnection>>(text, read_connections), error) << text;
  }
}

TEST(Records, SortOrder) {
  const std::pair<std::string, std::string> cases[] = {
      {R"("Manual")", "ok"},
      {R"("Usage")", "ok"},
      {R"({"Recent": null})", "ok"},
      {R"("name")", "unknown variant `name`, expected one of `Manual`, `Name`, `Recent`, `Usage` at line 1 column 6"},
      {R"({"Nope": null})", "unknown variant `Nope`, expected one of `Manual`, `Name`, `Recent`, `Usage` at line 1 column 7"},
      {R"({"Recent": 1})", "invalid type: integer `1`, expected unit variant at line 1 column 12"},
      {R"({"Recent": null, "Name": null})", "invalid length 2, expected map with a single key at line 1 column 23"},
      {R"({})", "invalid length 0, expected map with a single key at line 1 column 2"},
      {R"(2)", "invalid type: integer `2`, expected enum SortMode at line 1 column 1"},
      {R"({"Recent": nul)", "expected value at line 1 column 14"},  // cut short, not broken
  };
  for (const auto& [text, error] : cases) {
    EXPECT_EQ(read_error<SortMode>(text, read_sort_mode), error) << text;
  }
  EXPECT_EQ(read<SortMode>(R"({"Recent": null})", read_sort_mode), SortMode::Recent);
  EXPECT_EQ(read<SortMode>(R"("Usage")", read_sort_mode), SortMode::Usage);
  for (SortMode m : {SortMode::Manual, SortMode::Name, SortMode::Recent, SortMode::Usage}) {
    EXPECT_EQ(read<SortMode>("\"" + std::string(sort_mode_name(m)) + "\"", read_sort_mode), m);
  }
}

TEST(Records, BrokenLiteralsAndValueReaders) {
  const std::pair<std::string, std::string> cases[] = {
      {"tru", "expected value at line 1 column 3"},  // cut short by the end of the text
      {"tru ", "expected ident at line 1 column 4"},
      {"fals}", "expected ident at line 1 column 5"},
      {"nulL", "expected ident at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"true", "ok"},
      {"\"true\"", "invalid type: string \"true\", expected a boolean at line 1 column 6"},
  };
  for (const auto& [text, error] : cases) EXPECT_EQ(read_error<bool>(text, read_bool), error) << text;
}

TEST(Records, PrettyFormEscapesOnlyWhatItMust) {
  nlohmann::ordered_json o = nlohmann::ordered_json::object();
  o["flag"] = true;
  o["connections"] = nlohmann::ordered_json::array();
  o["connections"].push_back(connection_json({18446744073709551615u, "a\"b\\c\n\t\x01\x7f/阿里云", 0}));
  o["bad"] = std::string("\xff");
  EXPECT_EQ(pretty(o),
            "{\n"
            "  \"flag\": true,\n"
            "  \"connections\": [\n"
            "    {\n"
            "      \"id\": 18446744073709551615,\n"
            "      \"namespace\": \"a\\\"b\\\\c\\n\\t\\u0001\x7f/阿里云\",\n"
            "      \"last_used\": 0\n"
            "    }\n"
            "  ],\n"
            "  \"bad\": \"\xEF\xBF\xBD\"\n"
            "}");
  EXPECT_EQ(pretty(nlohmann::ordered_json::array()), "[]");
}

}  // namespace
}  // namespace orvo::profiles::json
