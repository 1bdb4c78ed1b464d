#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QCoro/QCoroTask>

#include <QtCore/QStringList>
#include <QtWidgets/QDialog>

#include <optional>

namespace quintrel {

class AppLocalizations;

// A session's video clips on this computer: copies the program made, and files linked in place.
// Unknown when the footage could not be read: the counts are then no answer, and copies may
// still go with the session.
struct DesktopSessionFootage {
    int copiedClips = 0;
    int linkedClips = 0;
    bool unknown = false;

    static DesktopSessionFootage unread() { return {0, 0, true}; }
    bool operator==(const DesktopSessionFootage &) const = default;
};

// The lines of the question, in the order shown: summary, warning, then the footage lines.
// The layout name is the track layout's display name when it has one.
QStringList desktopSessionDeleteLines(const AppLocalizations &l10n, const SessionRecordingSummary &session,
    const std::optional<QString> &layoutName, const DesktopSessionFootage &footage);

// "desktop-session-delete-dialog" with "desktop-session-delete-cancel" (focused, answers no)
// and "desktop-session-delete-confirm" (answers yes). Closing it otherwise answers no.
class DesktopSessionDeleteDialog final : public QDialog {
    Q_OBJECT
public:
    DesktopSessionDeleteDialog(const AppLocalizations &l10n, const SessionRecordingSummary &session,
        const std::optional<QString> &layoutName, const DesktopSessionFootage &footage, QWidget *parent = nullptr);
};

// Logs the answer on "desktop.session_delete" and gives true only when the user chose to delete.
bool logDesktopSessionDeleteAnswer(const SessionRecordingSummary &session, const DesktopSessionFootage &footage, bool confirmed);
QCoro::Task<bool> confirmDesktopSessionDelete(QWidget *parent, const AppLocalizations &l10n, SessionRecordingSummary session,
    std::optional<QString> layoutName, DesktopSessionFootage footage);

} // namespace quintrel
