#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>

namespace quintrel {

class HttpsCallableFunctions;

enum class DesktopLinkApproval { approved, notWaiting, rateLimited, failed };

// The owner of an embedded backend approves another install's link by typing the code that
// install shows ("approveDesktopLink", called with the owner's own token). The backend never
// lists waiting codes, so nothing is approved by mistake. Codes are never logged.
class DesktopLinkApprover {
public:
    explicit DesktopLinkApprover(HttpsCallableFunctions &callables);

    // A code that is not of the link alphabet is refused without asking the backend.
    QCoro::Task<DesktopLinkApproval> approve(QString typedCode);

private:
    HttpsCallableFunctions &m_callables;
};

} // namespace quintrel
