#pragma once

#include "quintrel_core/features/account/domain/desktop_link.h"
#include "quintrel_core/platform/json.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <chrono>
#include <functional>
#include <optional>

namespace quintrel {

class Clock;
class HttpsCallableFunctions;

// The desktop side of linking to the phone application, over the callables
// "startDesktopLink" and "redeemDesktopLink". The callable client sends no tokens: the
// desktop has no account yet. Link codes and secrets are never logged.
class DesktopLinkClient {
public:
    // The proof that this program runs the embedded backend it links to, or none (another
    // install, a hosted backend, or the owner signed out on purpose): with it the start is
    // approved at once, without it the code waits for the owner's approval.
    using OwnerProof = std::function<std::optional<QString>()>;

    DesktopLinkClient(HttpsCallableFunctions &callables, QString appId, bool needsSdkAppCheck, const Clock &clock,
                      OwnerProof ownerProof = {});

    // A new code to show. Throws DesktopLinkException; other errors pass through.
    QCoro::Task<DesktopLinkRequest> start();
    // One poll. Callable failures become results (transient ones "pending"); other errors pass
    // through.
    QCoro::Task<DesktopLinkPollResult> poll(DesktopLinkRequest request);

    // The failure that a callable status name stands for.
    static DesktopLinkFailure failureForCallableCode(const QString &code);
    // The back-off in a failure's details ({"retryAfterMs": n}), at most 3600 s.
    static std::optional<std::chrono::milliseconds> retryAfterFromDetails(const std::optional<Json> &details);

private:
    std::optional<DesktopLinkAttestation> attestationOf(const Json &answer) const;

    HttpsCallableFunctions &m_callables;
    QString m_appId;
    bool m_needsSdkAppCheck;
    const Clock &m_clock;
    OwnerProof m_ownerProof;
};

} // namespace quintrel
