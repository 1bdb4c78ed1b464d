#pragma once

// The day's card with the venue as driven on its fastest lap: the closed line, a start line
// across it with an arrow the way it is driven, and on request the catalogue's corner names;
// or a status while the outline loads, failed or has too few points.

#include "quintrel_l10n/l10n/held_catalogue.h"
#include "apps/desktop/features/sessions/playback_session_day_track_outline_loader.h"

#include <QtWidgets/QWidget>

#include <QtCore/QStringList>

#include <optional>

class QPainter;
class QToolButton;

namespace quintrel {

class AppLocalizations;

// "T" and the turn number, else the corner's name.
QString sessionDayCornerLabel(const TrackNamedCorner &corner);
// Paints the outline into a card of the given size; with 3 points or fewer only a placeholder.
// Returns the corner labels placed (those that fit nowhere are left out).
QStringList paintSessionDayTrackOutline(QPainter &painter, const QSizeF &size, const std::vector<TrackOutlinePoint> &outline,
    const std::vector<TrackNamedCorner> &corners);

class SessionDayTrackHero final : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, failed, empty, ready };

    // No outline yet: loading unless failed; an outline of fewer than 4 points shows as empty.
    SessionDayTrackHero(std::optional<SessionDayTrackOutline> outline, bool failed, const AppLocalizations &l10n,
        QWidget *parent = nullptr);

    State state() const { return m_state; }
    bool showsCornerNames() const { return m_showCorners; }
    QSize sizeHint() const override { return {280, 160}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void buildStatus();
    void toggleCornerNames();
    void showCornerToggle();

    State m_state;
    bool m_showCorners = false;
    QToolButton *m_cornerToggle = nullptr;
    HeldCatalogue m_l10n;
    SessionDayTrackOutline m_outline;
    QString m_message;
};

} // namespace quintrel
