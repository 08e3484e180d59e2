/*
 * Turns passwords into hash texts and checks passwords against them. HashPassword and
 * VerifyPassword both go through Derive, so the same password, salt and iteration count give the
 * same 32 bytes. Verification takes the salt and count from the stored text, and no state is kept
 * between calls.
 */
#include "store/passwords.h"

#include <QByteArray>
#include <QStringList>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

namespace scint {

namespace {

constexpr int kSaltBytes = 16;
constexpr int kHashBytes = 32;
// The work grows with the count, so this bounds the time a stored text can make one verification
// take.
constexpr int kMaxIterations = 10000000;
const char* const kScheme = "pbkdf2-sha256";

bool Derive(const QByteArray& password, const QByteArray& salt, int iterations, QByteArray* out) {
    // OpenSSL writes straight into the buffer, so it must have its full size beforehand.
    out->resize(kHashBytes);
    return PKCS5_PBKDF2_HMAC(password.constData(), int(password.size()),
                             reinterpret_cast<const unsigned char*>(salt.constData()),
                             int(salt.size()), iterations, EVP_sha256(), kHashBytes,
                             reinterpret_cast<unsigned char*>(out->data())) == 1;
}

}  // namespace

QString HashPassword(const QString& password, int iterations) {
    // The same range VerifyPassword accepts, so no hash is made that could never match.
    if (iterations < kPasswordMinIterations || iterations > kMaxIterations) return {};
    QByteArray salt(kSaltBytes, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char*>(salt.data()), kSaltBytes) != 1) return {};
    QByteArray key = password.toUtf8();
    QByteArray hash;
    const bool ok = Derive(key, salt, iterations, &hash);
    // Wiped before the result is looked at, so the failure path overwrites the UTF-8 copy too.
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    if (!ok) return {};
    return QStringLiteral("%1$%2$%3$%4")
        .arg(QLatin1String(kScheme))
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(hash.toBase64()));
}

bool VerifyPassword(const QString& password, const QString& stored) {
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts[0] != QLatin1String(kScheme)) return false;
    bool numeric = false;
    const int iterations = parts[1].toInt(&numeric);
    if (!numeric || iterations < kPasswordMinIterations || iterations > kMaxIterations) return false;
    // Without the abort option Qt skips invalid characters, and a damaged text would still decode
    // to something.
    const auto saltDecoded = QByteArray::fromBase64Encoding(parts[2].toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
    const auto hashDecoded = QByteArray::fromBase64Encoding(parts[3].toLatin1(),
                                                            QByteArray::AbortOnBase64DecodingErrors);
    if (!saltDecoded || !hashDecoded || saltDecoded.decoded.isEmpty() ||
        hashDecoded.decoded.size() != kHashBytes)
        return false;
    QByteArray key = password.toUtf8();
    QByteArray hash;
    const bool ok = Derive(key, saltDecoded.decoded, iterations, &hash);
    OPENSSL_cleanse(key.data(), size_t(key.size()));
    if (!ok) return false;
    return CRYPTO_memcmp(hash.constData(), hashDecoded.decoded.constData(), kHashBytes) == 0;
}

void VerifyPasswordDummy(const QString& password) {
    // The hash is thrown away, so a fixed salt will do; the time goes into the iterations.
    static const QByteArray salt(kSaltBytes, '\x5a');
    QByteArray key = password.toUtf8();
    QByteArray hash;
    Derive(key, salt, kPasswordIterations, &hash);
    OPENSSL_cleanse(key.data(), size_t(key.size()));
}

}  // namespace scint
