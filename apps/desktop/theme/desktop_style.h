#pragma once

#include <QtWidgets/QProxyStyle>

namespace quintrel {

// Fusion with the theme's metrics: dense controls, no touch padding, always-visible 9-wide
// scroll bars, a 400 ms tooltip delay, and a dialog's dismiss button before its main action.
class DesktopStyle final : public QProxyStyle {
    Q_OBJECT
public:
    DesktopStyle();

    int pixelMetric(PixelMetric metric, const QStyleOption *option = nullptr, const QWidget *widget = nullptr) const override;
    int styleHint(StyleHint hint, const QStyleOption *option = nullptr, const QWidget *widget = nullptr,
        QStyleHintReturn *returnData = nullptr) const override;
    // The file dialog's toolbar and arrows from the program's own icon set: without an icon
    // theme on the machine they would draw as dots.
    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption *option = nullptr,
        const QWidget *widget = nullptr) const override;
    // No focus frame inside a button: the program's ring shows the focus. A radio mark that reads
    // on the dark surfaces, chosen or not: a 16 px ring in the secondary text colour, or a primary
    // ring with a primary dot when chosen.
    void drawPrimitive(PrimitiveElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    // A drop-down box too narrow for its item ends the item in an ellipsis: Fusion cuts it off
    // mid-letter. A divider line is drawn in the outline colour.
    void drawControl(ControlElement element, const QStyleOption *option, QPainter *painter,
        const QWidget *widget = nullptr) const override;
    // A slider's filled part starts at its minimum: the right end when right to left. The style
    // sheet's "sub-page" is always the part left of the handle, so sliders carry the side the
    // sheet matches on, kept through direction changes.
    // Also: the content of a scroll area takes no fill of its own, so a list in a dialog or card
    // sits on the dialog's colour.
    void polish(QWidget *widget) override;
    using QProxyStyle::polish;

private:
    // A 16 px box of radius 3: bordered in the outline colour, or filled with primary and
    // marked when ticked (a dash when partly ticked).
    void drawCheckBox(const QStyleOption *option, QPainter *painter) const;

protected:
    // Also: Tab passes over a scrolled area that holds controls, straight to its first control.
    bool eventFilter(QObject *watched, QEvent *event) override;
};

} // namespace quintrel
