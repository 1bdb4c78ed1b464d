#pragma once

#include <QtCore/QString>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <variant>

namespace quintrel {

// A started link: the code to show and the secret that proves this desktop started it.
// The secret is never shown or logged.
struct DesktopLinkRequest {
    QString userCode;
    QString secret;
    qint64 expiresAtMs = 0; // UTC, computed when the start answer arrived
    std::chrono::milliseconds pollInterval {0};
    std::chrono::milliseconds approvedGrace {0}; // 0 to 600 s

    // Polling goes on a little past the expiry, so an approval given just before it is redeemed.
    qint64 pollUntilMs() const { return expiresAtMs + approvedGrace.count(); }
    bool isPollableAt(qint64 utcMs) const { return utcMs < pollUntilMs(); }
};

// The desktop's own App Check token, delivered with the approval.
struct DesktopLinkAttestation {
    QString appCheckToken;
    qint64 expiresAtMs = 0; // UTC

    bool operator==(const DesktopLinkAttestation &) const = default;
};

enum class DesktopLinkFailure {
    networkUnavailable, // the backend could not be reached or did not answer in time
    unavailable, // linking is not offered, or the backend does not permit it
    expired, // the code is no longer valid
    rateLimited, // the backend throttles this desktop
    failed, // anything else
};

QString nameOf(DesktopLinkFailure failure);

struct DesktopLinkPending {
    std::optional<std::chrono::milliseconds> retryAfter; // the backend's requested back-off

    bool operator==(const DesktopLinkPending &) const = default;
};

struct DesktopLinkApproved {
    QString token; // a backend custom token for the account; never logged
    std::optional<DesktopLinkAttestation> attestation;

    bool operator==(const DesktopLinkApproved &) const = default;
};

struct DesktopLinkRejected {
    DesktopLinkFailure failure = DesktopLinkFailure::failed;

    bool operator==(const DesktopLinkRejected &) const = default;
};

using DesktopLinkPollResult = std::variant<DesktopLinkPending, DesktopLinkApproved, DesktopLinkRejected>;

// A link that could not be started. Text form: "DesktopLinkException(<failure>)".
class DesktopLinkException : public std::runtime_error {
public:
    explicit DesktopLinkException(
        DesktopLinkFailure failure, std::optional<std::chrono::milliseconds> retryAfter = std::nullopt);
    DesktopLinkFailure failure() const { return m_failure; }
    const std::optional<std::chrono::milliseconds> &retryAfter() const { return m_retryAfter; }

private:
    DesktopLinkFailure m_failure;
    std::optional<std::chrono::milliseconds> m_retryAfter;
};

} // namespace quintrel
