#pragma once

// The start of a single-session import: the add-media dialog asks where new media comes from
// (picked files, a folder, or the wired camera, which it watches for while open); the folder
// scan chooser follows the session's scan and then shows the match picker, the nothing-matched
// text or why the scan failed.

#include "apps/desktop/features/media_import/desktop_session_footage_import.h"
#include "apps/desktop/features/media_import/presentation/desktop_match_picker_dialog.h"
#include "quintrel_core/platform/subscription.h"
#include "quintrel_core/platform/timer_service.h"

#include <QCoro/QCoroTask>

#include <QtWidgets/QDialog>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace quintrel {

class DesktopImportProgress;
class LocalizationService;

enum class DesktopAddMediaChoice { folder, files, goProUsb };
QString desktopAddMediaChoiceName(DesktopAddMediaChoice choice);

class DesktopAddMediaDialog final : public QDialog {
public:
    struct Inputs {
        DesktopSessionFootageImport *import = nullptr;
        TimerService *timers = nullptr;
        bool offersFiles = true;
        std::optional<QString> title;
    };
    static constexpr qint64 kCameraPollMs = 3'000;

    DesktopAddMediaDialog(Inputs inputs, LocalizationService &localization, QWidget *parent = nullptr);
    ~DesktopAddMediaDialog() override;

    const std::optional<DesktopAddMediaChoice> &choice() const { return m_choice; }
    const std::optional<bool> &cameraPresent() const { return m_cameraPresent; }
    // A presence answer; dropped once the dialog has closed.
    void takePresence(bool attached);

private:
    void rebuild();
    void fitOptions();
    void poll();
    void choose(DesktopAddMediaChoice choice);
    QPushButton *option(const QString &key, const QString &icon, const QString &title, const QString &subtitle,
        bool enabled, bool busy, DesktopAddMediaChoice answer);

    Inputs m_in;
    LocalizationService &m_localization;
    std::optional<bool> m_cameraPresent;
    std::optional<DesktopAddMediaChoice> m_choice;
    bool m_closed = false;
    TimerHandle m_pollTimer;
    QVBoxLayout *m_options = nullptr;
    QWidget *m_optionsArea = nullptr;
    QScrollArea *m_scroll = nullptr;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// Completes with the chosen source, or nothing when the dialog was closed without a choice.
QCoro::Task<std::optional<DesktopAddMediaChoice>> showDesktopAddMediaDialog(QWidget *parent,
    DesktopSessionFootageImport &import, LocalizationService &localization, TimerService &timers, bool offersFiles = true,
    std::optional<QString> title = std::nullopt);

// Follows the session's scan: its progress while it runs, then (closing itself with accept) the
// scan has matches for the picker, or the nothing-matched text or the scan's error.
class DesktopFolderScanChooser final : public QDialog {
public:
    DesktopFolderScanChooser(DesktopSessionFootageImport &import, LocalizationService &localization,
        SessionRecordingSummary session, DesktopImportSource source, QWidget *parent = nullptr);

private:
    void redraw();

    DesktopSessionFootageImport &m_import;
    LocalizationService &m_localization;
    SessionRecordingSummary m_session;
    DesktopImportSource m_source;
    DesktopImportProgress *m_progress = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_close = nullptr;
    Subscription m_changes;
};

// The chooser, then the match picker with posters; the picker's choice, or nothing. A camera
// scan whose best match alone can be linked answers that match without the picker.
QCoro::Task<std::optional<DesktopVideoImportChoice>> chooseDesktopScannedFootage(QWidget *parent,
    DesktopSessionFootageImport &import, LocalizationService &localization, SessionRecordingSummary session,
    DesktopImportSource source);

// "Add footage…" on a session: the source, the scan, the picker, the replace question, and the
// queued import. pickFiles runs the picked-files road when the user chooses files; onImported
// hears of the session once the import saved video, even after the page that asked has closed.
QCoro::Task<> addDesktopSessionFootage(QWidget *parent, DesktopSessionFootageImport &import,
    LocalizationService &localization, TimerService &timers, SessionRecordingSummary session,
    std::function<void(QWidget *, SessionRecordingSummary)> pickFiles, DesktopImportedFootageHandOn onImported = {});

} // namespace quintrel
