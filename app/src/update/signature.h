#pragma once
// What a release manifest is signed over, and the check of its Ed25519
// signature against the release key built into the program.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace orvo::update {

inline constexpr std::string_view kKeyInvalid = "更新公钥无效";
inline constexpr std::string_view kSignatureInvalid = "更新签名无效";
inline constexpr std::string_view kSignatureMismatch = "更新签名对不上，已拒绝安装。";

// The six lines the release key signs: tag, version as stored, digest text,
// size in decimal, file name, notes; each ended by a line feed.
std::string signed_message(std::string_view version, std::string_view sha256, std::uint64_t size,
                           std::string_view file, std::string_view notes);

// Verifies against the built-in release key. On failure, one of the three
// texts above.
std::expected<void, std::string> verify_signature(std::string_view message, std::string_view signature);
// The same against a given key text; the built-in form calls this.
std::expected<void, std::string> verify_signature_with_key(std::string_view key_text,
                                                           std::string_view message,
                                                           std::string_view signature);

// Lower-case hexadecimal of a SHA-256 digest.
std::string sha256_hex(std::span<const unsigned char, 32> digest);
// SHA-256 of bytes, as its text.
std::string sha256_hex_of(std::string_view bytes);

// Standard Base64 with canonical "=" padding and zero trailing bits; white
// space around the text is trimmed, white space inside refuses.
std::optional<std::vector<unsigned char>> decode_base64_strict(std::string_view text);

// Whether 32 bytes are a canonical compressed Ed25519 point.
bool is_ed25519_point(std::span<const unsigned char, 32> key);

}  // namespace orvo::update
