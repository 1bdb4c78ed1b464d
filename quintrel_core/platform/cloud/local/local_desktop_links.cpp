/*
 * Links a program to this backend through a short code. A call to start hands out a code and a
 * secret, approve marks a waiting code, and redeem trades code and secret for a custom token,
 * once. Links wait in m_links under their code, with an approval that is Owner from the start for
 * a caller proving the owner secret, or turns from None to Member in approve. Ended links go when
 * redeemed or when a later start sweeps them. Refusals are thrown, while "pending" and "expired"
 * are ordinary answers.
 */
#include "quintrel_core/platform/cloud/local/local_desktop_links.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/cloud/cloud_backend_exception.h"
#include "quintrel_core/platform/cloud/desktop_link_code_text.h"
#include "quintrel_core/platform/cloud/local/local_cloud_tokens.h"

#include <QtCore/QRandomGenerator>

namespace quintrel {

namespace {

constexpr qint64 kLinkWindowMs = 60'000;
constexpr int kLinkSecretBytes = 32;

// A missing field and one that is not a string both read as empty, so callers need only test for
// that.
QString linkText(const Json &data, std::string_view key)
{
    const Json *value = jsonField(data, key);
    return value ? jsonString(*value).value_or(QString()) : QString();
}

} // namespace

// Sliding window per key: returns 0 and records the event, or returns the milliseconds until the
// oldest one leaves. With a limit of 2 and events at 0 and 10000, a call at 20000 gets 40000.
// Refused calls are not recorded, so retrying does not lengthen the wait.
qint64 LocalRateLimiter::take(const QString &key, qint64 nowMs)
{
    auto &events = m_events[key];
    while (!events.empty() && events.front() <= nowMs - m_windowMs)
        events.pop_front();
    if (static_cast<int>(events.size()) >= m_limit)
        return std::max<qint64>(1, events.front() + m_windowMs - nowMs);
    events.push_back(nowMs);
    return 0;
}

LocalDesktopLinks::LocalDesktopLinks(const LocalCloudSigner &signer, const Clock &clock, QString appId, QByteArray ownerSecret,
                                     Accounts accounts)
    : LocalDesktopLinks(signer, clock, std::move(appId), std::move(ownerSecret), std::move(accounts), Options{})
{
}

LocalDesktopLinks::LocalDesktopLinks(const LocalCloudSigner &signer, const Clock &clock, QString appId, QByteArray ownerSecret,
                                     Accounts accounts, Options options)
    : m_signer(signer)
    , m_clock(clock)
    , m_appId(std::move(appId))
    , m_ownerSecret(std::move(ownerSecret))
    , m_accounts(std::move(accounts))
    , m_options(options)
    , m_starts(options.startsPerMinute, kLinkWindowMs)
    , m_polls(options.pollsPerMinute, kLinkWindowMs)
    , m_approvals(options.approvalsPerMinute, kLinkWindowMs)
{
}

void LocalDesktopLinks::throttle(LocalRateLimiter &limiter, const QString &clientKey, qint64 nowMs)
{
    if (const qint64 waitMs = limiter.take(clientKey, nowMs); waitMs > 0)
        throw CallableFunctionsException(QStringLiteral("resource-exhausted"), QStringLiteral("Too many link requests; try again later."),
                                         Json{{"retryAfterMs", waitMs}});
}

void LocalDesktopLinks::dropEnded(qint64 nowMs)
{
    for (auto it = m_links.begin(); it != m_links.end();) {
        // Expired links stay through the grace, because redeem still honours an approved one until
        // then.
        if (it->expiresAtMs + m_options.approvedGraceMs <= nowMs)
            it = m_links.erase(it);
        else
            ++it;
    }
}

// Draws again while the code is in use, since inserting under an existing key would overwrite
// another program's link.
QString LocalDesktopLinks::newCode() const
{
    const QLatin1String alphabet(kDesktopLinkCodeAlphabet);
    QString code;
    do {
        code.clear();
        for (int i = 0; i < kDesktopLinkCodeLength; ++i)
            code.append(alphabet[QRandomGenerator::system()->bounded(static_cast<int>(alphabet.size()))]);
    } while (m_links.contains(code));
    return code;
}

Json LocalDesktopLinks::start(const Json &data, const QString &clientKey)
{
    const qint64 now = m_clock.nowUtcMs();
    // Every local process shares the loopback address: a flood of other starts must not lock
    // the owner's own program out.
    const bool owner = provesOwner(data);
    if (!owner)
        throttle(m_starts, clientKey, now);
    if (const QString appId = linkText(data, "appId"); !m_appId.isEmpty() && appId != m_appId)
        throw CallableFunctionsException(QStringLiteral("permission-denied"), QStringLiteral("This application may not link."));
    // Runs before newCode, so the codes of ended links can be drawn again.
    dropEnded(now);

    QByteArray secretBytes(kLinkSecretBytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32 *>(secretBytes.data()), kLinkSecretBytes / 4);
    const QString secret = QString::fromLatin1(secretBytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
    const Json *needs = jsonField(data, "needsSdkAppCheck");
    const QString code = newCode();
    // An owner's link is approved from birth: its first redeem succeeds without any call to
    // approve.
    m_links.insert(code, Link{secret, now + m_options.expiresInMs, needs && jsonBool(*needs).value_or(false),
                              owner ? Approval::Owner : Approval::None});
    return Json{{"userCode", toStd(code)},
                {"secret", toStd(secret)},
                {"expiresInMillis", m_options.expiresInMs},
                {"pollIntervalMillis", m_options.pollIntervalMs},
                {"approvedGraceMillis", m_options.approvedGraceMs}};
}

bool LocalDesktopLinks::provesOwner(const Json &data) const
{
    const QString proof = linkText(data, "ownerProof");
    // The emptiness tests matter because two empty values would compare equal: with no owner
    // secret set, nobody proves to be the owner.
    return !m_ownerSecret.isEmpty() && !proof.isEmpty() && localCloudSecretsEqual(proof.toLatin1(), m_ownerSecret);
}

Json LocalDesktopLinks::redeem(const Json &data, const QString &clientKey)
{
    const qint64 now = m_clock.nowUtcMs();
    // An unusable code becomes an empty key and ends in the same "not-found" as a wrong secret, so
    // the answer does not tell which was wrong.
    const QString code = normalizedDesktopLinkCode(linkText(data, "userCode")).value_or(QString());
    const QString secret = linkText(data, "secret");
    const auto found = m_links.find(code);
    // Only misses count against the loopback address's allowance: a poll with its code and
    // secret is the starter's own, and other processes' guesses cannot stall it.
    if (found == m_links.end() || secret.isEmpty() || !localCloudSecretsEqual(found->secret.toLatin1(), secret.toLatin1())) {
        throttle(m_polls, clientKey, now);
        throw CallableFunctionsException(QStringLiteral("not-found"), QStringLiteral("No such link."));
    }
    if (found->approval == Approval::None) {
        // A pending link stays for the next poll. Once expired it is erased, so "expired" is
        // reported once and later polls get "not-found".
        if (found->expiresAtMs > now)
            return Json{{"status", "pending"}};
        m_links.erase(found);
        return Json{{"status", "expired"}};
    }
    // An approval given before expiry stays redeemable through the grace that follows.
    const Link link = *found;
    // Erased before a token is minted, so one approval yields at most one token even if a later
    // step throws. The copy above is needed because erasing destroys the entry.
    m_links.erase(found);
    // With expiry at 600000 and a grace of 60000, a redeem at 659999 succeeds and one at 660000 is
    // too late.
    if (link.expiresAtMs + m_options.approvedGraceMs <= now)
        return Json{{"status", "expired"}};

    // The member's uid is requested here and not in approve, so an approval that nobody collects
    // asks for none.
    const QString uid = link.approval == Approval::Owner ? m_accounts.ownerUid() : m_accounts.newMemberUid();
    Json answer{{"status", "approved"}, {"token", toStd(mintLocalCustomToken(m_signer, uid, now))}};
    if (link.needsAppCheck) {
        const auto appCheck = mintLocalAppCheckToken(m_signer, m_appId, now);
        answer["appCheckToken"] = toStd(appCheck.token);
        answer["appCheckExpireTimeMillis"] = appCheck.expiresAtMs;
        answer["appCheckTtlMillis"] = appCheck.ttlMs;
    }
    return answer;
}

Json LocalDesktopLinks::approve(const Json &data, const std::optional<QString> &callerUid)
{
    // Comes before the throttle, so calls by others do not use up the owner's allowance.
    if (!callerUid || callerUid->isEmpty() || *callerUid != m_accounts.ownerUid())
        throw CallableFunctionsException(QStringLiteral("permission-denied"), QStringLiteral("Only the owner of this backend approves links."));
    const qint64 now = m_clock.nowUtcMs();
    // Guessing codes costs the owner's own allowance.
    throttle(m_approvals, *callerUid, now);
    const QString code = normalizedDesktopLinkCode(linkText(data, "userCode")).value_or(QString());
    const auto found = m_links.find(code);
    // Unknown, already approved and expired codes get the same answer, so approving twice fails
    // the second time. The grace extends redeeming only, not approving.
    if (found == m_links.end() || found->approval != Approval::None || found->expiresAtMs <= now)
        throw CallableFunctionsException(QStringLiteral("not-found"), QStringLiteral("No such code is waiting."));
    // The expiry is left as it was; the waiting program learns of the approval at its next redeem.
    found->approval = Approval::Member;
    return Json{{"status", "approved"}};
}

} // namespace quintrel
