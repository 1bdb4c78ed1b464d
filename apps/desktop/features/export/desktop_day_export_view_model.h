#pragma once

#include "apps/desktop/features/export/desktop_session_export_view_model.h"
#include "quintrel_core/features/laps/domain/day_optimal_lap_analysis.h"

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QSet>
#include <QtCore/QString>

#include <functional>
#include <memory>
#include <optional>

namespace quintrel {

enum class DesktopDayExportScope { dayOptimal, videoOptimal, allSessions };

struct DesktopDayOptimalGroup {
    QString label;
    SessionRecordingSummary session; // the group's fastest session
};

struct DayVideoExportProgress {
    int index = 0;
    int total = 0;
    bool operator==(const DayVideoExportProgress &) const = default;
};

struct DayVideoExportFailure {
    QString sessionId;
    std::optional<QString> reason; // the error's type name; none when refused without an error
    bool operator==(const DayVideoExportFailure &) const = default;
};

struct DayVideoExportOutcome {
    int queued = 0;
    int skipped = 0;
    QList<DayVideoExportFailure> failures;
    bool operator==(const DayVideoExportOutcome &) const = default;
};

struct DesktopDaySessionCheck {
    std::optional<DesktopExportCheckBlocker> blocker;
    SessionRecordingSummary session;
};

using DesktopExportLayoutPtr = std::shared_ptr<const SessionVideoLayoutDocument>;

// The export root's calls a day export makes.
struct DesktopDayExportServices {
    std::function<QCoro::Task<DesktopExportFootageCheck>(SessionRecordingSummary, SessionVideoExportTarget)> check;
    // A session's day among the day's sessions: those of its track layout, car and local day, as
    // every screen that offers a day's optimal lap reads it (`dayOptimalLapDayOf`).
    std::function<DayOptimalLapDay(const SessionRecordingSummary &, const QList<SessionRecordingSummary> &)> dayOf;
    // The session's layout as the track catalogue names it; none leaves the track's name.
    std::function<std::optional<QString>(const SessionRecordingSummary &)> layoutDisplayName;
    // A car name as the reader sees it (`sessionCarDisplayName`); none leaves it as stored.
    std::function<QString(const QString &)> carDisplayName;
    std::function<QCoro::Task<QList<DesktopExportLayoutPtr>>()> layoutChoices;
    std::function<QCoro::Task<DesktopExportLayoutPtr>(SessionRecordingSummary)> layoutSnapshotFor;
    // The layout used when a session's own snapshot cannot be read.
    std::function<DesktopExportLayoutPtr()> defaultLandscapeLayout;
    std::function<std::shared_ptr<DesktopSessionExportViewModel>(SessionRecordingSummary, DesktopExportLayoutSnapshot,
                                                                 DesktopSessionExportOptions)>
        createSessionModel;
    // Claims a numbered free name in the folder with an empty placeholder; none when none is free.
    std::function<QCoro::Task<std::optional<QString>>(QString folder, QString fileName)> claimIn;
};

using DesktopExportFolderChooser = std::function<QCoro::Task<std::optional<QString>>()>;

// A day of sessions: the day-optimal or video-optimal lap of one group (one car, one layout,
// one day), or every session's whole video into one folder. Create with std::make_shared.
class DesktopDayExportViewModel final : public ChangeNotifier,
                                        public std::enable_shared_from_this<DesktopDayExportViewModel> {
public:
    DesktopDayExportViewModel(DesktopDayExportServices services, QList<SessionRecordingSummary> sessions);
    ~DesktopDayExportViewModel() override;

    const QList<SessionRecordingSummary> &sessions() const { return m_sessions; }
    const QList<DesktopDayOptimalGroup> &groups() const { return m_groups; }
    DesktopDayExportScope scope() const { return m_scope; }
    int groupIndex() const { return m_groupIndex; }
    const QList<DesktopExportLayoutPtr> &layouts() const { return m_layouts; }
    const std::optional<QList<DesktopDaySessionCheck>> &checks() const { return m_checks; }
    bool enqueuingAll() const { return m_enqueuingAll; }
    bool includeInAndOutLaps() const { return m_includeInAndOutLaps; }
    int checkGeneration() const { return m_checkGeneration; }
    int timedLapsUnfilmedCount() const { return m_timedLapsUnfilmedCount; }
    const std::optional<DayVideoExportProgress> &progress() const { return m_progress; }
    const std::optional<DayVideoExportOutcome> &outcome() const { return m_outcome; }

    std::optional<DesktopDayOptimalGroup> selectedGroup() const;
    std::shared_ptr<DesktopSessionExportViewModel> optimalModel() const;
    std::optional<DesktopDayOptimalExportSummary> preparation() const;
    int exportableSessionCount() const;
    bool isChecking() const;
    std::optional<DesktopExportCheckBlocker> blocker() const;
    std::optional<DesktopExportFootageUnavailability> missingSource() const;
    bool isDayOptimalUnfilmed() const;
    bool isEnqueuing() const;
    bool enqueueFailed() const;
    // The optimal lap's export found the same video already on its way to this file.
    std::optional<QString> alreadyExportingTo() const;
    bool canExport() const;
    DesktopExportLayoutPtr selectedLayout() const;
    QList<DesktopExportLayoutPtr> layoutChoices() const;
    std::optional<bool> startWithIntroTitle() const;
    std::optional<int> layoutIntroSeconds() const;
    bool introTitleFollowsEachSessionLayout() const { return m_scope == DesktopDayExportScope::allSessions; }

    QCoro::Task<> load();
    void selectScope(DesktopDayExportScope scope);
    void selectGroup(int index);
    void selectLayout(DesktopExportLayoutPtr layout);
    void setStartWithIntroTitle(std::optional<bool> value);
    void setIncludeInAndOutLaps(bool value);
    QCoro::Task<std::optional<QString>> enqueue(DesktopExportFileChooser chooseFile, DesktopExportFolderChooser chooseFolder,
                                                SessionVideoOverlayLabels labels, SessionVideoExportJobText texts);

    void dispose() override;

private:
    struct OpenedGroup {
        std::shared_ptr<DesktopSessionExportViewModel> model;
        DesktopExportLayoutPtr snapshot;
        Subscription relay;
    };

    bool isOptimalScope() const { return m_scope != DesktopDayExportScope::allSessions; }
    void relay();
    void startTask(QCoro::Task<> task);
    QCoro::Task<> checkSessions();
    QCoro::Task<> loadLayouts();
    QCoro::Task<> openSelectedGroup();
    QCoro::Task<> enqueueAllSessions(DesktopExportFolderChooser chooseFolder, SessionVideoOverlayLabels labels,
                                     SessionVideoExportJobText texts);

    DesktopDayExportServices m_services;
    QList<SessionRecordingSummary> m_sessions;
    QList<DesktopDayOptimalGroup> m_groups;
    DesktopDayExportScope m_scope = DesktopDayExportScope::allSessions;
    int m_groupIndex = 0;
    bool m_disposed = false;
    QList<DesktopExportLayoutPtr> m_layouts;
    DesktopExportLayoutPtr m_chosenLayout;
    QHash<int, std::shared_ptr<OpenedGroup>> m_openedGroups;
    QSet<int> m_openingGroups;
    std::optional<QList<DesktopDaySessionCheck>> m_checks;
    bool m_enqueuingAll = false;
    bool m_includeInAndOutLaps = false;
    std::optional<bool> m_introTitle;
    int m_checkGeneration = 0;
    int m_timedLapsUnfilmedCount = 0;
    std::optional<DayVideoExportProgress> m_progress;
    std::optional<DayVideoExportOutcome> m_outcome;
};

} // namespace quintrel
