#pragma once

#include <QtWidgets/QWidget>

#include <functional>

namespace quintrel {

class AppLocalizations;

// The round play button over a paused video (or pause over a playing one, when asked): a dark
// disc centred in its parent, which it always fills. Presses outside the disc reach the video.
class VideoPausedPlayButton final : public QWidget {
public:
    VideoPausedPlayButton(std::function<void()> pressed, const AppLocalizations &l10n, QWidget *parent);

    // 0.3 of the shorter side, kept between 32 and 64.
    static double diameterFor(const QSizeF &space);

    void setShowsPause(bool showsPause);
    bool showsPause() const { return m_showsPause; }
    void setLocalizations(const AppLocalizations &l10n);
    // The disc as drawn in this widget.
    QRectF disc() const;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;

private:
    void retext();

    std::function<void()> m_pressed;
    QString m_play;
    QString m_pause;
    bool m_showsPause = false;
};

} // namespace quintrel
