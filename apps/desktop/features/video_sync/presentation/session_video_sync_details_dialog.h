#pragma once

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/video_sync/presentation/session_video_sync_status.h"
#include "quintrel_core/features/video_sync/domain/session_video_clock_error.h"
#include "quintrel_core/features/video_sync/domain/video_auto_sync_breakdown.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/subscription.h"

#include <QCoro/QCoroTask>

#include <QtCore/QPointer>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;

namespace quintrel {

class AppLocalizations;
class DesktopSpinner;
class ScreenWakeLock;
class SessionVideoAutoSyncController;
class SessionVideoSyncMethodRowWidget;

// A line of text the host may show under the status, or none.
class SessionVideoSyncNotice final : public ChangeNotifier {
public:
    void setText(std::optional<QString> text);
    const std::optional<QString> &text() const { return m_text; }

private:
    std::optional<QString> m_text;
};

// "Sync chirp", "GoPro GPS", "Engine revs"...
QString sessionVideoSyncMethodName(VideoAutoSyncMethod method, const AppLocalizations &l10n);

struct SessionVideoSyncMethodPresentation {
    QColor color;
    QString icon; // a Material icon name
    QString text;

    bool operator==(const SessionVideoSyncMethodPresentation &) const = default;
};

// How one method's outcome reads: not detected, estimated, detected, uncertain, or why it did not run.
SessionVideoSyncMethodPresentation sessionVideoSyncMethodPresentation(const VideoAutoSyncMethodOutcome &outcome,
                                                                      const AppLocalizations &l10n);

// The lag in seconds with two decimals in the locale's format; none under 5 ms and for negative lags.
std::optional<QString> sessionVideoSyncGpsDeliveryLagSeconds(int lagMs, const QString &localeName);
// An offset found by the GoPro GPS or set by hand was aligned against the session's GPS.
bool sessionVideoSyncAlignedAgainstGps(const std::optional<QString> &source);
// The advice for a camera clock more than 30 s wrong: what was wrong, then how to fix it.
std::optional<QString> sessionVideoSyncCameraClockWarning(const std::optional<SessionVideoClockError> &error,
                                                          std::optional<CameraClockBrand> brand,
                                                          const AppLocalizations &l10n);

// What one method's row shows, from the controller's state.
struct SessionVideoSyncMethodRow {
    enum class State { analysing, notRun, outcome };
    State state = State::notRun;
    std::optional<VideoAutoSyncMethodOutcome> outcome;
    bool showApply = false;
    bool showRunAlone = false;
    bool runAloneEnabled = false;
    bool showWhy = false;

    bool operator==(const SessionVideoSyncMethodRow &) const = default;
};

SessionVideoSyncMethodRow sessionVideoSyncMethodRow(const SessionVideoAutoSyncController &controller,
                                                    VideoAutoSyncMethod method);

// What the details dialog is opened with. The controller (and the wake lock, when given)
// must outlive the dialog; optional functions may be left empty.
struct SessionVideoSyncDetailsInputs {
    SessionVideoAutoSyncController *controller = nullptr;
    std::vector<VideoAutoSyncMethod> methods; // one row each, in this order
    std::function<SessionVideoSyncStatus()> statusOf;
    std::function<QCoro::Task<>()> onRunAutoSync;
    std::function<QCoro::Task<>(VideoAutoSyncMethod)> onRunMethod;
    SessionVideoSyncNotice *notice = nullptr;
    std::function<QCoro::Task<>(VideoAutoSyncMethodOutcome)> onApplyOutcome;
    std::function<void()> onRestoreAuto;
    std::function<std::optional<SessionVideoClockError>()> clockErrorOf;
    std::function<std::optional<CameraClockBrand>()> cameraBrandOf;
    int gpsDeliveryLagMs = 0;
    // Given only when the session's lag correction was inferred.
    std::function<std::optional<QString>()> syncSourceOf;
    ScreenWakeLock *wakeLock = nullptr; // held while the dialog is shown
};

// Every automatic sync method with what it found or why it did not run; applies one method's
// offset, runs one method or all, or restores the automatic offset. Follows the controller
// live and keeps the screen awake while shown, as runs can take minutes. Opens with the focus on
// its run of every method and gives the focus back to what opened it when it closes.
class SessionVideoSyncDetailsDialog final : public QDialog {
    Q_OBJECT
public:
    SessionVideoSyncDetailsDialog(SessionVideoSyncDetailsInputs inputs, const AppLocalizations &l10n,
                                  QWidget *parent = nullptr);
    ~SessionVideoSyncDetailsDialog() override;

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    void refresh();
    void keepFocusThroughRuns(QWidget *focusedBefore);
    void openExplanation();
    void holdWakeLock(bool hold);

    SessionVideoSyncDetailsInputs m_inputs;
    HeldCatalogue m_l10n;
    Subscription m_controllerListening;
    Subscription m_noticeListening;
    bool m_holdingWakeLock = false;
    QLabel *m_status;
    QLabel *m_notice;
    QWidget *m_clockWarning;
    QLabel *m_clockWarningText;
    QLabel *m_gpsLag;
    QLabel *m_gpsLagRealign;
    // One row per method, kept and updated in place so that a focused button keeps its focus.
    std::vector<SessionVideoSyncMethodRowWidget *> m_methodRows;
    QPushButton *m_restoreAuto;
    QPushButton *m_detectAuto;
    DesktopSpinner *m_detectSpinner;
    QPushButton *m_close;
    // Where focus goes back to when the dialog closes.
    QPointer<QWidget> m_opener;
    // The button that passed the keyboard on when it turned off, and where it went.
    QPointer<QWidget> m_displacedFocus;
    QPointer<QWidget> m_focusPassedTo;
};

} // namespace quintrel
