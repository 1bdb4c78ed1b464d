#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"

#include <QtWidgets/QWidget>

#include <functional>

class QBoxLayout;
class QGridLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace quintrel {

class AppLocalizations;
class DesktopSpinner;

// What the host shows in the sync bar; an absent optional callback leaves its button out.
struct SessionVideoSyncControlsState {
    SessionVideoSyncStatus status = SessionVideoSyncStatus::unsynced;
    qint64 offsetUs = 0;
    bool hasUnsavedChanges = false;
    bool isSaving = false;
    bool isAutoSyncRunning = false;
    std::function<void()> onSave;
    std::function<void()> onCancel;
    std::function<void()> onOpenDetails;
    std::function<void()> onAutoSync;
    std::function<void()> onNudgeEarlier;
    std::function<void()> onNudgeLater;
};

// Whether the status and the actions share one row: the status keeps 148 px beside the actions.
bool sessionVideoSyncControlsFitOneRow(double availableWidth, double actionsWidth, double textScale);

// The sync status and offset of a clip or track, with frame nudges, automatic sync, cancel
// and save. Keeps nothing of its own: the host sets the state at every change.
class SessionVideoSyncControls final : public QWidget {
    Q_OBJECT
public:
    explicit SessionVideoSyncControls(const AppLocalizations &l10n, QWidget *parent = nullptr);

    void setState(SessionVideoSyncControlsState state);
    // Texts of another language; the state stays.
    void setLocalizations(const AppLocalizations &l10n);
    const SessionVideoSyncControlsState &state() const { return m_state; }
    bool isOneRow() const { return m_oneRow; }
    // The actions' width as the one-row rule counts it.
    double measureActionsWidth() const;

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void relayout();
    void placeOffset();
    void showNudgeIcons();
    static void call(const std::function<void()> &callback);

    HeldCatalogue m_l10n;
    SessionVideoSyncControlsState m_state;
    bool m_oneRow = true;
    int m_statusHeaderHeight = 48;
    QBoxLayout *m_main;
    QPushButton *m_statusHeader;
    QLabel *m_statusIcon;
    QLabel *m_statusLabel;
    QLabel *m_offsetLabel;
    QGridLayout *m_statusRow;
    QWidget *m_actions;
    QToolButton *m_nudgeEarlier;
    QToolButton *m_nudgeLater;
    QPushButton *m_auto;
    DesktopSpinner *m_autoSpinner;
    QPushButton *m_cancel;
    QPushButton *m_save;
    DesktopSpinner *m_saveSpinner;
};

} // namespace quintrel
