#pragma once
// Passwords are kept only as salted PBKDF2-HMAC-SHA256 hashes. The stored text carries its own
// parameters, "pbkdf2-sha256$<iterations>$<salt base64>$<hash base64>", so the iteration count
// can be raised later without invalidating the hashes already stored.
#include <QString>

namespace scint {

inline constexpr int kPasswordIterations = 120000;
// Hashes made with fewer rounds than this are refused: nobody can plant a cheap hash.
inline constexpr int kPasswordMinIterations = 100000;

// A new random salt each call; empty on a failure of the random source or the KDF.
QString HashPassword(const QString& password, int iterations = kPasswordIterations);

// True when the password matches the stored hash. The comparison is constant-time and a
// malformed stored text never matches.
bool VerifyPassword(const QString& password, const QString& stored);

// Spends about the time of one VerifyPassword, so an unknown user name cannot be told from a
// wrong password by the time the answer takes.
void VerifyPasswordDummy(const QString& password);

}  // namespace scint
