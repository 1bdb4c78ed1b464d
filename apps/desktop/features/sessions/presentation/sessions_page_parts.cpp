/*
 * Supplies the small shared pieces from which the session screens build their tables, labels and
 * inspector fields, and the text keys that tell whether a displayed part is out of date. The
 * builders hand back plain option values or new widgets and keep no state. The signature functions
 * flatten the displayed values into one string joined by bars, so two equal strings mean nothing
 * tracked has changed. The record signature nests the session signature, so a change to the latter
 * reaches both.
 */
#include "apps/desktop/features/sessions/presentation/sessions_page_parts.h"

#include "apps/desktop/widgets/desktop_wrap_row.h"
#include "quintrel_core/features/laps/domain/lap_time_format.h"
#include "quintrel_core/features/session/domain/session_history_grouping.h"
#include "quintrel_l10n/l10n/locale_formats.h"

#include <QtCore/QStringList>
#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>
#include <QtWidgets/QWidget>

namespace quintrel {
namespace {

constexpr int kSessionsTableRowHeight = 30;
// Half the gap between two columns' texts: a name cut with an ellipsis stops 8 px before the
// next column's text instead of running into it.
constexpr int kSessionsTableCellPadding = 4;
constexpr int kSessionsTableHeaderHeight = 26;

} // namespace

// The host must not have a layout yet, as Qt refuses a second one; it owns the returned layout.
QVBoxLayout *sessionsPageSlot(QWidget *host)
{
    auto *layout = new QVBoxLayout(host);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return layout;
}

DesktopDataGrid::Options sessionsGridOptions(const QString &tableId)
{
    DesktopDataGrid::Options options;
    options.tableId = tableId;
    options.rowHeight = kSessionsTableRowHeight;
    options.headerHeight = kSessionsTableHeaderHeight;
    options.cellPadding = kSessionsTableCellPadding;
    return options;
}

DesktopGridColumn sessionsGridColumn(const QString &name, const QString &title, int flex, bool alignEnd)
{
    DesktopGridColumn column;
    column.name = name;
    column.title = title;
    column.flex = flex;
    column.alignEnd = alignEnd;
    return column;
}

// The label has no parent, so the caller must place it in a layout or own it.
QLabel *sessionsPlainLabel(const QString &text, const QString &key, const char *tone)
{
    auto *label = new QLabel(text);
    // By default QLabel guesses the format, and a name holding HTML tags would render as markup.
    label->setTextFormat(Qt::PlainText);
    if (!key.isEmpty())
        label->setObjectName(key);
    if (tone)
        label->setProperty("tone", QString::fromLatin1(tone));
    return label;
}

QString sessionTimeOfDay(const SessionRecordingSummary &session)
{
    return formatSessionHistoryTime(session.startedAt);
}

QString sessionBestLapText(const SessionRecordingSummary &session)
{
    if (auto best = bestCountingLap(session))
        return formatLapDurationMs(best->durationMs);
    // Without a counting lap there is no time to format, so a dash fills the cell.
    return QStringLiteral("—");
}

// A value the row starts to show must be added here too, or a part kept by this key goes on
// showing the old one. Missing best times leave empty fields, so the number of fields stays the
// same.
QString sessionsDayRowSignature(const SessionDayRow &row)
{
    return QStringList{row.key(), row.group->displayName(), row.group->date.toString(Qt::ISODate),
        QString::number(row.summary.sessionCount), QString::number(row.summary.timedLapCount),
        QString::number(row.summary.timeOnTrack.count()), QString::number(row.summary.carCount),
        row.holdsAllTimeBest ? QStringLiteral("best") : QString(), row.bestMs ? QString::number(*row.bestMs) : QString()}
        .join(QLatin1Char('|'));
}

QString sessionsSessionSignature(const SessionRecordingSummary &session)
{
    QStringList parts{session.id, session.carName, session.weatherCondition, QString::number(session.startedAt.toMSecsSinceEpoch())};
    // Each lap adds number, duration and type: lap 3 of 92500 ms with type value 0 gives
    // "3:92500:0". Re-timing or retyping any lap therefore changes the key.
    for (const SessionLapSummary &lap : session.laps)
        parts << QString::number(lap.number) + QLatin1Char(':') + QString::number(lap.durationMs) + QLatin1Char(':')
                + QString::number(int(lap.type));
    return parts.join(QLatin1Char('|'));
}

QString sessionsRecordSignature(const SessionTrackRecord &record)
{
    // The layout's best is part of the key because it can move while this record's own session and
    // lap stay the same.
    return QStringList{record.key(), record.displayName(), sessionsSessionSignature(record.session), QString::number(record.lap.number),
        QString::number(record.lap.durationMs), QString::number(record.layoutBest.count())}
        .join(QLatin1Char('|'));
}

void addSessionsInspectorFields(QVBoxLayout &column, const QList<QWidget *> &fields, bool stacked)
{
    if (!stacked) {
        for (QWidget *field : fields)
            column.addWidget(field);
        return;
    }
    auto *wrap = new DesktopWrapRow(Qt::AlignLeading, 12, 8);
    for (QWidget *field : fields) {
        field->setFixedWidth(240);
        wrap->addItem(field);
    }
    column.addWidget(wrap);
}

} // namespace quintrel
