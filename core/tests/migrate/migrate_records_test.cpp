// The stored texts of a migration job: the exact bytes the compact writers
// give (golden), that each reads back equal, and one table of what the
// strict readers accept and refuse.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "migrate/records.h"
#include "profiles/records.h"

namespace orvo::migrate {
namespace {

// Pins the JSON text of migration options, previews and item lists, and of a profile, as literal
// bytes, so a renamed, reordered or reformatted field fails here. The first test writes values,
// compares the text and reads it back; the second drives the shared append functions and object
// writer those texts' formats can be checked against; the last feeds hand-written JSON to the
// readers. The tests share only this constant, which lists every option at its default, and the
// sample preview below. Each builds its own values, so their order does not matter.
constexpr const char* kDefaultOptions =
    R"({"concurrency":6,"bandwidth_bps":null,"conflict":"skip_if_match","checksum":"crc32c","copy_tags":false,)"
    R"("storage_class":null,"delta_interval_secs":null,"allow_retire":false,"retention_secs":0,)"
    R"("rates":{"name":"AWS","egress_per_gb":0.09,"requests_per_thousand":0.005}})";

// Leaves bytes_per_sec and seconds unset, so the text shows them as null. The C++ literal
// "dst/a\\b" holds a single backslash, which the writer doubles again in the JSON. Both the golden
// test and the reader table use this value, so changing a field here means changing the expected
// text too.
Preview sample_preview() {
  Preview p;
  p.objects = 3;
  p.bytes = 1'000'000'000;
  p.egress_usd = 0.09;
  p.request_usd = 0.00003;
  p.conflicts = 1;
  p.conflict_sample = {"dst/a.txt"};
  p.rejected = 1;
  p.rejected_sample = {{"dst/a\\b", "含反斜杠"}};
  p.rates = default_cost_rates();
  return p;
}

TEST(MigrateRecords, GoldenBytesReadBackEqual) {
  const Options defaults;
  EXPECT_EQ(defaults.to_json(), kDefaultOptions);
  EXPECT_EQ(options_from_json(kDefaultOptions).value(), defaults);

  const auto presets = cost_presets();
  // An assertion rather than an expectation, because the lines below index up to presets[3]. The
  // positions matter as well: later cases take [1] and [2] by index and expect particular names
  // and rates.
  ASSERT_EQ(presets.size(), 4u);
  EXPECT_EQ(presets[0], default_cost_rates());
  EXPECT_EQ(presets[3], (CostRates{"自定义", 0.09, 0.005}));

  // Every field except concurrency moves off its default, so each optional is written once as a
  // value and each flag once as true. A reader that dropped a field would return its default and
  // fail the comparison.
  Options r2 = defaults;
  r2.rates = presets[1];
  // 8 * 1048576 = 8388608, the number in the text below.
  r2.bandwidth_bps = 8 * 1048576;
  r2.conflict = ConflictPolicy::stop;
  r2.checksum = ChecksumKind::sha256;
  r2.storage_class = "GLACIER";
  r2.delta_interval_secs = 600;
  r2.copy_tags = r2.allow_retire = true;
  r2.retention_secs = 86400;
  EXPECT_EQ(r2.to_json(),
            R"({"concurrency":6,"bandwidth_bps":8388608,"conflict":"stop","checksum":"sha256","copy_tags":true,)"
            R"("storage_class":"GLACIER","delta_interval_secs":600,"allow_retire":true,"retention_secs":86400,)"
            R"("rates":{"name":"Cloudflare R2","egress_per_gb":0.0,"requests_per_thousand":0.0045}})");
  EXPECT_EQ(options_from_json(r2.to_json()).value(), r2);

  Options oss = defaults;
  oss.rates = presets[2];
  oss.conflict = ConflictPolicy::overwrite;
  EXPECT_NE(oss.to_json().find(R"("conflict":"overwrite")"), std::string::npos);
  EXPECT_NE(oss.to_json().find(R"({"name":"阿里云 OSS","egress_per_gb":0.5,"requests_per_thousand":0.01})"),
            std::string::npos);
  EXPECT_EQ(options_from_json(oss.to_json()).value(), oss);

  const Preview preview = sample_preview();
  EXPECT_EQ(preview.to_json(),
            R"({"objects":3,"bytes":1000000000,"bytes_per_sec":null,"seconds":null,"egress_usd":0.09,)"
            R"("request_usd":3e-05,"conflicts":1,"conflict_sample":["dst/a.txt"],"rejected":1,)"
            R"("rejected_sample":[["dst/a\\b","含反斜杠"]],)"
            R"("rates":{"name":"AWS","egress_per_gb":0.09,"requests_per_thousand":0.005}})");
  EXPECT_EQ(preview_from_json(preview.to_json()).value(), preview);

  Preview measured = preview;
  measured.bytes_per_sec = 1.5;
  // 1,000,000,000 bytes / 1.5 per second. The equality check below compares exact doubles, so the
  // writer must give enough digits to recover the same value; rounding to 666666666.67 would fail.
  measured.seconds = 666666666.6666666;
  EXPECT_NE(measured.to_json().find(R"("bytes_per_sec":1.5,"seconds":666666666.6666666,)"), std::string::npos);
  EXPECT_EQ(preview_from_json(measured.to_json()).value(), measured);

  // A cost that is not finite is written null and the text no longer reads.
  Preview broken = preview;
  broken.egress_usd = std::nan("");
  broken.request_usd = std::numeric_limits<double>::infinity();
  EXPECT_NE(broken.to_json().find(R"("egress_usd":null,"request_usd":null,)"), std::string::npos);
  auto unread = preview_from_json(broken.to_json());
  ASSERT_FALSE(unread);
  // The 38 characters end inside " at li", before the position, so the check does not depend on
  // where the null stands. The error comes from egress_usd: the earlier null bytes_per_sec and
  // seconds are optional and pass.
  EXPECT_EQ(unread.error().text().substr(0, 38), "invalid type: null, expected f64 at li");

  const std::vector<std::string> items = {"photos/2024/", "photos/cover.jpg"};
  EXPECT_EQ(items_to_json(items), R"(["photos/2024/","photos/cover.jpg"])");
  EXPECT_EQ(items_from_json(items_to_json(items)).value(), items);
  EXPECT_EQ(items_to_json({}), "");
}

TEST(MigrateRecords, CompactWritersPieces) {
  struct Case {
    double value;
    const char* text;
  };
  // Whole values keep ".0" so they still read as floating point, negative zero keeps its sign,
  // exponents have at least two digits (1e-07), and 0.30000000000000004 keeps all its digits
  // instead of becoming 0.3.
  const Case numbers[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {5.0, "5.0"},
      {0.1, "0.1"},
      {1e21, "1e+21"},
      {1e-7, "1e-07"},
      {123456.0, "123456.0"},
      {0.30000000000000004, "0.30000000000000004"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : numbers) {
    // A new string for each case, since the function adds to the end of what it is given.
    std::string out;
    profiles::json::append_compact_number(out, c.value);
    EXPECT_EQ(out, c.text);
  }
  std::string s;
  // The length counts bytes: twelve up to \x7f, one space and two for é in UTF-8 make 15. Editing
  // the literal means recounting, or the string is cut short or read past its end.
  profiles::json::append_compact_string(s, std::string("q\"b\\\b\f\n\r\t\x01\x1f\x7f é", 15));
  EXPECT_EQ(s, "\"q\\\"b\\\\\\b\\f\\n\\r\\t\\u0001\\u001f\x7f é\"");

  std::string o;
  profiles::json::CompactObject w(o);
  // Unset optionals are written as null rather than left out. The last value is 2^64 - 1, which a
  // signed 64-bit integer or a double could not hold exactly.
  w.optional_number("n", std::nullopt).optional_string("s", std::nullopt).optional_unsigned("u", 18446744073709551615u);
  w.end();
  EXPECT_EQ(o, R"({"n":null,"s":null,"u":18446744073709551615})");
  std::string empty;
  // With no field added, the object must still produce both braces.
  profiles::json::CompactObject(empty).end();
  EXPECT_EQ(empty, "{}");
}

TEST(MigrateRecords, ProfileTextHoldsNoKeys) {
  // The endpoint carries "user:pw@", which must be gone from the text while the host stays.
  // Comparing the whole text also catches a field added later that would carry a credential.
  profiles::Profile p{"名 1", "https://user:pw@s3.example.com", "r", "b", "AKIA", "secret", "root", true, "letter",
                      true};
  EXPECT_EQ(profile_to_json(p),
            R"({"name":"名 1","endpoint":"https://s3.example.com","region":"r","bucket":"b","access_key_id":"",)"
            R"("secret_access_key":"","root":"root","virtual_host_style":true,"icon":"letter",)"
            R"("shared_thumbnails":true})");
  p.icon.reset();
  EXPECT_NE(profile_to_json(p).find(R"("icon":null)"), std::string::npos);
}

// What the readers accept (with the defaults of absent fields) and refuse.
TEST(MigrateRecords, ReadTable) {
  const std::string rates = R"("rates":{"name":"AWS","egress_per_gb":0.09,"requests_per_thousand":0.005})";
  // Has no braces, so a case can append further fields, even a repeated one. Its values 4,
  // overwrite and sha256 differ from the defaults 6, skip_if_match and crc32c, so the checks below
  // prove they were read from the text.
  const std::string required = R"("concurrency":4,"conflict":"overwrite","checksum":"sha256",)" + rates;
  struct Case {
    std::string text;
    const char* error;  // start of the error text; null: reads
  };
  // Absent and null are different: copy_tags and retention_secs may be missing but not null, while
  // the three optionals accept both. Unknown fields are skipped, however nested. Integers must be
  // written as such: 1.0 and 2e3 are refused, and 18446744073709551616, one past the u64 maximum,
  // is reported as floating point.
  const Case options[] = {
      {"{" + required + "}", nullptr},
      {" {" + required + R"(,"extra":{"deep":[1,2]}} )", nullptr},
      {"{" + required + R"(,"bandwidth_bps":null,"storage_class":null,"delta_interval_secs":null})", nullptr},
      {R"({"concurrency":4,"conflict":"overwrite","checksum":"sha256"})", "missing field `rates`"},
      {"{" + required + R"(,"conflict":"stop"})", "duplicate field `conflict`"},
      {R"({"concurrency":4,"conflict":"skip","checksum":"sha256",)" + rates + "}",
       "unknown variant `skip`, expected one of `skip_if_match`, `overwrite`, `stop`"},
      {R"({"concurrency":4,"conflict":{"stop":null},"checksum":"sha256",)" + rates + "}",
       "invalid type: map, expected enum ConflictPolicy"},
      {R"({"concurrency":4,"conflict":"stop","checksum":"md5",)" + rates + "}",
       "unknown variant `md5`, expected `crc32c` or `sha256`"},
      {R"({"concurrency":-1,"conflict":"stop","checksum":"sha256",)" + rates + "}",
       "invalid value: integer `-1`, expected u64"},
      {R"({"concurrency":1.0,"conflict":"stop","checksum":"sha256",)" + rates + "}",
       "invalid type: floating point `1.0`, expected u64"},
      {R"({"concurrency":18446744073709551616,"conflict":"stop","checksum":"sha256",)" + rates + "}",
       "invalid type: floating point `18446744073709551616`, expected u64"},
      {R"({"concurrency":4,"retention_secs":2e3,"conflict":"stop","checksum":"sha256",)" + rates + "}",
       "invalid type: floating point `2e3`, expected u64"},
      {"{" + required + R"(,"copy_tags":null})", "invalid type: null, expected a boolean"},
      {"{" + required + R"(,"retention_secs":null})", "invalid type: null, expected u64"},
      {R"({"concurrency":4,"conflict":"stop","checksum":"sha256","rates":{"name":"AWS","egress_per_gb":1}})",
       "missing field `requests_per_thousand`"},
      {"{" + required + "} x", "trailing characters"},
      {"[]", "invalid type: sequence, expected struct Options"},
  };
  for (const auto& c : options) {
    SCOPED_TRACE(c.text);
    auto r = options_from_json(c.text);
    // Every accepted row is built on `required`, so one set of expectations serves them all. A new
    // accepted row with other values would need its own.
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().full();
      EXPECT_EQ(r->concurrency, 4u);
      EXPECT_EQ(r->conflict, ConflictPolicy::overwrite);
      EXPECT_EQ(r->checksum, ChecksumKind::sha256);
      EXPECT_EQ(r->bandwidth_bps, std::nullopt);
      EXPECT_FALSE(r->copy_tags);
      EXPECT_EQ(r->storage_class, std::nullopt);
      EXPECT_EQ(r->delta_interval_secs, std::nullopt);
      EXPECT_FALSE(r->allow_retire);
      EXPECT_EQ(r->retention_secs, 0u);
      EXPECT_EQ(r->rates, default_cost_rates());
    } else {
      ASSERT_FALSE(r);
      // Only the start is compared, because the message goes on with more text, such as the
      // position.
      EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    }
  }
  // The largest u64 fits; a rate given as an integer is a number.
  auto big = options_from_json(
      R"({"concurrency":18446744073709551615,"conflict":"stop","checksum":"crc32c","rates":{"name":"x",)"
      R"("egress_per_gb":1,"requests_per_thousand":-2}})");
  ASSERT_TRUE(big) << big.error().full();
  EXPECT_EQ(big->concurrency, 18446744073709551615u);
  // The integers 1 and -2 arrive as 1.0 and -2.0, so the reader does not require a rate to be
  // positive.
  EXPECT_EQ(big->rates, (CostRates{"x", 1.0, -2.0}));

  const std::string preview = sample_preview().to_json();
  // The duplicate case drops the closing brace of a valid text, then adds a second objects field
  // and a new brace. In the row holding only objects, several fields are missing and the error
  // names bytes, the first of them.
  const Case previews[] = {
      {preview, nullptr},
      {R"({"objects":1})", "missing field `bytes`"},
      {preview.substr(0, preview.size() - 1) + R"(,"objects":1})", "duplicate field `objects`"},
      {R"({"objects":1,"bytes":2,"egress_usd":0,"request_usd":0,"conflicts":0,"conflict_sample":[],"rejected":0,)"
       R"("rejected_sample":[["a"]],)" +
           rates + "}",
       "invalid length 1, expected a tuple of size 2"},
      {R"({"objects":1,"bytes":2,"egress_usd":0,"request_usd":0,"conflicts":0,"conflict_sample":[1],"rejected":0,)"
       R"("rejected_sample":[],)" +
           rates + "}",
       "invalid type: integer `1`, expected a string"},
      {"", "EOF while parsing a value"},
  };
  for (const auto& c : previews) {
    SCOPED_TRACE(c.text);
    auto r = preview_from_json(c.text);
    if (c.error == nullptr) {
      EXPECT_TRUE(r) << r.error().full();
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    }
  }

  // The list must be a JSON array of strings: a bare prefix such as photos/ is refused, not taken
  // as a single item. Spaces around the array are allowed.
  const Case items[] = {
      {R"( ["a/", "b.txt"] )", nullptr},
      {"  ", "EOF while parsing a value"},
      {R"({"a":1})", "invalid type: map, expected a sequence"},
      {R"(["a", 2])", "invalid type: integer `2`, expected a string"},
      {"photos/", "expected value"},
  };
  for (const auto& c : items) {
    SCOPED_TRACE(c.text);
    auto r = items_from_json(c.text);
    if (c.error == nullptr) {
      ASSERT_TRUE(r) << r.error().full();
      // Fixed to the one accepted row; a second one would need its expected list in the table.
      EXPECT_EQ(*r, (std::vector<std::string>{"a/", "b.txt"}));
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().text().starts_with(c.error)) << r.error().text();
    }
  }
}

}  // namespace
}  // namespace orvo::migrate
