#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QList>

#include <functional>

class QMenu;
class QWidget;

namespace quintrel {

class AppLocalizations;

// The sessions of the same local calendar day as the given one, earliest first.
QList<SessionRecordingSummary> daySessionsOf(const QList<SessionRecordingSummary> &sessions, const SessionRecordingSummary &one);

// "Import day footage…" for the day of a session row; nothing without an importer.
void addDayImportMenuEntry(QMenu &menu, QWidget *page, const AppLocalizations &l10n, const QList<SessionRecordingSummary> &shown,
    const SessionRecordingSummary &session, const std::function<void(QWidget *, QList<SessionRecordingSummary>)> &importDay);

} // namespace quintrel
