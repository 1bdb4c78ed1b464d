#pragma once

#include "quintrel_core/platform/screen_wake_lock.h"

#include <QtCore/QString>

#include <memory>
#include <optional>

namespace quintrel {

// Keeps the desktop's screen saver from blanking the screen through the session bus's
// org.freedesktop.ScreenSaver service: Inhibit on enable, UnInhibit with its cookie on disable.
class ScreenSaverWakeLockBackend final : public ScreenWakeLockBackend {
public:
    QCoro::Task<> enable() override;
    QCoro::Task<> disable() override;

private:
    std::optional<uint> m_cookie;
};

// The screen saver service's back end where one answers on the session bus; else one that
// switches nothing, after saying so through log.
std::unique_ptr<ScreenWakeLockBackend> desktopScreenWakeLockBackend(const ScreenWakeLock::Log &log);

} // namespace quintrel
