#pragma once

// "session-day-page": one day at one venue in a narrow window, as one scrolling column: the
// header, the day's four figures beside (or above) the venue's outline card, and one row per
// session, newest first, that opens the session when clicked.

#include "apps/desktop/features/sessions/session_day_rows.h"
#include "quintrel_core/features/session/domain/session_history_grouping.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QBoxLayout;
class QLabel;
class QVBoxLayout;

namespace quintrel {

class AppLocalizations;

// The narrow day's header: the back control beside the venue and the date below it, then the
// commands wrapping towards the end edge ("session-day-header-actions"). Takes the commands.
QWidget *sessionDayPageHeader(const QString &title, const QString &date, std::function<void()> onBack,
    const QString &backTooltip, const QList<QWidget *> &commands);

class SessionDayPage final : public QWidget {
    Q_OBJECT
public:
    struct Inputs {
        SessionDayVenueGroup day;
        const AppLocalizations *l10n = nullptr; // required
        // The page owns both once given; either may be absent.
        QWidget *header = nullptr;
        QWidget *trackCard = nullptr;
        bool dayOwnsAllTimeBest = false;
        // One per session of the day, in its order; none reads as no mark.
        std::vector<SessionDayBestMark> marks;
        // Whether the session's footage is on this computer; none while that is not known yet.
        std::function<std::optional<bool>(const SessionRecordingSummary &)> hasLocalVideo;
        std::function<void(const SessionRecordingSummary &)> onOpenSession;
    };

    explicit SessionDayPage(Inputs inputs, QWidget *parent = nullptr);

    // The same day as it reads now: only the summary or a session's row that shows something
    // else is made anew. A header or outline card given replaces the shown one; none keeps it.
    void update(Inputs inputs);

    // Tests fix the text scale; otherwise the screen's is used.
    void setTextScale(std::optional<double> scale);
    // Whether the figures and the outline card stand side by side.
    bool summaryIsWide() const { return m_wide.value_or(false); }

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    QWidget *buildSummary();
    QWidget *buildRow(const SessionRecordingSummary &session, std::size_t index);
    // What a row or the summary shows, as the key it is kept by.
    QString rowKey(const SessionRecordingSummary &session, std::size_t index) const;
    QString summaryKey() const;
    void placeRows(std::vector<std::pair<QString, QWidget *>> rows);
    void arrangeSummary();

    Inputs m_inputs;
    std::optional<double> m_textScale;
    std::optional<bool> m_wide;
    QVBoxLayout *m_column = nullptr;
    QVBoxLayout *m_rowsColumn = nullptr;
    // The session rows in their order, each with its key, and the dividers between them.
    std::vector<std::pair<QString, QWidget *>> m_rows;
    std::vector<QWidget *> m_rowDividers;
    QString m_summaryKey;
    QWidget *m_summary = nullptr;
    QWidget *m_overview = nullptr;
    std::vector<QWidget *> m_metrics;
    std::vector<QWidget *> m_metricDividers;
};

} // namespace quintrel
