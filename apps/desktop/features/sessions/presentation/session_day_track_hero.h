#pragma once

// The day's card with the venue as driven on its fastest lap: the closed line, a start line
// across it, or a status while the outline loads, failed or has too few points.

#include "apps/desktop/features/sessions/playback_session_day_track_outline_loader.h"

#include <QtWidgets/QWidget>

#include <optional>

namespace quintrel {

class AppLocalizations;

class SessionDayTrackHero final : public QWidget {
    Q_OBJECT
public:
    enum class State { loading, failed, empty, ready };

    // No outline yet: loading unless failed; an outline of fewer than 4 points shows as empty.
    SessionDayTrackHero(std::optional<SessionDayTrackOutline> outline, bool failed, const AppLocalizations &l10n,
        QWidget *parent = nullptr);

    State state() const { return m_state; }
    QSize sizeHint() const override { return {280, 160}; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    State m_state;
    SessionDayTrackOutline m_outline;
    QString m_message;
};

} // namespace quintrel
