// The signed text, strict Base64, Ed25519 against RFC 8032 and the built-in
// key, the digest text.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "signing.h"
#include "update/signature.h"

namespace orvo::update {
namespace {

// Reads two digits at a time, so "af82" becomes the bytes 0xaf 0x82 and an empty string gives no
// bytes, which the first RFC vector needs for its empty message. An odd last digit would be
// dropped by the loop bound, and std::stoi throws when a pair does not start with a hex digit.
std::string hex_to_bytes(std::string_view hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  return out;
}

// Encodes with padding, apart from the code under test, so that the strict decoder and the
// signature checks get input they did not produce themselves.
std::string to_base64(std::string_view bytes) {
  static constexpr char a[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts keep bytes from 0x80 upwards positive. Where char is signed, such a byte would
    // otherwise widen to a negative number and set bits belonging to its neighbours.
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8 | (unsigned char)bytes[i + 2];
    // Takes the 24 bits six at a time from the top: "Man" is 0x4D616E, which splits into 19, 22,
    // 5, 46 and gives "TWFu".
    for (int s = 18; s >= 0; s -= 6) out.push_back(a[(v >> s) & 63]);
  }
  // One byte left fills two digits: "M" gives 19 and 16, hence "TQ==". The top digit needs no mask
  // because v stays below 2^24.
  if (bytes.size() - i == 1) {
    unsigned v = (unsigned char)bytes[i] << 16;
    out += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
  } else if (bytes.size() - i == 2) {
    unsigned v = (unsigned char)bytes[i] << 16 | (unsigned char)bytes[i + 1] << 8;
    out += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
  }
  return out;
}

// Pins the exact bytes that get signed. One newline follows the notes whatever they hold, so empty
// notes leave a blank line and notes ending in a newline end in two. The leading space in " 0.2.0"
// must survive, since trimming it would change the signed text.
TEST(SignedMessage, LinesAsStored) {
  const std::string digest(64, 'a');
  struct Row {
    std::string version, notes;
    std::uint64_t size;
    std::string want;
  } rows[] = {
      {"0.2.0", "", 1048576, "orvo-update-v1\n0.2.0\n" + digest + "\n1048576\norvo.zip\n\n"},
      {"0.2.0", "a\nb\n", 7, "orvo-update-v1\n0.2.0\n" + digest + "\n7\norvo.zip\na\nb\n\n"},
      {" 0.2.0", "x", 0, "orvo-update-v1\n 0.2.0\n" + digest + "\n0\norvo.zip\nx\n"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(signed_message(r.version, digest, r.size, "orvo.zip", r.notes), r.want) << r.version;
  }
}

TEST(Base64, StrictForm) {
  // For the trailing bits: "R" is 17, binary 010001, and one byte uses just its top two bits, so
  // the remaining 0001 makes "TR==" a second spelling of "TQ==". Likewise "F" is 000101 and leaves
  // 01 over in "TWF=".
  struct Row {
    std::string text;
    std::optional<std::string> want;
  } rows[] = {
      {"TWFu", "Man"},
      {"TWE=", "Ma"},
      {"TQ==", "M"},
      {"  TQ==\r\n", "M"},  // white space around is trimmed
      {"TQ", std::nullopt},      // no padding
      {"TR==", std::nullopt},    // trailing bits not zero
      {"TWF=", std::nullopt},    // trailing bits not zero
      {"TQ=A", std::nullopt},    // padding in the middle
      {"T Q==", std::nullopt},   // space inside
      {"TQ==TWFu", std::nullopt},
      {"", std::nullopt},
      {"T-==", std::nullopt},
  };
  for (const auto& r : rows) {
    auto got = decode_base64_strict(r.text);
    if (!r.want) {
      EXPECT_FALSE(got) << r.text;
      continue;
    }
    // Stops the test here, because the next line dereferences the result.
    ASSERT_TRUE(got) << r.text;
    EXPECT_EQ(std::string(got->begin(), got->end()), *r.want) << r.text;
  }
}

TEST(Ed25519, Rfc8032Vectors) {
  struct Row {
    const char* key;
    const char* message;
    const char* signature;
  } rows[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed28dc027beceea1ec40a"},
  };
  for (const auto& r : rows) {
    const auto key = to_base64(hex_to_bytes(r.key));
    const auto msg = hex_to_bytes(r.message);
    std::string sig = hex_to_bytes(r.signature);
    EXPECT_TRUE(verify_signature_with_key(key, msg, to_base64(sig))) << r.key;
    // Byte 10 lies in the first half of the signature, the encoded point R, so one flipped bit
    // there must fail the check while the form stays valid.
    sig[10] ^= 1;
    EXPECT_EQ(verify_signature_with_key(key, msg, to_base64(sig)).error(), kSignatureMismatch);
    // A scalar half at or above the group order is refused, not reduced.
    std::string high = hex_to_bytes(r.signature);
    // The scalar is little-endian, so byte 63 is its most significant one and 0xff lifts it far
    // above the order, which is a little over 2^252. The bytes are decoded afresh from the row
    // because sig already carries a flipped bit.
    high[63] = static_cast<char>(0xff);
    EXPECT_EQ(verify_signature_with_key(key, msg, to_base64(high)).error(), kSignatureMismatch);
  }
}

TEST(Ed25519, KeysThatAreNoPoint) {
  std::string y2(32, '\0');
  y2[0] = 2;  // y = 2 has no x on the curve
  // Little-endian 2^255 - 19, the field prime. As a y coordinate it would equal 0 after reduction,
  // so it must be refused as a second encoding of the same value.
  std::string p_itself = hex_to_bytes("edffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
  std::string x_zero_negative(32, '\0');
  x_zero_negative[0] = 1;  // y = 1 gives x = 0, which has no negative form
  // The top bit of byte 31 holds the sign of x.
  x_zero_negative[31] = static_cast<char>(0x80);
  // Has the right length, and its scalar is below the group order, so the error reported for each
  // key below comes from the key.
  const auto sig = to_base64(std::string(64, '\1'));
  for (const auto& key : {y2, p_itself, x_zero_negative}) {
    EXPECT_EQ(verify_signature_with_key(to_base64(key), "m", sig).error(), kKeyInvalid);
  }
  EXPECT_EQ(verify_signature_with_key("", "m", sig).error(), kKeyInvalid);
  EXPECT_EQ(verify_signature_with_key(to_base64(std::string(31, 'k')), "m", sig).error(), kKeyInvalid);
}

TEST(Ed25519, BuiltInKeyAndSignatureForms) {
  const std::string digest = sha256_hex_of("package");
  const std::string msg = signed_message("0.2.0", digest, 7, "orvo-0.2.0.zip", "notes\nline");
  const std::string sig = test::sign_release(msg);
  // 64 bytes are 21 full groups, 84 characters, and one byte over, which takes four more with
  // "==".
  ASSERT_EQ(sig.size(), 88u);
  EXPECT_TRUE(verify_signature(msg, sig));
  EXPECT_TRUE(verify_signature(msg, "  " + sig + "\n"));
  EXPECT_EQ(verify_signature(msg, sig.substr(0, 86)).error(), kSignatureInvalid);  // no "=="
  auto bytes = decode_base64_strict(sig);
  // Valid Base64 of 63 bytes and, below, of 65: the length is checked after decoding, and a wrong
  // one counts as a malformed signature rather than a mismatch.
  EXPECT_EQ(verify_signature(msg, to_base64(std::string(bytes->begin(), bytes->end() - 1))).error(),
            kSignatureInvalid);
  EXPECT_EQ(verify_signature(msg, to_base64(std::string(bytes->begin(), bytes->end()) + "x")).error(),
            kSignatureInvalid);
  // A changed letter, an added final newline and a leading space in the version each break the
  // signature, so callers must pass the fields exactly as received.
  for (const auto& altered : {signed_message("0.2.0", digest, 7, "orvo-0.2.0.zip", "notes\nlinE"),
                              signed_message("0.2.0", digest, 7, "orvo-0.2.0.zip", "notes\nline\n"),
                              signed_message(" 0.2.0", digest, 7, "orvo-0.2.0.zip", "notes\nline")}) {
    EXPECT_EQ(verify_signature(altered, sig).error(), kSignatureMismatch);
  }
}

TEST(Digest, LowerCaseHex) {
  EXPECT_EQ(sha256_hex_of(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  std::array<unsigned char, 32> d{};
  d[0] = 0xAB;
  d[31] = 0x0F;
  // The last byte, 0x0F, shows that a leading zero digit is kept, and 0xAB that letters come out
  // in lower case.
  EXPECT_EQ(sha256_hex(d), "ab" + std::string(60, '0') + "0f");
}

}  // namespace
}  // namespace orvo::update
