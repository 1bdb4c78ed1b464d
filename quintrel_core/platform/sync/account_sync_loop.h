#pragma once

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/serial_queue.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

class Clock;
class SyncPassScheduler;
class TimerService;

// The account-following pass loop of a store kept in step with one cloud document of the
// signed-in account. It adopts or clears the local owner on the store's queue when the
// account changes and then asks for a pass; runs passes through a SyncPassScheduler; makes
// each pass adopt its account first; and records a failed pass with the account context.
// The store supplies its own steps. UI loop only; the queue must outlive the loop.
class AccountSyncLoop {
public:
    using CurrentUser = std::function<std::optional<QString>()>;
    using UserListener = std::function<void(std::optional<QString>)>;
    using WatchUser = std::function<Subscription(UserListener)>;

    struct Texts {
        QString scope;
        QString adoptFailed;  // warning when adopting or clearing the account throws
        QString passFailed;   // event of a failed pass
        QString drainFailed;  // event of a failure that escaped a pass
        RecordLevel skippedLevel = RecordLevel::debug(); // of "Sync skipped: no authenticated user."
    };
    struct Steps {
        std::function<void(const QString &uid)> adoptUser;
        std::function<void()> clearUser;
        std::function<void()> beforePass;                     // may be empty
        std::function<QCoro::Task<void>(QString uid)> pass;   // runs after the account is adopted
        std::function<bool()> editsPending;
        std::function<Json()> extraFailureFields;             // may be empty
    };

    AccountSyncLoop(Texts texts, Steps steps, CurrentUser currentUser, SerialQueue &queue, const Clock &clock,
        TimerService &timers);
    ~AccountSyncLoop();
    AccountSyncLoop(const AccountSyncLoop &) = delete;
    AccountSyncLoop &operator=(const AccountSyncLoop &) = delete;

    // Follows the account from now on and asks for the first pass.
    void start(const WatchUser &watch);
    void scheduleSync();
    void scheduleOnResume();
    // One pass; never fails for cloud failures (they are recorded and retried).
    QCoro::Task<void> synchronize();

    bool isPassRunning() const { return m_runningPasses > 0; }
    std::optional<qint64> lastPassStartMonotonicMs() const { return m_lastPassStartMonotonicMs; }
    bool hasSession() const { return m_currentUser().has_value(); }

private:
    SyncPassScheduler &scheduler();
    void handleUserChanged(std::optional<QString> uid);
    QCoro::Task<void> recordPassFailure(std::exception_ptr error, QString uid);

    Texts m_texts;
    Steps m_steps;
    CurrentUser m_currentUser;
    SerialQueue &m_queue;
    const Clock &m_clock;
    TimerService &m_timers;
    std::unique_ptr<SyncPassScheduler> m_scheduler;
    std::optional<qint64> m_lastPassStartMonotonicMs;
    int m_runningPasses = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    Subscription m_userSubscription;
};

} // namespace quintrel
