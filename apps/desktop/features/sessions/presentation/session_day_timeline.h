#pragma once

// The strip of the session detail page with every session of the day as a block on one time
// scale, the open one highlighted; previous and next buttons and the arrow keys (swapped right
// to left) step through them. It only reports the chosen session.

#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

class QToolButton;

namespace quintrel {

class AppLocalizations;

class SessionDayTimeline final : public QWidget {
    Q_OBJECT
public:
    using Select = std::function<void(const SessionRecordingSummary &)>;

    SessionDayTimeline(std::vector<SessionRecordingSummary> sessions, QString currentSessionId,
        std::optional<qint64> allTimeBestLapMs, const AppLocalizations &l10n, Select onSelect, QWidget *parent = nullptr);

    const std::vector<SessionRecordingSummary> &chronological() const { return m_sessions; }
    int currentIndex() const { return m_current; }
    // Steps by one session earlier (-1) or later (+1); nothing past either end.
    void step(int by);

protected:
    void keyPressEvent(QKeyEvent *event) override;

private:
    friend class SessionDayTimelineTrack;
    friend class SessionDayTimelineBlock;

    std::vector<SessionRecordingSummary> m_sessions; // earliest first
    QString m_currentId;
    int m_current = -1;
    std::optional<qint64> m_allTimeBestLapMs;
    std::optional<qint64> m_dayBestMs;
    Select m_onSelect;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
};

} // namespace quintrel
