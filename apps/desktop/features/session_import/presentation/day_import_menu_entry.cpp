/*
 * Offers footage import for a whole day from the menu of one session row, gathering that day's
 * sessions from the rows shown.
 */
#include "apps/desktop/features/session_import/presentation/day_import_menu_entry.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QPointer>
#include <QtWidgets/QMenu>
#include <QtWidgets/QWidget>

#include <algorithm>

namespace quintrel {

QList<SessionRecordingSummary> daySessionsOf(const QList<SessionRecordingSummary> &sessions, const SessionRecordingSummary &one)
{
    // The day is the local one: a start at 23:30 UTC belongs to the next day where the clock is
    // two hours ahead.
    const QDate day = one.instantOf(one.startedAt).toLocalTime().date();
    QList<SessionRecordingSummary> sameDay;
    for (const SessionRecordingSummary &session : sessions) {
        if (session.instantOf(session.startedAt).toLocalTime().date() == day)
            sameDay.append(session);
    }
    // Stable, so sessions with the same start keep the order they were given in.
    std::stable_sort(sameDay.begin(), sameDay.end(), [](const SessionRecordingSummary &a, const SessionRecordingSummary &b) {
        return a.instantOf(a.startedAt) < b.instantOf(b.startedAt);
    });
    return sameDay;
}

void addDayImportMenuEntry(QMenu &menu, QWidget *page, const AppLocalizations &l10n, const QList<SessionRecordingSummary> &shown,
    const SessionRecordingSummary &session, const std::function<void(QWidget *, QList<SessionRecordingSummary>)> &importDay)
{
    if (!importDay)
        return;
    QAction *action = menu.addAction(l10n.desktopSessionsImportDayFootage());
    action->setObjectName(QStringLiteral("desktop-sessions-import-day-footage"));
    // The day's sessions are gathered now, as the entry is made, so a later change to the list
    // does not alter what a click imports.
    QObject::connect(action, &QAction::triggered, page,
        [page = QPointer<QWidget>(page), importDay, sessions = daySessionsOf(shown, session)] {
            if (page)
                importDay(page, sessions);
        });
}

} // namespace quintrel
