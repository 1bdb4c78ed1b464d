/*
 * Holds the questions the import page asks and the rules behind their answers. The free functions
 * keep no state: they order the track rows, bound the days a start may fall on and merge a picked
 * day and clock into the start, taking the present moment as an argument. The track sheet is a
 * dialog that rebuilds its row vector and its list widget together whenever the query changes. The
 * desktop factory wraps dialogs in callables; those for car, track, date and time block until the
 * dialog closes and answer empty when it is dismissed.
 */
#include "apps/desktop/features/session_import/presentation/session_import_pickers.h"

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/session_import/presentation/desktop_import_channel_mapping_dialog.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_core/features/tracks/domain/runtime_track_catalog.h"

#include <QtGui/QAction>
#include <QtWidgets/QCalendarWidget>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTimeEdit>
#include <QtWidgets/QVBoxLayout>

#include <QtCore/QSet>

namespace quintrel {

std::vector<TestTrack> importTrackPickerRows(const TrackMatchResult &match, const std::vector<TestTrack> &tracks,
                                             const QString &query)
{
    // An alphabetical catalogue puts "105 Speedway" first for any log; nearest first finds the
    // track a log that matched none was driven on, or its neighbours.
    std::vector<TestTrack> catalogue;
    // Only a known origin needs a sorted copy. Otherwise the catalogue stays empty and the
    // reference below binds straight to the caller's vector, so no track is copied just to be
    // ordered.
    if (match.origin) {
        catalogue.reserve(tracks.size());
        for (RankedTrack &ranked : rankTracksByProximity(tracks, *match.origin))
            catalogue.push_back(std::move(ranked.track));
    }
    const std::vector<TestTrack> &ordered = match.origin ? catalogue : tracks;
    std::vector<TestTrack> rows;
    // Both sides are lowered and the query is trimmed, so " RING " finds "Nordring" and a query of
    // spaces counts as no query. With a query the candidates get no special place: a match stands
    // where the ordered catalogue puts it.
    const QString needle = query.trimmed().toLower();
    if (!needle.isEmpty()) {
        for (const auto &track : ordered) {
            if (track.displayName().toLower().contains(needle))
                rows.push_back(track);
        }
        return rows;
    }
    // Remembers which layouts the candidates already cover, so the catalogue pass does not list
    // them twice. With candidate B and an ordered catalogue A, B, C the rows are B, A, C. A
    // candidate the catalogue lacks is still listed.
    QSet<QString> ranked;
    for (const auto &candidate : match.candidates) {
        rows.push_back(candidate.track);
        ranked.insert(candidate.track.selectionId());
    }
    for (const auto &track : ordered) {
        if (!ranked.contains(track.selectionId()))
            rows.push_back(track);
    }
    return rows;
}

ImportStartDateRange importStartDateRange(const std::optional<QDateTime> &current, const QDateTime &now)
{
    const QDate today = now.date();
    const QDate floor(2000, 1, 1);
    if (!current)
        return {floor, today, today};
    // Stretching both ends to the current day keeps it selectable: a start in 1998 moves the first
    // day back to its own, and a start dated tomorrow moves the last day forward by one.
    const QDate day = current->date();
    return {std::min(floor, day), day, std::max(today, day)};
}

// The picked day serves only to place the file's time of day. A current start or the present
// moment comes back with its own date, so the result is not yet the new start;
// importStartAfterPick puts the picked day on it.
QDateTime importStartBase(const std::optional<QDateTime> &current, const SessionImportItem &item, const QDate &day,
                          const QDateTime &now)
{
    if (current)
        return *current;
    if (const auto fileTime = item.fileTimeOn(day))
        return *fileTime;
    return now;
}

// The time picker deals in hours and minutes, so an equal hour and minute means the user left the
// clock alone. From a base on the 3rd at 14:30:25, picking the 5th and 14:30 gives the 5th at
// 14:30:25, while picking 15:00 gives 15:00:00.
QDateTime importStartAfterPick(const QDateTime &base, const QDate &day, const QTime &hourMinute)
{
    const bool sameClock = hourMinute.hour() == base.time().hour() && hourMinute.minute() == base.time().minute();
    if (sameClock && day == base.date())
        return base;
    // Starting from a copy of the base carries its time zone over; a QDateTime built from the day
    // and clock alone would be in local time.
    QDateTime start = base;
    start.setDate(day);
    start.setTime(sameClock ? base.time() : QTime(hourMinute.hour(), hourMinute.minute()));
    return start;
}

SessionImportTrackSheet::SessionImportTrackSheet(TrackMatchResult match, std::vector<TestTrack> tracks,
                                                 std::optional<QString> selectionId, const AppLocalizations &l10n,
                                                 QWidget *parent)
    : QDialog(parent)
    , m_match(std::move(match))
    , m_tracks(std::move(tracks))
    , m_selectionId(std::move(selectionId))
{
    setObjectName(QStringLiteral("desktop-session-import-track-sheet"));
    setWindowTitle(l10n.sessionImportSearchTracks());
    auto *column = new QVBoxLayout(this);
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("desktop-session-import-track-search"));
    m_search->setPlaceholderText(l10n.sessionImportSearchTracks());
    m_search->addAction(desktopIcon(QStringLiteral("search"), palette().color(QPalette::PlaceholderText), 18),
                        QLineEdit::LeadingPosition);
    column->addWidget(m_search);
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("desktop-session-import-track-list"));
    column->addWidget(m_list, 1);
    connect(m_search, &QLineEdit::textChanged, this, [this] { refill(); });
    // The list position is used as an index into m_rows, which holds only while both have the same
    // order. Sorting or filtering the widget by itself would choose the wrong track.
    connect(m_list, &QListWidget::itemActivated, this, [this](QListWidgetItem *row) {
        m_chosen = m_rows[static_cast<size_t>(m_list->row(row))];
        accept();
    });
    // Forwards a click as an activation, so one click picks a row and closes the sheet through the
    // same handler as the keyboard.
    connect(m_list, &QListWidget::itemClicked, m_list, &QListWidget::itemActivated);
    // The height follows the parent's whole window, the width the parent itself. A window 1000
    // high opens the sheet at 700 and lets it grow to 950; one 400 high would give 280, so the
    // minimum of 320 applies.
    if (parent) {
        const int available = parent->window()->height();
        resize(std::max(420, parent->width() - 48), std::max(320, available * 70 / 100));
        setMaximumHeight(std::max(320, available * 95 / 100));
    }
    refill();
}

// Runs once from the constructor with an empty query and then on each text change. The selected
// track is found again by its id, so its check mark survives the rebuild whenever the track is
// among the new rows.
void SessionImportTrackSheet::refill()
{
    m_rows = importTrackPickerRows(m_match, m_tracks, m_search->text());
    m_list->clear();
    const QIcon check = desktopIcon(QStringLiteral("check"), DesktopColors::of(DesktopColors::primary), 18);
    for (const auto &track : m_rows) {
        // Isolated, so a Latin name that starts or ends with digits keeps its order right to left.
        auto *row = new QListWidgetItem(firstStrongIsolated(track.displayName()), m_list);
        if (m_selectionId && track.selectionId() == *m_selectionId)
            row->setIcon(check);
    }
}

SessionImportPagePickers SessionImportPagePickers::desktop(const AppLocalizations &l10n)
{
    // The callables outlive this call, so each captures its own copy of this holder rather than
    // the l10n reference.
    HeldCatalogue catalogue = l10n;
    SessionImportPagePickers pickers;
    pickers.car = [catalogue](QWidget *parent, const QList<TrackCar> &cars,
                              const std::optional<TrackCar> &selected) -> std::optional<TrackCar> {
        QDialog sheet(parent);
        sheet.setObjectName(QStringLiteral("desktop-session-import-car-sheet"));
        sheet.setWindowTitle(catalogue->sessionImportCarLabel());
        auto *column = new QVBoxLayout(&sheet);
        auto *list = new QListWidget(&sheet);
        const QIcon check = desktopIcon(QStringLiteral("check"), DesktopColors::of(DesktopColors::primary), 18);
        for (const auto &car : cars) {
            auto *row = new QListWidgetItem(car.name, list);
            if (selected && selected->id == car.id)
                row->setIcon(check);
        }
        column->addWidget(list);
        // Filled only by a click on a row. A dismissed sheet leaves it empty, which is why the
        // result of exec() needs no check here.
        std::optional<TrackCar> chosen;
        QObject::connect(list, &QListWidget::itemClicked, &sheet, [&](QListWidgetItem *row) {
            // Rows were added in the order of the cars and the list is not sorted, so the row
            // number is also the car's index.
            chosen = cars[list->row(row)];
            sheet.accept();
        });
        sheet.exec();
        return chosen;
    };
    pickers.track = [catalogue](QWidget *parent, const SessionImportItem &item,
                                const std::vector<TestTrack> &tracks) -> std::optional<TestTrack> {
        SessionImportTrackSheet sheet(item.trackMatch, tracks,
                                      item.track ? std::optional<QString>(item.track->selectionId()) : std::nullopt,
                                      *catalogue, parent);
        sheet.exec();
        // Copies the choice out before the sheet, which owns it, is destroyed on return.
        return sheet.chosen();
    };
    pickers.date = [](QWidget *parent, const ImportStartDateRange &range) -> std::optional<QDate> {
        QDialog dialog(parent);
        dialog.setObjectName(QStringLiteral("desktop-session-import-date-picker"));
        auto *column = new QVBoxLayout(&dialog);
        auto *calendar = new QCalendarWidget(&dialog);
        // The limits go in before the selection, because the calendar keeps its selected date
        // within them.
        calendar->setDateRange(range.first, range.last);
        calendar->setSelectedDate(range.initial);
        column->addWidget(calendar);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        QObject::connect(calendar, &QCalendarWidget::activated, &dialog, &QDialog::accept);
        column->addWidget(buttons);
        // The calendar has a selected date even when the user cancels, so only the dialog's result
        // tells a choice from a dismissal.
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return calendar->selectedDate();
    };
    pickers.time = [](QWidget *parent, const QTime &initial) -> std::optional<QTime> {
        QDialog dialog(parent);
        dialog.setObjectName(QStringLiteral("desktop-session-import-time-picker"));
        auto *column = new QVBoxLayout(&dialog);
        // Drops the seconds of the initial time: 14:30:25 is offered as 14:30.
        // importStartAfterPick restores them when the hour and minute come back unchanged.
        auto *edit = new QTimeEdit(QTime(initial.hour(), initial.minute()), &dialog);
        edit->setDisplayFormat(QLocale().timeFormat(QLocale::ShortFormat));
        column->addWidget(edit);
        auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
        QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
        QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
        column->addWidget(buttons);
        if (dialog.exec() != QDialog::Accepted)
            return std::nullopt;
        return edit->time();
    };
    // Has no answer to return: changes travel through the callback, which is handed on to the
    // dialog.
    pickers.channelMapping = [catalogue](QWidget *parent, const SessionImportItem &item,
                                         std::function<void(const ImportChannelMapping &)> onChanged) {
        showDesktopImportChannelMappingDialog(parent, item, std::move(onChanged), *catalogue);
    };
    // A callable rather than a stored value, so the clock is read at each call and not when the
    // pickers are built.
    pickers.now = [] { return QDateTime::currentDateTime(); };
    return pickers;
}

} // namespace quintrel
