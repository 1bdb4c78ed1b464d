#pragma once

#include "quintrel_core/features/updater/domain/update_framework_backend.h"
#include "quintrel_core/platform/net/bounded_http_get.h"
#include "quintrel_core/platform/timer_service.h"

#include <QtCore/QString>

#include <memory>
#include <optional>
#include <stdexcept>

namespace quintrel {

class AppcastFeedConfigError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The feed checker of this build: fetches the track's appcast with hard limits, parses it
// on a worker and compares its versions with the running one. An update is only
// announced; nothing is downloaded, let alone run.
class AppcastFeedBackend final : public UpdateFrameworkBackend {
public:
    static constexpr qint64 kMaxFeedBytes = 1'048'576;

    // runningVersion: the compiled version unless given.
    explicit AppcastFeedBackend(TimerService &timers, QString runningVersion = {},
        BoundedHttpGetLimits limits = {20'000, 20'000, kMaxFeedBytes});
    ~AppcastFeedBackend() override;

    void addListener(UpdateFrameworkListener *listener) override;
    // Arms (or re-arms) the periodic check on the timers.
    QCoro::Task<> setScheduledCheckInterval(qint64 seconds) override;
    // https, or http on the loopback interface; throws AppcastFeedConfigError otherwise.
    QCoro::Task<> setFeedUrl(QString url) override;
    // Starts a check unless one runs; the outcome reaches the listeners.
    QCoro::Task<> checkForUpdates(bool inBackground) override;

    // An installer of the program is about to replace its files: the listeners hear that the
    // program quits for the update, with the update last announced (an empty item without one).
    void reportInstallerDue();

    // One whole check, awaited; reports like a started one. Never fails.
    QCoro::Task<> runCheckForTesting();
    bool isChecking() const;

private:
    struct State;
    void startCheck();
    static QCoro::Task<> checkOnce(std::shared_ptr<State> state);

    std::shared_ptr<State> m_state;
    TimerHandle m_schedule;
    std::optional<QCoro::Task<>> m_backgroundCheck;
};

} // namespace quintrel
