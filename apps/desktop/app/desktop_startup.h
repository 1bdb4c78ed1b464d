#pragma once

#include "apps/desktop/platform/desktop_host.h"

#include <QCoro/QCoroTask>

#include <memory>

class QWidget;

namespace quintrel {

struct DesktopStartupServices;

// The start-up procedure: builds every service of the run in its fixed order on the UI loop
// and shows the main window with them. Ready mode when the cloud backend starts, local mode
// when it does not. Owns what it built for the rest of the process.
class DesktopStartup {
public:
    explicit DesktopStartup(DesktopHost &host);
    ~DesktopStartup();
    DesktopStartup(const DesktopStartup &) = delete;
    DesktopStartup &operator=(const DesktopStartup &) = delete;

    // Completes once the main window is shown and the post-window work is started, or once
    // a start-up failure or the already-running screen is shown.
    QCoro::Task<> run();
    // A quit came before run() completed: it completes at its next step, without the window.
    void abandon() { m_abandoned = true; }
    // Deletes the window's content and runs the event loop until what it left closing has
    // ended and the exports have stopped as a quit stops them (the saved queue kept). Main
    // thread, once the event loop has returned.
    void endContent();

    // Which of the pieces that read sessions through the library's playback source this run built.
    struct PlaybackPiecesForTesting {
        bool sectorHistory = false;
        bool videoExport = false;
        bool dayTrackOutlines = false;
        bool sessionDataExport = false;
        bool agentAccess = false;
    };
    PlaybackPiecesForTesting playbackPiecesForTesting() const;

private:
    QCoro::Task<> runSteps();
    void stopVideoExportForQuit();
    void finishStoresClosingForQuit();
    void stopChildProgramsForQuit();
    void showMessagePage(QWidget *page);
    void showStartupFailure(const QString &body);
    void applyThemeOnce();

    DesktopHost &m_host;
    std::unique_ptr<DesktopStartupServices> m_services;
    bool m_abandoned = false;
    bool m_themed = false;
};

} // namespace quintrel
