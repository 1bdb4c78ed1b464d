#pragma once

// The track-day import screen: the camera scan's progress, then every session of the day with
// the recordings the plan chose for it, ticks to include or leave out sessions, the run
// followed session by session, and a way to send it to the background.

#include "quintrel_core/features/session/domain/session_recording_summary.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QDialog>

class QDialogButtonBox;
class QLabel;
class QVBoxLayout;

namespace quintrel {

class DesktopDayImport;
class DesktopImportProgress;
class DesktopImportedVideoAutoSync;
class LocalizationService;

class DesktopDayImportDialog final : public QDialog {
public:
    DesktopDayImportDialog(DesktopDayImport &day, LocalizationService &localization, DesktopImportedVideoAutoSync *autoSync,
        QWidget *parent = nullptr);

    // Draws the dialog again from the day state.
    void redraw();

private:
    void drawStatus();
    void drawRows();
    void drawButtons();
    void startDay();

    DesktopDayImport &m_day;
    LocalizationService &m_localization;
    DesktopImportedVideoAutoSync *m_autoSync;
    QLabel *m_status = nullptr;
    DesktopImportProgress *m_progress = nullptr;
    QWidget *m_rows = nullptr;
    QVBoxLayout *m_rowsLayout = nullptr;
    QWidget *m_buttons = nullptr;
    Subscription m_dayChanges;
    Subscription m_syncChanges;
};

// Opens the day import for these sessions from the camera: scans while the dialog shows its
// progress, and clears the day when the dialog closes. Completes at once when nothing starts.
QCoro::Task<> importDesktopDayVideos(DesktopImportedVideoAutoSync *autoSync, QWidget *parent, DesktopDayImport &day,
    LocalizationService &localization, QList<SessionRecordingSummary> sessions);

} // namespace quintrel
