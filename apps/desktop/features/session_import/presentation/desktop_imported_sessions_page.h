#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/video_playback/domain/session_video_timeline_entry.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QListWidget;

namespace quintrel {

class AppLocalizations;
class LocalizationService;

// The sessions destination's least form: the import button and the library's sessions
// (date, venue, layout, laps, best lap), newest first, until the library screens replace it;
// a session with linked footage opens its video page in place.
class DesktopImportedSessionsPage final : public QWidget {
    Q_OBJECT
public:
    struct Services {
        LocalizationService *localization = nullptr;
        std::function<QCoro::Task<QList<SessionRecordingSummary>>()> loadSessions;
        // Shows the import dialog; true when something was written.
        std::function<bool(QWidget *)> runImport;
        // Optional: opens a lap of a session for analysis; without it the rows offer none.
        std::function<void(const SessionRecordingSummary &, const SessionLapSummary &)> analyseLaps;
        // Optional: a session's playable clips; a session with any gets a "Watch video" entry.
        std::function<QCoro::Task<QList<SessionVideoClip>>(SessionRecordingSummary)> loadVideoClips;
        // Builds the session's video page, shown in place of the list; it calls leave when the
        // user goes back, and the list returns.
        std::function<QWidget *(SessionRecordingSummary, QList<SessionVideoClip>, std::function<void()> leave)>
            openVideo;
        // Optional: picks video files for the session (panel title, filter label) and queues them.
        std::function<void(QWidget *, QString, QString, SessionRecordingSummary)> addVideoFiles;
        // Optional: imports camera footage into every session of a day (the sessions, earliest first).
        std::function<void(QWidget *, QList<SessionRecordingSummary>)> importDayFootage;
    };

    explicit DesktopImportedSessionsPage(Services services, QWidget *parent = nullptr);

    static QString sessionLine(const SessionRecordingSummary &session, const AppLocalizations &l10n);
    QCoro::Task<> reload();
    // The selected row's session, none without a selection.
    std::optional<SessionRecordingSummary> selectedSession() const;

Q_SIGNALS:
    // The list shows the library's sessions (after every reload).
    void sessionsShown();

private:
    void showRowMenu(const QPoint &at);
    void addSession(const SessionRecordingSummary &session, const QList<SessionVideoClip> &clips);
    void showVideo(const SessionRecordingSummary &session, const QList<SessionVideoClip> &clips);

    Services m_services;
    QWidget *m_listPage = nullptr;
    QListWidget *m_list = nullptr;
    QList<SessionRecordingSummary> m_shown; // in row order
    QWidget *m_video = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
