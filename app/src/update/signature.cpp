/*
 * Builds the exact text a release signature covers and verifies Ed25519 signatures over it with
 * OpenSSL. A key text passes strict Base64 decoding, a length check and a curve point test before
 * it becomes an OpenSSL key; the signature is then decoded and compared with the message. The
 * built-in key goes through this once and is kept, while a key given by the caller is prepared on
 * each call. The SHA-256 helpers produce digests in lower-case text.
 */
#include "update/signature.h"

#include <openssl/bn.h>
#include <openssl/evp.h>

#include <memory>

#include "update/release_key.h"

namespace orvo::update {

namespace {

std::string_view signature_trim(std::string_view s) {
  constexpr std::string_view ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

// Returns -1 for anything outside the alphabet, including '=', which the decoder handles before it
// calls this.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct BnFree {
  void operator()(BIGNUM* b) const { BN_free(b); }
};
using Bn = std::unique_ptr<BIGNUM, BnFree>;

Bn bn() { return Bn(BN_new()); }

}  // namespace

// Signer and verifier must agree on every byte, so a change to the tag, the field order, the
// number format or the last line feed makes existing signatures fail.
std::string signed_message(std::string_view version, std::string_view sha256, std::uint64_t size,
                           std::string_view file, std::string_view notes) {
  std::string out = "orvo-update-v1\n";
  out.append(version).push_back('\n');
  out.append(sha256).push_back('\n');
  out.append(std::to_string(size)).push_back('\n');
  out.append(file).push_back('\n');
  out.append(notes).push_back('\n');
  return out;
}

std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text) {
  text = signature_trim(text);
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  // The text has at least four characters here, so looking at the second to last one is in range.
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<unsigned char> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool last = i + 4 == text.size();
    std::uint32_t acc = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int v;
      if (c == '=') {
        // Padding may stand only at the end of the last group: at index 3 when pad is 1, at 2 and
        // 3 when it is 2. With pad 0 the bound is 4, so a '=' before other characters, as in
        // "A=BC", is refused.
        if (!last || j < 4 - pad) return std::nullopt;
        v = 0;
      } else {
        v = base64_value(c);
        if (v < 0) return std::nullopt;
      }
      acc = (acc << 6) | static_cast<std::uint32_t>(v);
    }
    // Bits below the last whole byte must be zero, or two texts would decode
    // to the same bytes.
    if (last && pad == 1 && (acc & 0xff) != 0) return std::nullopt;
    // "TQ==" gives 19 and 16, so acc is 0x4D0000: the low 16 bits are zero and the one byte 0x4D
    // comes out. "TR==" gives 0x4D1000 and is refused, though its first byte is the same.
    if (last && pad == 2 && (acc & 0xffff) != 0) return std::nullopt;
    out.push_back(static_cast<unsigned char>(acc >> 16));
    if (!(last && pad == 2)) out.push_back(static_cast<unsigned char>(acc >> 8));
    if (!(last && pad >= 1)) out.push_back(static_cast<unsigned char>(acc));
  }
  return out;
}

bool is_ed25519_point(std::span<const unsigned char, 32> key) {
  // y is little-endian with the sign of x in the top bit; x is recovered as
  // the square root of (y^2 - 1) / (d y^2 + 1) modulo p = 2^255 - 19.
  unsigned char be[32];
  // BN_bin2bn reads the most significant byte first, so the key is reversed. The sign bit then
  // sits at the top of be[0] and must be cleared before y is read.
  for (int i = 0; i < 32; ++i) be[i] = key[31 - i];
  const bool x_sign = (be[0] & 0x80) != 0;
  be[0] &= 0x7f;
  std::unique_ptr<BN_CTX, BnCtxFree> ctx(BN_CTX_new());
  Bn p = bn(), y = bn(), d = bn(), t = bn(), one = bn(), y2 = bn(), u = bn(), v = bn(), x2 = bn();
  if (!ctx || !p || !y || !d || !t || !one || !y2 || !u || !v || !x2) return false;
  BN_one(one.get());
  BN_set_bit(p.get(), 255);
  BN_sub_word(p.get(), 19);
  BN_bin2bn(be, 32, y.get());
  // A y of p or more would be a second encoding of y - p, so the 19 values from p to 2^255 - 1 are
  // refused as not canonical.
  if (BN_cmp(y.get(), p.get()) >= 0) return false;
  // d = -121665 / 121666
  BN_set_word(t.get(), 121666);
  if (!BN_mod_inverse(t.get(), t.get(), p.get(), ctx.get())) return false;
  BN_set_word(d.get(), 121665);
  BN_mod_mul(d.get(), d.get(), t.get(), p.get(), ctx.get());
  // p - d modulo p turns the positive quotient into the negative constant.
  BN_mod_sub(d.get(), p.get(), d.get(), p.get(), ctx.get());
  BN_mod_sqr(y2.get(), y.get(), p.get(), ctx.get());
  BN_mod_sub(u.get(), y2.get(), one.get(), p.get(), ctx.get());
  BN_mod_mul(v.get(), d.get(), y2.get(), p.get(), ctx.get());
  BN_mod_add(v.get(), v.get(), one.get(), p.get(), ctx.get());
  if (!BN_mod_inverse(v.get(), v.get(), p.get(), ctx.get())) return false;
  BN_mod_mul(x2.get(), u.get(), v.get(), p.get(), ctx.get());
  // For example y = 1 makes u, and so x^2, zero. That point is accepted only with a clear sign
  // bit.
  if (BN_is_zero(x2.get())) return !x_sign;  // x = 0 has no negative form
  // BN_mod_sqrt returns null when x^2 is not a square, which means no curve point has this y. The
  // root's value is not needed: if x is a root then p - x is the other one, so either sign bit is
  // valid.
  BIGNUM* root = BN_mod_sqrt(nullptr, x2.get(), p.get(), ctx.get());
  if (root == nullptr) return false;
  BN_free(root);
  return true;
}

namespace {

using PkeyPtr = std::shared_ptr<EVP_PKEY>;

// The key's two verdicts, kept apart because the signature's encoding is
// checked between them.
struct PreparedKey {
  // True once the text has decoded to exactly 32 bytes, whether or not they form a point.
  bool decoded = false;
  PkeyPtr pkey;  // null when the bytes are no curve point
};

// Gives one of three results: not decoded, decoded without a key, or decoded with a key. If
// OpenSSL cannot create the key, pkey is null too and verify_prepared reports it like a bad point.
PreparedKey prepare_key(std::string_view key_text) {
  PreparedKey k;
  auto key = decode_base64_strict(key_text);
  if (!key || key->size() != 32) return k;
  k.decoded = true;
  if (!is_ed25519_point(std::span<const unsigned char, 32>(key->data(), 32))) return k;
  k.pkey = PkeyPtr(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key->data(), key->size()), EVP_PKEY_free);
  return k;
}

// The order of the checks decides which text the caller sees. When the key decodes but is no curve
// point and the signature has, say, 10 bytes, the answer is kSignatureInvalid; with a well-formed
// signature it is kKeyInvalid.
std::expected<void, std::string> verify_prepared(const PreparedKey& key, std::string_view message,
                                                 std::string_view signature) {
  if (!key.decoded) return std::unexpected(std::string(kKeyInvalid));
  auto sig = decode_base64_strict(signature);
  if (!sig || sig->size() != 64) return std::unexpected(std::string(kSignatureInvalid));
  if (!key.pkey) return std::unexpected(std::string(kKeyInvalid));
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 does its own hashing, so the digest argument stays null and the message must go
  // through the one-shot EVP_DigestVerify rather than in pieces.
  if (!md || EVP_DigestVerifyInit(md.get(), nullptr, nullptr, nullptr, key.pkey.get()) != 1) {
    return std::unexpected(std::string(kSignatureMismatch));
  }
  const int ok = EVP_DigestVerify(md.get(), sig->data(), sig->size(),
                                  reinterpret_cast<const unsigned char*>(message.data()), message.size());
  // OpenSSL returns 0 for a mismatch and may return a negative value for other errors; only 1 is
  // success.
  if (ok != 1) return std::unexpected(std::string(kSignatureMismatch));
  return {};
}

}  // namespace

std::expected<void, std::string> verify_signature_with_key(std::string_view key_text,
                                                           std::string_view message,
                                                           std::string_view signature) {
  return verify_prepared(prepare_key(key_text), message, signature);
}

std::expected<void, std::string> verify_signature(std::string_view message, std::string_view signature) {
  // The built-in key never changes while the program runs: check it once.
  static const PreparedKey key = prepare_key(release_public_key());
  return verify_prepared(key, message, signature);
}

std::string sha256_hex(std::span<const unsigned char, 32> digest) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(64);
  for (unsigned char b : digest) {
    // High half first: 0xAF becomes "af".
    out.push_back(digits[b >> 4]);
    out.push_back(digits[b & 0xf]);
  }
  return out;
}

std::string sha256_hex_of(std::string_view bytes) {
  unsigned char digest[32];
  unsigned int len = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &len, EVP_sha256(), nullptr);
  return sha256_hex(std::span<const unsigned char, 32>(digest, 32));
}

}  // namespace orvo::update
