#pragma once

// "desktop-session-review-inspector": the open session's figures, notes, selected lap,
// footage and recording devices, read from its review model (and its video view model when
// one is open). Its only actions are the callbacks it is given: without them it is read-only.

#include "apps/desktop/features/sessions/session_review_model.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>

class QVBoxLayout;

namespace quintrel {

class DesktopKeptParts;
class DesktopSessionVideoSectionController;
class DesktopSessionVideoViewModel;
class LocalizationService;
class RuntimeTrackCatalog;

class SessionReviewInspector final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        std::shared_ptr<SessionReviewModel> review; // required
        LocalizationService *localization = nullptr; // required
        const RuntimeTrackCatalog *catalog = nullptr; // layout names; none leaves them out
        bool possibleDuplicateImport = false;
        // The session's open video, when there is one: its segments, unsaved offset and sync status.
        DesktopSessionVideoViewModel *videoViewModel = nullptr;
        DesktopSessionVideoSectionController *sectionController = nullptr;
        // The session's footage on this computer without an open video; none while unknown.
        std::optional<QList<SessionVideoSegment>> footage;
        std::function<void(const SessionLapSummary &)> onOpenLap;
        std::function<void()> onManageFootage;
        std::function<void()> onAlignFootage;
        std::function<QCoro::Task<>(QString notes)> onSaveNotes;
        std::function<void(const QString &text)> showMessage;
    };

    explicit SessionReviewInspector(Inputs inputs, QWidget *parent = nullptr);
    ~SessionReviewInspector() override;

    // The notes dialog's flow: asks, saves, and says so when the save fails.
    QCoro::Task<> editNotes();

private:
    // Shows the review's state on the parts kept from the last time.
    void rebuild();
    void showSessionBlock(DesktopKeptParts &parts);
    void showLapBlock(DesktopKeptParts &parts, const SessionReviewLapRow &row);
    void showVideoBlock(DesktopKeptParts &parts, const SessionReviewLapRow *row);
    void showDevicesBlock(DesktopKeptParts &parts);
    QStringList cameraNames() const;
    bool hasDevices() const;

    Inputs m_inputs;
    QVBoxLayout *m_column = nullptr;
    std::unique_ptr<DesktopKeptParts> m_parts;
    std::optional<SessionLapSummary> m_analysedLap;
    Subscription m_reviewChanges;
    Subscription m_videoChanges;
    Subscription m_sectionChanges;
    bool m_rebuildPosted = false;
    std::optional<std::pair<int, qint64>> m_shownLap; // number and start of the lap last shown
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// "All-time best" when zero, else the signed seconds; none without a known difference.
std::optional<qint64> sessionReviewVersusAllTimeMs(const SessionReviewModel &review);
// Sector time as the inspector shows it: whole milliseconds, then two decimals in the language's
// form; "—" below 1 µs.
QString sessionReviewSectorText(std::optional<qint64> micros);
// Distinct recordings among the segments (chapters of one recording share a group).
int sessionReviewRecordingCount(const QList<SessionVideoSegment> &segments);

} // namespace quintrel
