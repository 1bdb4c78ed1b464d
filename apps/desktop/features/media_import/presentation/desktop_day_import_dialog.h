#pragma once

// The track-day import screen: the scan's progress, then every session of the day with the
// recordings the plan chose for it, ticks to include or leave out sessions, a way to change a
// session's recordings, where folder footage is used from, the run followed session by
// session, and a way to send it to the background.

#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/presentation/desktop_match_picker_dialog.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/features/session_video/domain/session_video_batch_state.h"
#include "quintrel_core/platform/subscription.h"

#include <functional>
#include <optional>

#include <QCoro/QCoroTask>

#include <QtWidgets/QDialog>

class QDialogButtonBox;
class QKeyEvent;
class QLabel;
class QVBoxLayout;

namespace quintrel {

class DesktopDayImport;
class DesktopSessionFootageImport;
class TimerService;
class DesktopImportProgress;
class DesktopImportedVideoAutoSync;
class LocalizationService;

// What the day import asks of the screens around it; each has a plain default.
struct DesktopDayImportPrompts {
    // Which source the day reads; none when the question is dismissed. Without it the add-media
    // dialog asks, without picked files, watching for the camera through sources every few
    // seconds of timers (once without timers; no camera option without sources).
    std::function<QCoro::Task<std::optional<DesktopImportSource>>(QWidget *parent)> chooseSource;
    DesktopSessionFootageImport *sources = nullptr;
    TimerService *timers = nullptr;
    // Whether found footage replaces unavailable saved footage; none when dismissed.
    std::function<QCoro::Task<std::optional<bool>>(QWidget *parent)> confirmReplaceMissingFootage;
    // A short notice at the bottom of the window; silent without it.
    std::function<void(const QString &)> showNotice;
    // Still images of candidates in the match picker; placeholders without it.
    DesktopPosterFrameLoader posterFrames;
};

// The plain defaults: the add-media dialog titled for the day, and a question of replacing or
// keeping both.
QCoro::Task<std::optional<DesktopImportSource>> askDesktopDaySource(
    QWidget *parent, DesktopSessionFootageImport *sources, LocalizationService &localization, TimerService *timers);
QCoro::Task<std::optional<bool>> askDesktopReplaceMissingFootage(QWidget *parent, LocalizationService &localization);

// Keep folder footage where it lies, or copy it into managed storage: two tiles, one selected.
class DesktopVideoLocationChoice final : public QWidget {
public:
    DesktopVideoLocationChoice(DesktopVideoImportMode value, LocalizationService &localization,
        std::function<void(DesktopVideoImportMode)> onChanged, QWidget *parent = nullptr);
};

class DesktopDayImportDialog final : public QDialog {
public:
    DesktopDayImportDialog(DesktopDayImport &day, LocalizationService &localization, DesktopImportedVideoAutoSync *autoSync,
        QWidget *parent = nullptr, DesktopDayImportPrompts prompts = {});
    ~DesktopDayImportDialog() override;

    // Draws the dialog again from the day state.
    void redraw();
    DesktopVideoImportMode locationMode() const { return m_mode; }

protected:
    // Only the dialog's buttons close it: Escape would leave a scan or a run without its screen.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void drawStatus();
    void drawLocation();
    void drawRows();
    void drawButtons();
    // Progress reports leave the plan as it was: they move only the progress bars.
    void dayChanged();
    void followProgress();
    QCoro::Task<> startDay();
    QCoro::Task<> pick(QString sessionId);

    DesktopDayImport &m_day;
    LocalizationService &m_localization;
    DesktopImportedVideoAutoSync *m_autoSync;
    DesktopDayImportPrompts m_prompts;
    DesktopVideoImportMode m_mode = DesktopVideoImportMode::useInPlace;
    QLabel *m_status = nullptr;
    QLabel *m_error = nullptr; // under the status of a failed day
    QLabel *m_unreadable = nullptr;
    DesktopImportProgress *m_progress = nullptr;
    QWidget *m_stopping = nullptr;
    QWidget *m_location = nullptr;
    QVBoxLayout *m_locationLayout = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QWidget *m_buttons = nullptr;
    // What the dialog was last drawn from; a change of any of these draws it whole again.
    struct Drawn {
        std::optional<SessionVideoBatchState> batch;
        bool cancelRequested = false;
        bool idle = true;
        std::optional<int> queuePosition;
    };
    bool drawnFromNow() const;
    Drawn m_drawn;
    Subscription m_dayChanges;
    Subscription m_syncChanges;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Opens the day import for these sessions: asks for the source (and for a folder, the folder),
// scans while the dialog shows its progress, and clears the day when the dialog closes.
// Completes at once when nothing starts.
QCoro::Task<> importDesktopDayVideos(DesktopImportedVideoAutoSync *autoSync, QWidget *parent, DesktopDayImport &day,
    LocalizationService &localization, QList<SessionRecordingSummary> sessions, DesktopDayImportPrompts prompts = {});

} // namespace quintrel
