#pragma once

// Pieces the sessions page's levels share: their commands, their tables' look, plain labels, the keys their
// kept parts are known by, and the inspectors' fields.

#include "apps/desktop/features/sessions/session_day_rows.h"
#include "apps/desktop/widgets/desktop_data_grid.h"
#include "quintrel_core/features/session/domain/session_track_record.h"

#include "quintrel_core/features/session/domain/session_history_grouping.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace quintrel {

class AppLocalizations;

// A command the main window adds to a session's footage or to a day: its name ends the
// button's object name, its label follows the language, and it runs with the page as parent.
template <typename Subject>
struct SessionsPageCommand {
    QString name;
    std::function<QString(const AppLocalizations &)> label;
    std::function<void(QWidget *parent, const Subject &subject)> run;
};
using SessionFootageCommand = SessionsPageCommand<SessionRecordingSummary>;
using SessionDayCommand = SessionsPageCommand<SessionDayVenueGroup>;

// What a data export covers: every listed session, one day's, or one session.
enum class SessionsDataExportKind { library, day, session };

// One row of named commands; none when there are none.
template <typename Subject>
QWidget *sessionsCommandRow(const std::vector<SessionsPageCommand<Subject>> &commands, const QString &areaKey,
    const QString &buttonPrefix, const AppLocalizations &l10n, QWidget *page, std::weak_ptr<bool> alive, const Subject &subject)
{
    if (commands.empty())
        return nullptr;
    auto *area = new QWidget;
    area->setObjectName(areaKey);
    auto *row = new QHBoxLayout(area);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    for (const SessionsPageCommand<Subject> &command : commands) {
        auto *button = new QPushButton(command.label ? command.label(l10n) : command.name);
        button->setObjectName(buttonPrefix + command.name);
        button->setEnabled(static_cast<bool>(command.run));
        QObject::connect(button, &QPushButton::clicked, page, [page, alive, run = command.run, subject] {
            if (auto a = alive.lock(); a && *a && run)
                run(page, subject);
        });
        row->addWidget(button);
    }
    row->addStretch(1);
    return area;
}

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
