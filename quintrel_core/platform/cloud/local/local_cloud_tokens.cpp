/*
 * Mints and checks the embedded backend's signed tokens and looks after the key that signs them.
 * Each mint function builds a claims object, and LocalCloudSigner::sign turns it into
 * header.payload.signature text. The verify functions for each kind go through localTokenSubject,
 * which lets LocalCloudSigner::verify settle signature and expiry before it compares kind and
 * issuer. The key is read from disk by openKeyFile, which first creates it when the file is
 * missing. Callers pass the time in milliseconds, while the claims hold whole seconds.
 */
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QList>
#include <QtCore/QMessageAuthenticationCode>
#include <QtCore/QRandomGenerator>

#include <limits>

#include <unistd.h>

namespace quintrel {

namespace {

constexpr qsizetype kLocalKeyMinBytes = 32;
// A key file is a few bytes; anything far larger is not one of ours.
constexpr qint64 kLocalKeyFileMaxBytes = 64 * 1024;
// Far above any token we mint; keeps hostile input from reaching the JSON parser.
constexpr qsizetype kLocalTokenMaxChars = 16 * 1024;
constexpr qint64 kLocalTokenLifetimeSeconds = kLocalTokenLifetimeMs / 1000;

const char kLocalTokenIssuer[] = "quintrel-local";

constexpr QFileDevice::Permissions kLocalKeyPermissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// Any one of these bits triggers the repair in openKeyFile: mode 0644 matches through its two read
// bits, 0600 does not.
constexpr QFileDevice::Permissions kLocalKeyForeignPermissions = QFileDevice::ReadGroup | QFileDevice::WriteGroup
    | QFileDevice::ExeGroup | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;

// The base64url alphabet has no '.', so a dot in a token can only be a separator.
QByteArray tokenPartEncode(const QByteArray &bytes)
{
    return bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// Only the canonical unpadded form decodes, so one token has one spelling.
std::optional<QByteArray> tokenPartDecode(const QByteArray &part)
{
    // Without the abort option Qt skips illegal characters, and a part with stray characters would
    // still decode.
    auto decoded
        = QByteArray::fromBase64Encoding(part, QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
    if (decoded.decodingStatus != QByteArray::Base64DecodingStatus::Ok)
        return std::nullopt;
    // The byte 'A' encodes as "QQ". "QQ==" and "QR" carry the same byte but differ from its
    // re-encoding, so both are refused.
    if (tokenPartEncode(decoded.decoded) != part)
        return std::nullopt;
    return decoded.decoded;
}

QByteArray tokenHeaderPart()
{
    static const QByteArray part = tokenPartEncode(QByteArrayLiteral(R"({"alg":"HS256","typ":"JWT"})"));
    return part;
}

QByteArray readLocalKey(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw LocalCloudKeyError(
            QStringLiteral("Cannot read the signing key: %1").arg(file.errorString()).toStdString());
    // Checked before readAll, so an oversized file is not loaded into memory.
    if (file.size() > kLocalKeyFileMaxBytes)
        throw LocalCloudKeyError("The signing key file is not a key");
    QByteArray key = file.readAll();
    // An empty or truncated file ends here instead of yielding a weak key; a longer key is kept
    // whole.
    if (key.size() < kLocalKeyMinBytes)
        throw LocalCloudKeyError("The signing key file holds no usable key");
    return key;
}

// False when another process created the key first.
bool createLocalKey(const QString &path)
{
    const QFileInfo info(path);
    const QString parent = info.absolutePath();
    if (!QFileInfo::exists(parent)) {
        if (!QDir().mkpath(parent))
            throw LocalCloudKeyError("Cannot create the signing key's folder");
        // Only a folder created here is narrowed to its owner; an existing one keeps its
        // permissions.
        QFile::setPermissions(parent, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    // A private sibling, created with mode 0600 before a byte is written and renamed into
    // place without replacing anything, so a crash never leaves a short key behind.
    const QString tempPath = parent + QStringLiteral("/.") + info.fileName() + QStringLiteral(".")
        + QString::number(QRandomGenerator::system()->generate64(), 16);
    QFile temp(tempPath);
    if (!temp.open(QIODevice::WriteOnly | QIODevice::NewOnly, kLocalKeyPermissions))
        throw LocalCloudKeyError(
            QStringLiteral("Cannot create the signing key: %1").arg(temp.errorString()).toStdString());
    // Deletes the temporary file on every way out except a successful rename, exceptions included.
    // It refers to temp, so it must be declared after it and be destroyed first.
    struct TempRemover {
        QFile &file;
        bool keep = false;
        ~TempRemover()
        {
            if (!keep)
                file.remove();
        }
    } remover {temp};
    // The umask can alter the mode given to open; this sets exactly 0600 before any key byte is
    // written.
    if (!temp.setPermissions(kLocalKeyPermissions))
        throw LocalCloudKeyError("Cannot make the signing key private");
    // fillRange works in 32-bit words: 32 / 4 = 8 of them make up the key.
    QList<quint32> words(kLocalKeyMinBytes / sizeof(quint32));
    QRandomGenerator::system()->fillRange(words.data(), words.size());
    QByteArray key(reinterpret_cast<const char *>(words.constData()), kLocalKeyMinBytes);
    words.fill(0);
    // The write fills QFile's buffer, flush hands it to the system and fsync forces it to disk.
    // All three must succeed before the rename, or the final name could refer to incomplete
    // contents after a crash.
    const bool written = temp.write(key) == key.size() && temp.flush() && ::fsync(temp.handle()) == 0;
    // Cleared before the result is tested, so the failure path clears it too.
    key.fill(0);
    if (!written)
        throw LocalCloudKeyError(
            QStringLiteral("Cannot write the signing key: %1").arg(temp.errorString()).toStdString());
    temp.close();
    // QFile::rename never replaces an existing file.
    if (QFile::rename(tempPath, path)) {
        remover.keep = true;
        return true;
    }
    // A target that exists now means another process won the race. False sends openKeyFile on to
    // read that key, so both processes sign with the same one.
    if (QFileInfo::exists(path))
        return false;
    throw LocalCloudKeyError("Cannot store the signing key");
}

// Builds the claims of custom and app-check tokens; ID tokens assemble their own. The division
// drops milliseconds: nowMs 1700000000999 gives "iat" 1700000000 and "exp" 1700003600.
Json localTokenClaims(const char *kind, const QString &subject, qint64 nowMs)
{
    const qint64 issuedAt = nowMs / 1000;
    Json claims = Json::object();
    claims["iss"] = kLocalTokenIssuer;
    claims["typ"] = kind;
    claims["sub"] = subject;
    claims["iat"] = issuedAt;
    claims["exp"] = issuedAt + kLocalTokenLifetimeSeconds;
    return claims;
}

// The subject of a valid token of this kind from this issuer.
std::optional<QString> localTokenSubject(
    const LocalCloudSigner &signer, const QString &token, const char *kind, qint64 nowMs)
{
    const auto claims = signer.verify(token, nowMs);
    if (!claims)
        return std::nullopt;
    // All kinds share one key and issuer, so only "typ" stops a custom token from passing as an ID
    // token. A missing claim compares unequal and is refused.
    if (jsonString(*claims, "typ") != QString::fromLatin1(kind)
        || jsonString(*claims, "iss") != QString::fromLatin1(kLocalTokenIssuer))
        return std::nullopt;
    auto subject = jsonString(*claims, "sub");
    if (!subject || subject->isEmpty())
        return std::nullopt;
    return subject;
}

} // namespace

// XOR is nonzero for a differing pair and OR keeps that, so diff stays zero only if every byte
// matches. Two empty arrays count as equal, so a caller must rule out empty secrets itself.
bool localCloudSecretsEqual(const QByteArray &a, const QByteArray &b)
{
    if (a.size() != b.size())
        return false;
    unsigned char diff = 0;
    for (qsizetype i = 0; i < a.size(); ++i)
        diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

LocalCloudSigner::LocalCloudSigner(QByteArray key)
    : m_key(std::move(key))
{
    // Repeated here because a signer can be built from a key that never passed through
    // readLocalKey, and HMAC would accept a short one.
    if (m_key.size() < kLocalKeyMinBytes)
        throw LocalCloudKeyError("A signing key needs at least 32 bytes");
}

LocalCloudSigner LocalCloudSigner::openKeyFile(const QString &path)
{
    // The new key is read back from the file, so the signer uses what later runs will find there.
    if (!QFileInfo::exists(path) && createLocalKey(path))
        return LocalCloudSigner(readLocalKey(path));
    // A key left readable by others (a copied folder, an old umask) is made private again.
    const auto permissions = QFile::permissions(path);
    if (permissions & kLocalKeyForeignPermissions) {
        if (!QFile::setPermissions(path, kLocalKeyPermissions))
            throw LocalCloudKeyError("Cannot make the signing key private");
    }
    return LocalCloudSigner(readLocalKey(path));
}

// Signs the claims exactly as given and adds none. Claims without an integer "exp" still produce a
// token, but verify refuses it.
QString LocalCloudSigner::sign(const Json &claims) const
{
    const QByteArray input = tokenHeaderPart() + '.' + tokenPartEncode(toJsonBytes(claims));
    const QByteArray signature = QMessageAuthenticationCode::hash(input, m_key, QCryptographicHash::Sha256);
    return QString::fromLatin1(input + '.' + tokenPartEncode(signature));
}

std::optional<Json> LocalCloudSigner::verify(const QString &token, qint64 nowMs) const
{
    if (token.size() > kLocalTokenMaxChars)
        return std::nullopt;
    const QByteArray text = token.toLatin1();
    const QList<QByteArray> parts = text.split('.');
    // "a.b" has two parts and is refused; "a.b." has three, but its empty signature cannot equal a
    // 32-byte digest.
    if (parts.size() != 3)
        return std::nullopt;
    const auto signature = tokenPartDecode(parts[2]);
    if (!signature)
        return std::nullopt;
    // The digest covers the received text, not re-serialized JSON, so key order and spacing in the
    // payload cannot affect the result.
    const QByteArray input = parts[0] + '.' + parts[1];
    const QByteArray expected = QMessageAuthenticationCode::hash(input, m_key, QCryptographicHash::Sha256);
    if (!localCloudSecretsEqual(*signature, expected))
        return std::nullopt;

    // Decoding and JSON parsing wait until the signature has matched.
    const auto headerBytes = tokenPartDecode(parts[0]);
    const auto payloadBytes = tokenPartDecode(parts[1]);
    if (!headerBytes || !payloadBytes)
        return std::nullopt;
    const auto header = tryParseJson(*headerBytes);
    // The header does not choose the algorithm, which is fixed above; it only has to agree with
    // it.
    if (!header || !header->is_object() || jsonString(*header, "alg") != QStringLiteral("HS256"))
        return std::nullopt;
    auto claims = tryParseJson(*payloadBytes);
    if (!claims || !claims->is_object())
        return std::nullopt;
    const Json *exp = jsonField(*claims, "exp");
    if (!exp || !exp->is_number_integer())
        return std::nullopt;
    const auto expSeconds = jsonInt(*exp);
    // The upper bound keeps a huge "exp" from overflowing when multiplied. A token ends on the
    // exact millisecond: "exp" 1700003600 passes at 1700003599999 and fails at 1700003600000.
    if (!expSeconds || *expSeconds > std::numeric_limits<qint64>::max() / 1000 || *expSeconds * 1000 <= nowMs)
        return std::nullopt;
    return claims;
}

CloudIdToken mintLocalIdToken(const LocalCloudSigner &signer, const CloudUser &user, qint64 nowMs)
{
    const qint64 issuedAt = nowMs / 1000;
    const qint64 expiresAt = issuedAt + kLocalTokenLifetimeSeconds;
    Json claims = Json::object();
    claims["iss"] = kLocalTokenIssuer;
    claims["typ"] = "id";
    claims["sub"] = user.uid;
    claims["user_id"] = user.uid;
    if (user.email)
        claims["email"] = *user.email;
    claims["email_verified"] = user.isEmailVerified;
    if (user.displayName)
        claims["name"] = *user.displayName;
    // Anonymous takes precedence over any listed provider; otherwise the first provider id is
    // used, or "custom" for an empty list.
    claims["sign_in_provider"]
        = user.isAnonymous ? QStringLiteral("anonymous") : user.providerIds.value(0, QStringLiteral("custom"));
    claims["iat"] = issuedAt;
    claims["exp"] = expiresAt;
    CloudIdToken token;
    // Must come before the move below, which empties claims.
    token.raw = signer.sign(claims);
    token.claims = std::move(claims);
    // Derived from the whole seconds, not from nowMs, so expiresAtMs is exactly the moment verify
    // starts refusing the token.
    token.issuedAtMs = issuedAt * 1000;
    token.expiresAtMs = expiresAt * 1000;
    return token;
}

std::optional<QString> verifyLocalIdToken(const LocalCloudSigner &signer, const QString &token, qint64 nowMs)
{
    return localTokenSubject(signer, token, "id", nowMs);
}

QString mintLocalCustomToken(const LocalCloudSigner &signer, const QString &uid, qint64 nowMs)
{
    return signer.sign(localTokenClaims("custom", uid, nowMs));
}

std::optional<QString> verifyLocalCustomToken(const LocalCloudSigner &signer, const QString &token, qint64 nowMs)
{
    return localTokenSubject(signer, token, "custom", nowMs);
}

LocalAppCheckToken mintLocalAppCheckToken(const LocalCloudSigner &signer, const QString &appId, qint64 nowMs)
{
    const Json claims = localTokenClaims("app_check", appId, nowMs);
    LocalAppCheckToken token;
    token.token = signer.sign(claims);
    token.expiresAtMs = claims["exp"].get<qint64>() * 1000;
    // Slightly under an hour when nowMs has a fraction of a second: at 1700000000999 it is
    // 3599001.
    token.ttlMs = token.expiresAtMs - nowMs;
    return token;
}

bool verifyLocalAppCheckToken(const LocalCloudSigner &signer, const QString &token, const QString &appId, qint64 nowMs)
{
    const auto subject = localTokenSubject(signer, token, "app_check", nowMs);
    // A valid signature is not enough: the token must name this very application, and an empty
    // appId matches nothing.
    return subject && !appId.isEmpty() && *subject == appId;
}

} // namespace quintrel
