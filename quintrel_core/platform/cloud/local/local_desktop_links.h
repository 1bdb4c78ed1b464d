#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <deque>
#include <functional>

namespace quintrel {

class Clock;
class LocalCloudSigner;

// At most `limit` events per key within a sliding window.
class LocalRateLimiter {
public:
    LocalRateLimiter(int limit, qint64 windowMs) : m_limit(limit), m_windowMs(windowMs) {}

    // Counts the event and gives 0, or gives how many ms to wait (the event is not counted).
    qint64 take(const QString &key, qint64 nowMs);

private:
    int m_limit;
    qint64 m_windowMs;
    QHash<QString, std::deque<qint64>> m_events;
};

// The desktop link functions of the embedded backend. On one computer there is no phone to
// approve a link, so the backend approves a started link for the local account when it is
// first polled. Codes, secrets and tokens are never logged.
class LocalDesktopLinks {
public:
    struct Options {
        qint64 expiresInMs = 300'000;
        qint64 pollIntervalMs = 2'000;
        qint64 approvedGraceMs = 30'000;
        int startsPerMinute = 10;
        int pollsPerMinute = 120;
    };

    // localAccountUid names the account that approvals sign in.
    LocalDesktopLinks(const LocalCloudSigner &signer, const Clock &clock, QString appId, std::function<QString()> localAccountUid);
    LocalDesktopLinks(const LocalCloudSigner &signer, const Clock &clock, QString appId, std::function<QString()> localAccountUid, Options options);

    // "startDesktopLink": {"appId", "needsSdkAppCheck"} → {"userCode", "secret",
    // "expiresInMillis", "pollIntervalMillis", "approvedGraceMillis"}.
    Json start(const Json &data, const QString &clientKey);
    // "redeemDesktopLink": {"userCode", "secret"} → {"status": "approved", "token", and the
    // attestation token when the start asked for one} or {"status": "expired"}. A link is
    // redeemed once. Unknown codes and wrong secrets fail alike with "not-found".
    Json redeem(const Json &data, const QString &clientKey);

private:
    struct Link {
        QString secret;
        qint64 expiresAtMs = 0;
        bool needsAppCheck = false;
    };

    void throttle(LocalRateLimiter &limiter, const QString &clientKey, qint64 nowMs);
    void dropEnded(qint64 nowMs);
    QString newCode() const;

    const LocalCloudSigner &m_signer;
    const Clock &m_clock;
    QString m_appId;
    std::function<QString()> m_localAccountUid;
    Options m_options;
    LocalRateLimiter m_starts;
    LocalRateLimiter m_polls;
    QHash<QString, Link> m_links;
};

} // namespace quintrel
