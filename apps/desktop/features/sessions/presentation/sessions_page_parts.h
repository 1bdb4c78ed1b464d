#pragma once

// Pieces the sessions page's levels share: their tables' look, plain labels, the keys their
// kept parts are known by, and the inspectors' fields.

#include "apps/desktop/features/sessions/session_day_rows.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "quintrel_core/features/session/domain/session_track_record.h"

#include <QtCore/QList>
#include <QtCore/QString>

class QLabel;
class QVBoxLayout;
class QWidget;

namespace quintrel {

// A column without margins or spacing over the whole of its host.
QVBoxLayout *sessionsPageSlot(QWidget *host);
// The pages' tables: rows 30 high under a 26-high header, no inner cell spacing.
DesktopDataGrid::Options sessionsGridOptions(const QString &tableId);
DesktopGridColumn sessionsGridColumn(const QString &name, const QString &title, int flex, bool alignEnd);
// Names and notes come from files and the cloud: never rich text.
QLabel *sessionsPlainLabel(const QString &text, const QString &key = {}, const char *tone = nullptr);
QString sessionTimeOfDay(const SessionRecordingSummary &session);
QString sessionBestLapText(const SessionRecordingSummary &session);
// What a part shows of a day row, a record or a session, as the key it is kept by.
QString sessionsDayRowSignature(const SessionDayRow &row);
QString sessionsSessionSignature(const SessionRecordingSummary &session);
QString sessionsRecordSignature(const SessionTrackRecord &record);
// Fields one under another beside the table; stacked under it, side by side 240 wide each.
void addSessionsInspectorFields(QVBoxLayout &column, const QList<QWidget *> &fields, bool stacked);

} // namespace quintrel
