#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QHash>
#include <QtCore/QString>

#include <deque>
#include <functional>
#include <optional>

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

// The desktop link functions of the embedded backend. A link is approved in one of two ways:
// the owner's own program proves itself at the start with the owner secret kept in the
// backend's folder, or the signed-in owner types the code another install shows into
// "approveDesktopLink". An approved start by another install signs in a new member account of
// its own. Until then a poll answers "pending"; nobody else can approve. Codes, secrets and
// tokens are never logged.
class LocalDesktopLinks {
public:
    struct Options {
        qint64 expiresInMs = 300'000;
        qint64 pollIntervalMs = 2'000;
        qint64 approvedGraceMs = 30'000;
        int startsPerMinute = 10;
        int pollsPerMinute = 120;
        int approvalsPerMinute = 10;
    };

    struct Accounts {
        // The owner's uid: who may approve, and whom a proven start signs in.
        std::function<QString()> ownerUid;
        // Makes a member account for an approved link and gives its uid.
        std::function<QString()> newMemberUid;
    };

    LocalDesktopLinks(const LocalCloudSigner &signer, const Clock &clock, QString appId, QByteArray ownerSecret, Accounts accounts);
    LocalDesktopLinks(const LocalCloudSigner &signer, const Clock &clock, QString appId, QByteArray ownerSecret, Accounts accounts,
                      Options options);

    // "startDesktopLink": {"appId", "needsSdkAppCheck", optional "ownerProof"} → {"userCode",
    // "secret", "expiresInMillis", "pollIntervalMillis", "approvedGraceMillis"}. A start whose
    // proof matches the owner secret is approved for the owner at once; any other waits for
    // the owner.
    Json start(const Json &data, const QString &clientKey);
    // The owner's proven starts are not throttled; of the polls only the misses are.
    // "redeemDesktopLink": {"userCode", "secret"} → {"status": "pending"} until approved, then
    // once {"status": "approved", "token", and the attestation token when the start asked for
    // one}; {"status": "expired"} when the code ended unapproved. Unknown codes and wrong
    // secrets fail alike with "not-found".
    Json redeem(const Json &data, const QString &clientKey);
    // "approveDesktopLink": {"userCode"} from the owner → {"status": "approved"}. Anyone else
    // gets "permission-denied"; an unknown, ended or already approved code "not-found".
    Json approve(const Json &data, const std::optional<QString> &callerUid);

private:
    enum class Approval { None, Owner, Member };
    struct Link {
        QString secret;
        qint64 expiresAtMs = 0;
        bool needsAppCheck = false;
        Approval approval = Approval::None;
    };

    void throttle(LocalRateLimiter &limiter, const QString &clientKey, qint64 nowMs);
    void dropEnded(qint64 nowMs);
    QString newCode() const;
    bool provesOwner(const Json &data) const;

    const LocalCloudSigner &m_signer;
    const Clock &m_clock;
    QString m_appId;
    QByteArray m_ownerSecret;
    Accounts m_accounts;
    Options m_options;
    LocalRateLimiter m_starts;
    LocalRateLimiter m_polls;
    LocalRateLimiter m_approvals;
    QHash<QString, Link> m_links;
};

} // namespace quintrel
