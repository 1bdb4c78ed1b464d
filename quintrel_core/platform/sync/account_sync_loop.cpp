/*
 * Turns account changes into adopt or clear steps on the store's serial queue, and runs passes
 * through a scheduler that calls back into synchronize(). A pass reads the current account, adopts
 * it on that same queue, then awaits the store's pass step and hands a failure to
 * recordPassFailure(). Queued changes and suspended passes may resume after the loop is destroyed,
 * so they hold a weak reference to m_alive and test it before touching members.
 */
#include "quintrel_core/platform/sync/account_sync_loop.h"

#include "quintrel_core/platform/clock.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/sync/cloud_failure_classification.h"
#include "quintrel_core/platform/sync/sync_pass_scheduler.h"

namespace quintrel {

namespace {

bool accountSyncLoopAlive(const std::weak_ptr<bool> &alive)
{
    const auto flag = alive.lock();
    return flag && *flag;
}

} // namespace

AccountSyncLoop::AccountSyncLoop(Texts texts, Steps steps, CurrentUser currentUser, SerialQueue &queue,
    const Clock &clock, TimerService &timers)
    : m_texts(std::move(texts))
    , m_steps(std::move(steps))
    , m_currentUser(std::move(currentUser))
    , m_queue(queue)
    , m_clock(clock)
    , m_timers(timers)
{
}

// The flag falls first, so anything that runs while the subscription is cancelled or the scheduler
// disposed already sees a dead loop.
AccountSyncLoop::~AccountSyncLoop()
{
    *m_alive = false;
    m_userSubscription.cancel();
    if (m_scheduler)
        m_scheduler->dispose();
}

void AccountSyncLoop::start(const WatchUser &watch)
{
    m_userSubscription = watch([this](std::optional<QString> uid) { handleUserChanged(std::move(uid)); });
    scheduleSync();
}

SyncPassScheduler &AccountSyncLoop::scheduler()
{
    // Built on first use, so m_scheduler stays null until something is scheduled; code that must
    // not create it tests the pointer instead of calling this.
    if (!m_scheduler) {
        std::weak_ptr<bool> alive = m_alive;
        auto reportDrainFailure = [this, alive](std::exception_ptr error, const QString &stackTrace) {
            if (!accountSyncLoopAlive(alive))
                return;
            const Json fields {{"has_user", describeLocalSessionPresence([this] { return hasSession(); })}};
            SharedFuture<>::fromTask(recordCloudSyncFailure(error, stackTrace, fields, m_texts.drainFailed, m_texts.scope));
        };
        m_scheduler = std::make_unique<SyncPassScheduler>(
            m_texts.scope, [this] { return synchronize(); }, std::move(reportDrainFailure), nullptr, m_clock, m_timers);
    }
    return *m_scheduler;
}

void AccountSyncLoop::scheduleSync() { scheduler().schedule(); }

void AccountSyncLoop::scheduleOnResume() { scheduler().scheduleOnResume(); }

void AccountSyncLoop::handleUserChanged(std::optional<QString> uid)
{
    std::weak_ptr<bool> alive = m_alive;
    auto change = [this, alive, uid]() -> QCoro::Task<void> {
        if (!accountSyncLoopAlive(alive))
            co_return;
        try {
            if (uid)
                m_steps.adoptUser(*uid);
            else
                m_steps.clearUser();
        } catch (const std::exception &error) {
            AppLog::of(m_texts.scope).warning(m_texts.adoptFailed, {{"type", toStd(ErrorInfo::of(error).typeName)}});
        }
        // Reached after a caught adoption failure too, since the pass adopts the account again.
        // The backoff is reset before scheduling, so that earlier failures don't hold back this
        // account's pass.
        if (uid) {
            scheduler().resetBackoff();
            scheduleSync();
        }
    };
    m_queue.run(std::move(change));
}

QCoro::Task<void> AccountSyncLoop::synchronize()
{
    std::weak_ptr<bool> alive = m_alive;
    if (m_steps.beforePass)
        m_steps.beforePass();
    const std::optional<QString> session = m_currentUser();
    if (!session) {
        AppLog::of(m_texts.scope).event(m_texts.skippedLevel, QStringLiteral("Sync skipped: no authenticated user."));
        co_return;
    }
    const QString uid = *session;
    // A count and not a flag, because synchronize() is public and passes can overlap: with two
    // running, the first to end leaves 1 and isPassRunning() stays true. A call without a session
    // returns before this.
    ++m_runningPasses;
    m_lastPassStartMonotonicMs = m_clock.monotonicMs();
    std::exception_ptr failure;
    try {
        auto adopting = [this, alive, uid]() -> QCoro::Task<void> {
            if (accountSyncLoopAlive(alive))
                m_steps.adoptUser(uid);
            co_return;
        };
        auto adopted = m_queue.run(std::move(adopting));
        co_await adopted;
        if (!accountSyncLoopAlive(alive))
            co_return;
        auto passing = m_steps.pass(uid);
        co_await passing;
    } catch (...) {
        // Kept for later because C++ forbids co_await inside a handler, and recording the failure
        // has to be awaited.
        failure = std::current_exception();
    }
    if (!accountSyncLoopAlive(alive))
        co_return;
    if (failure) {
        auto recording = recordPassFailure(failure, uid);
        co_await recording;
    }
    if (accountSyncLoopAlive(alive))
        --m_runningPasses;
}

QCoro::Task<void> AccountSyncLoop::recordPassFailure(std::exception_ptr error, QString uid)
{
    // synchronize() can be called directly before anything was scheduled, and then there is no
    // scheduler to tell.
    if (m_scheduler)
        m_scheduler->noteFailure(error);
    const bool userChanged = cloudUserChanged(uid, m_currentUser);
    Json fields {{"retry_pending", m_steps.editsPending()}, {"user_changed", userChanged},
        {"has_user", describeLocalSessionPresence([this] { return hasSession(); })}};
    if (m_steps.extraFailureFields)
        fields.update(m_steps.extraFailureFields());
    auto recording = recordCloudSyncFailure(error, QString(), fields, m_texts.passFailed, m_texts.scope, userChanged);
    co_await recording;
}

} // namespace quintrel
