#pragma once

// The strip of the session detail page with every session of the day as a block on one time
// scale, the open one highlighted; previous and next buttons, the arrow keys (swapped right to
// left) and a picker menu of the day's sessions choose another. It only reports the choice.

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/sessions/session_day_timeline_layout.h"
#include "quintrel_core/features/session/domain/session_recording_summary.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QMenu;
class QToolButton;
class QVBoxLayout;

namespace quintrel {

class AppLocalizations;
class DesktopReducedMotion;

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
    // The session whose start the label band shows: the hovered one, else the open one; -1.
    int labelledIndex() const;
    const QString &hoveredId() const { return m_hoveredId; }
    // The picker's menu, built when it opens.
    QMenu *pickerMenu() const { return m_menu; }
    // Tests fix the text scale; otherwise the screen's is used.
    void setTextScale(std::optional<double> scale);
    // Under the desktop's reduced motion the blocks take a new look at once.
    void setReducedMotion(const DesktopReducedMotion *motion) { m_reducedMotion = motion; }
    const SessionDayTimelineMetrics &metrics() const { return m_metrics; }

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    friend class SessionDayTimelineTrack;
    friend class SessionDayTimelineBlock;

    void setHovered(const QString &id);
    void openPicker();
    void applyMetrics();

    std::vector<SessionRecordingSummary> m_sessions; // earliest first
    QString m_currentId;
    int m_current = -1;
    std::optional<qint64> m_allTimeBestLapMs;
    int m_dayBestIndex = -1; // the one session holding the day's best lap; a tie goes to the earlier
    Select m_onSelect;
    QToolButton *m_previous = nullptr;
    QToolButton *m_next = nullptr;
    QToolButton *m_picker = nullptr;
    QLabel *m_position = nullptr;
    QLabel *m_expand = nullptr;
    QMenu *m_menu = nullptr;
    QWidget *m_track = nullptr;
    QString m_hoveredId;
    std::optional<double> m_textScale;
    const DesktopReducedMotion *m_reducedMotion = nullptr;
    SessionDayTimelineMetrics m_metrics;
    std::vector<QVBoxLayout *> m_controlColumns;
    HeldCatalogue m_l10n;
};

} // namespace quintrel
