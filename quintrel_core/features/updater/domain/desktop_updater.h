#pragma once

#include "quintrel_core/features/updater/domain/desktop_update_offer.h"
#include "quintrel_core/features/updater/domain/desktop_update_track.h"
#include "quintrel_core/features/updater/domain/update_framework_backend.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/process_termination.h"
#include "quintrel_core/platform/shared_future.h"
#include "quintrel_core/platform/single_flight.h"

#include <QtCore/QString>

#include <QCoro/QCoroTask>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quintrel {

// How a check the user asked for ended.
enum class DesktopUpdateCheckOutcome { updateAvailable, upToDate, failed };

// Points the feed checker at the feed of the user's release track, arms its scheduled
// checks, checks at launch and on request, and announces an available update through
// offer() (listeners hear of every change). All on the UI loop.
class DesktopUpdater final : public ChangeNotifier, private UpdateFrameworkListener {
public:
    using QuitForInstaller = std::function<QCoro::Task<>()>;

    static constexpr qint64 kCheckIntervalSeconds = 21'600;

    // None when self-update is off for this build (no feed base configured).
    static std::unique_ptr<DesktopUpdater> forHost(UpdateFrameworkBackend &backend, QuitForInstaller quitForInstaller,
        DesktopUpdateTrack track, const QString &feedBase);
    ~DesktopUpdater() override;

    QCoro::Task<> startAndCheckForUpdates();
    // True once armed; one arming runs at a time.
    QCoro::Task<bool> start();
    // True when the checker accepted the check.
    QCoro::Task<bool> checkNow(bool inBackground = false);
    // A check the user asked for, awaited to its end: none when the checker did not take it,
    // else whether it found an update, found none or failed. Background checks stay silent.
    QCoro::Task<std::optional<DesktopUpdateCheckOutcome>> checkInForeground();
    QCoro::Task<UpdateTrackChange> setTrack(DesktopUpdateTrack track);

    const std::optional<DesktopUpdateOffer> &offer() const { return m_offer; }
    const QString &feedUrl() const { return m_feedUrl; }
    DesktopUpdateTrack track() const { return m_track; }
    bool isArmed() const { return m_armed; }

private:
    DesktopUpdater(UpdateFrameworkBackend &backend, QuitForInstaller quitForInstaller, DesktopUpdateTrack track,
        QString feedBase, QString feedUrl);
    QCoro::Task<bool> runStart();
    void setOffer(std::optional<DesktopUpdateOffer> offer);
    void settleForeground(DesktopUpdateCheckOutcome outcome);

    void onCheckingForUpdate(std::optional<int> itemCount) override;
    void onUpdateAvailable(const AppcastItem &item) override;
    void onUpdateNotAvailable(const QString &message) override;
    void onUpdateDownloaded(const AppcastItem &item) override;
    void onUpdaterError(const std::optional<QString> &message) override;
    void onBeforeQuitForUpdate(const AppcastItem &item) override;

    UpdateFrameworkBackend &m_backend;
    QuitForInstaller m_quitForInstaller;
    DesktopUpdateTrack m_track;
    QString m_feedBase;
    QString m_feedUrl;
    QString m_armedFeedUrl;
    bool m_armed = false;
    bool m_listening = false;
    SingleFlight<bool> m_startFlight;
    std::optional<QString> m_lastNoUpdateDetail;
    std::optional<DesktopUpdateOffer> m_offer;
    std::optional<QCoro::Task<>> m_quitTask;
    // The user's checks still waiting for the checker's report.
    std::vector<std::shared_ptr<SharedPromise<DesktopUpdateCheckOutcome>>> m_foreground;
};

// Ends the process for the update installer with code 0: at once through the system's
// termination, else (refused or unavailable, with a warning) by a normal exit. Does not return.
[[noreturn]] void endProcessForInstaller();
// The same over the given system calls; returns only when a test's normal exit does.
void endProcessForInstaller(
    const std::function<std::unique_ptr<ProcessTermination>()> &bind, const std::function<void(int)> &exitNormally);

} // namespace quintrel
