#pragma once

#include <string>

namespace qm {

// PBKDF2-HMAC-SHA256 rounds of a new hash.
constexpr int kPasswordHashIterations = 600000;
// A stored count above this is refused rather than computed for seconds on every sign-in.
constexpr int kMaxPasswordHashIterations = 10000000;

// The one-way form of a password (its UTF-8 bytes) as Users.Password stores it:
// "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>", with a new random 16-byte salt.
// Empty when no random salt could be had.
std::string HashPassword(const std::string& password, int iterations = kPasswordHashIterations);

// Whether the password gives the stored hash (compared in constant time). False for anything
// that is not such a hash, an empty stored text in particular.
bool VerifyPassword(const std::string& password, const std::string& stored);

// Whether two secrets (tokens, digests) are equal, in a time that tells nothing of where they
// first differ; texts of different lengths are unequal.
bool SecretsEqual(const std::string& a, const std::string& b);

// Whether the text is a hash that VerifyPassword computes, rather than refuses at once.
bool IsPasswordHash(const std::string& stored);

// A stored-hash text with that many rounds and random salt and hash, made once per process and
// round count: checking a password against it costs what checking against a real stored hash
// costs, and no password is known to match it. Empty for a round count HashPassword refuses, or
// when no random bytes could be had.
std::string DummyPasswordHash(int iterations);

}  // namespace qm
