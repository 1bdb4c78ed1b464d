#pragma once

// Keeps the screen awake while at least one holder needs it. Holders are compared by
// address; holding twice counts once. Failures of the back end are logged as warnings
// and never reach the holder. One instance for the whole program, owned by start-up.

#include <QCoro/QCoroTask>

#include <QtCore/QString>

#include <functional>
#include <memory>
#include <set>

namespace quintrel {

// The platform wake lock; enable and disable throw on failure.
class ScreenWakeLockBackend {
public:
    virtual ~ScreenWakeLockBackend() = default;
    virtual QCoro::Task<> enable() = 0;
    virtual QCoro::Task<> disable() = 0;
};

// Where nothing answers for the screen saver: nothing to switch.
class NoopScreenWakeLockBackend final : public ScreenWakeLockBackend {
public:
    QCoro::Task<> enable() override { co_return; }
    QCoro::Task<> disable() override { co_return; }
};

enum class WakeLockLogLevel { Info, Warning };

class ScreenWakeLock {
public:
    // log receives the lines for the "screen_wake_lock" scope.
    using Log = std::function<void(WakeLockLogLevel, const QString &message)>;

    explicit ScreenWakeLock(std::unique_ptr<ScreenWakeLockBackend> backend, Log log = {});
    ~ScreenWakeLock();

    QCoro::Task<> hold(const void *holder);
    QCoro::Task<> release(const void *holder);

    bool isHeld(const void *holder) const { return m_holders.contains(holder); }
    int holderCountForTesting() const { return static_cast<int>(m_holders.size()); }

private:
    void log(WakeLockLogLevel level, const QString &message) const;

    std::unique_ptr<ScreenWakeLockBackend> m_backend;
    Log m_log;
    std::set<const void *> m_holders;
};

} // namespace quintrel
