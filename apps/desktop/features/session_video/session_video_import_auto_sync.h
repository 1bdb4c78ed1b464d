#pragma once

// What the session video page sees of the queue that lines freshly imported footage up while
// nobody has its session open: whether it waits or runs for the session, and a way to make it
// give way to a choice made on the page. The media import feature implements it.

#include "quintrel_core/platform/subscription.h"

#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

class SessionVideoImportAutoSync {
public:
    virtual ~SessionVideoImportAutoSync() = default;

    // While the session waits for its automatic sync or its sync runs: the newest sync queued for
    // it. Each import of the session queues a new one, which a choice on the page has not stopped.
    virtual std::optional<quint64> activeSyncFor(const QString &sessionId) const = 0;
    // A choice on the session's page: the sync waiting or running for it applies nothing.
    virtual void supersede(const QString &sessionId) = 0;
    [[nodiscard]] virtual Subscription watchChanges(std::function<void()> onChange) = 0;
};

} // namespace quintrel
