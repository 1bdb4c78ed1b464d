#pragma once

// Every native file panel (open files, choose a folder, choose a save destination) runs
// through one guard, so a hang watchdog can be added in one place later:
//
//   auto pick = [this] { return m_dialogs.chooseFolder(); };
//   std::optional<QString> folder = co_await openNativeFilePanel<std::optional<QString>>(pick);
//
// On this platform run() only awaits the action; the probes are recorded for the
// watchdog and not consulted.

#include <QCoro/QCoroTask>

#include <QtCore/QHash>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

class NativeFilePanelHangGuard {
public:
    struct Probes {
        std::function<bool()> hostTracksHangs;
        std::function<std::optional<qint64>()> residentMemoryBytes;
        std::function<QHash<QString, int>()> livePlayersByRole;
        std::function<QHash<QString, qint64>()> hostMemoryFigures;
    };

    // The one guard of the process, created on first use.
    static NativeFilePanelHangGuard &instance();

    void setProbes(Probes probes) { m_probes = std::move(probes); }
    const Probes &probes() const { return m_probes; }

    // The action's result or failure, unchanged.
    template <typename T>
    QCoro::Task<T> run(std::function<QCoro::Task<T>()> action)
    {
        auto panel = action();
        co_return co_await panel;
    }

private:
    NativeFilePanelHangGuard() = default;
    Probes m_probes;
};

template <typename T>
QCoro::Task<T> openNativeFilePanel(std::function<QCoro::Task<T>()> action)
{
    return NativeFilePanelHangGuard::instance().run<T>(std::move(action));
}

} // namespace quintrel
