#pragma once

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtCore/QList>

class QWidget;

namespace quintrel {

class LocalizationService;
class SessionImportController;

// The modal import dialog; gives back the sessions this import wrote, in item order. It does
// not close while an import runs.
QList<SessionRecordingSummary> showDesktopSessionImportDialog(QWidget *parent, SessionImportController &controller,
                                                             LocalizationService &localization);

} // namespace quintrel
