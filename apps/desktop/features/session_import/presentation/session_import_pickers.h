#pragma once

#include "quintrel_core/features/session_import/presentation/session_import_item.h"
#include "quintrel_core/features/settings/domain/track_car.h"

#include <QtCore/QDate>
#include <QtCore/QDateTime>
#include <QtCore/QTime>
#include <QtWidgets/QDialog>

#include <functional>
#include <optional>
#include <vector>

class QLineEdit;
class QListWidget;

namespace quintrel {

class AppLocalizations;

// The rows of the track sheet: without a query the ranked candidates, then the rest of the
// catalogue; with one, every catalogue layout whose name contains it. The catalogue part runs
// nearest the log first when the match knows where the log lies, else in catalogue order.
std::vector<TestTrack> importTrackPickerRows(const TrackMatchResult &match, const std::vector<TestTrack> &tracks,
                                             const QString &query);

struct ImportStartDateRange {
    QDate first;
    QDate initial;
    QDate last;
    bool operator==(const ImportStartDateRange &) const = default;
};

// From 1 January 2000 to today, stretched to a current start outside that range.
ImportStartDateRange importStartDateRange(const std::optional<QDateTime> &current, const QDateTime &now);
// What the time picker starts from once a day was picked: the current start, else the file's
// time of day on that day, else now.
QDateTime importStartBase(const std::optional<QDateTime> &current, const SessionImportItem &item, const QDate &day,
                          const QDateTime &now);
// The new start: the base itself when nothing changed; seconds are kept only while the hour
// and minute stay.
QDateTime importStartAfterPick(const QDateTime &base, const QDate &day, const QTime &hourMinute);

// The searchable track list, opened at 70% of the window's height.
class SessionImportTrackSheet final : public QDialog {
    Q_OBJECT
public:
    SessionImportTrackSheet(TrackMatchResult match, std::vector<TestTrack> tracks,
                            std::optional<QString> selectionId, const AppLocalizations &l10n, QWidget *parent = nullptr);

    const std::vector<TestTrack> &rows() const { return m_rows; }
    const std::optional<TestTrack> &chosen() const { return m_chosen; }

private:
    void refill();

    TrackMatchResult m_match;
    std::vector<TestTrack> m_tracks;
    std::optional<QString> m_selectionId;
    std::vector<TestTrack> m_rows;
    std::optional<TestTrack> m_chosen;
    QLineEdit *m_search = nullptr;
    QListWidget *m_list = nullptr;
};

// The choices the import page asks of the user; the desktop ones are modal dialogs, tests
// answer them directly. A none answer means dismissed.
struct SessionImportPagePickers {
    std::function<std::optional<TrackCar>(QWidget *, const QList<TrackCar> &, const std::optional<TrackCar> &)> car;
    std::function<std::optional<TestTrack>(QWidget *, const SessionImportItem &, const std::vector<TestTrack> &)> track;
    std::function<std::optional<QDate>(QWidget *, const ImportStartDateRange &)> date;
    std::function<std::optional<QTime>(QWidget *, const QTime &)> time;
    // Shows the mapping dialog; every change goes to the callback at once.
    std::function<void(QWidget *, const SessionImportItem &, std::function<void(const ImportChannelMapping &)>)>
        channelMapping;
    std::function<QDateTime()> now;

    static SessionImportPagePickers desktop(const AppLocalizations &l10n);
};

} // namespace quintrel
