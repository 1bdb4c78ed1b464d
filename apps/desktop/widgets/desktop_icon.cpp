/*
 * Turns icon ligature names into painted glyphs, pixmaps, icons and themed tool buttons. A
 * button's icon passes through desktopIcon and desktopIconPixmap to paintDesktopIcon, where the
 * name's suffix decides between filled text and a stroked contour. The colour is fixed in the
 * pixels, so a different colour needs a new icon. The remaining helpers prepare button text and
 * restyle a button when its variant changes.
 */
#include "apps/desktop/widgets/desktop_icon.h"

#include "apps/desktop/theme/desktop_theme.h"

#include <QtGui/QGuiApplication>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QPixmap>
#include <QtWidgets/QStyle>
#include <QtWidgets/QToolButton>

namespace quintrel {

void paintDesktopIcon(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color)
{
    static const QLatin1String outlinedSuffix("_outlined");
    QFont font(QString::fromLatin1(DesktopTheme::iconFamily));
    // The glyph scales with the rectangle's height; the floor of 1 is there because Qt rejects a
    // pixel size of zero or less.
    font.setPixelSize(qMax(1, qRound(rect.height())));
    if (!name.endsWith(outlinedSuffix)) {
        painter.save();
        painter.setFont(font);
        painter.setPen(color);
        painter.drawText(rect, Qt::AlignCenter, name);
        painter.restore();
        return;
    }
    const QString glyph = name.chopped(outlinedSuffix.size());
    // A path is placed by its baseline, not by an alignment flag, so centring is worked out from
    // the metrics: in a rectangle 20 high, a height of 24 and an ascent of 22 put the baseline at
    // -2 + 22 = 20 below the top.
    const QFontMetricsF metrics(font);
    QPainterPath path;
    // The path is shaped as drawn text is, so the ligature gives the icon's glyph.
    path.addText(QPointF(rect.center().x() - metrics.horizontalAdvance(glyph) / 2,
                     rect.top() + (rect.height() - metrics.height()) / 2 + metrics.ascent()),
        font, glyph);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // The line is a sixteenth of the height but at least 1: 1.25 at 32 would be too thin, so 32
    // gives 2, 20 gives 1.25 and 12 gives 1.
    painter.strokePath(path, QPen(color, qMax(1.0, rect.height() / 16), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.restore();
}

QPixmap desktopIconPixmap(const QString &name, QColor color, int size, bool mirrored)
{
    // The pixmap holds device pixels while painting stays in logical units: size 20 at ratio 1.5
    // gives 30 x 30 pixels. Without an application object the ratio is 1.
    const qreal ratio = qMax<qreal>(1.0, qGuiApp ? qGuiApp->devicePixelRatio() : 1.0);
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::TextAntialiasing);
    if (mirrored) {
        // Together these map x to size - x. The flip alone would put the icon at negative x,
        // outside the pixmap.
        painter.translate(size, 0);
        painter.scale(-1, 1);
    }
    paintDesktopIcon(painter, QRectF(0, 0, size, size), name, color);
    painter.end();
    return pixmap;
}

QIcon desktopIcon(const QString &name, QColor color, int size, bool mirrored)
{
    const QPixmap pixmap = desktopIconPixmap(name, color, size, mirrored);
    QIcon icon;
    icon.addPixmap(pixmap, QIcon::Normal);
    // Disabled icons keep their shape in the muted colour.
    QPixmap disabled = pixmap;
    {
        QPainter tint(&disabled);
        // SourceIn replaces the colour but multiplies by the alpha already there, so transparent
        // pixels stay transparent.
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(disabled.rect(), DesktopColors::tint(DesktopColors::onSurfaceVariant, 0.5));
    }
    icon.addPixmap(disabled, QIcon::Disabled);
    return icon;
}

QToolButton *makeDesktopIconButton(const QString &objectName, const QString &icon, const QString &tooltip, QWidget *parent,
    int iconSize)
{
    auto *button = new QToolButton(parent);
    button->setObjectName(objectName);
    setDesktopButtonVariant(button, "icon");
    button->setIcon(desktopIcon(icon, DesktopColors::of(DesktopColors::onSurface), iconSize));
    button->setIconSize(QSize(iconSize, iconSize));
    button->setToolTip(tooltip);
    button->setAccessibleName(tooltip);
    button->setCursor(Qt::PointingHandCursor);
    button->setAutoRaise(true);
    button->setMinimumSize(DesktopMetrics::iconButtonSize, DesktopMetrics::iconButtonSize);
    return button;
}

QString desktopLiteralText(const QString &text)
{
    QString literal = text;
    return literal.replace(u'&', QStringLiteral("&&"));
}

void setDesktopButtonVariant(QWidget *button, const char *variant)
{
    button->setProperty("variant", QString::fromLatin1(variant));
    // A button not yet polished takes the variant when it first is. Polished early, without its
    // window, it would lose a font set after this once placed in the window.
    if (!button->testAttribute(Qt::WA_WState_Polished))
        return;
    // A changed property does not restyle a polished widget by itself; the style has to drop its
    // old rules and apply them afresh.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

} // namespace quintrel
