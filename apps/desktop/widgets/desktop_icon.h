#pragma once

#include <QtGui/QColor>
#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtCore/QString>

class QPainter;
class QRectF;
class QToolButton;
class QWidget;

namespace quintrel {

// Material icons drawn from the icon font by their ligature names ("menu", "settings"). A name
// ending in "_outlined" ("timer_outlined") is the outlined form of the icon: the font here holds
// only filled glyphs, so the outlined form is the filled glyph's contour drawn as a line.
QIcon desktopIcon(const QString &name, QColor color, int size, bool mirrored = false);
// The same icon's normal form alone, for painters that draw it themselves.
QPixmap desktopIconPixmap(const QString &name, QColor color, int size, bool mirrored = false);

// Paints the icon centred in the square rectangle, in the painter's current transformation.
void paintDesktopIcon(QPainter &painter, const QRectF &rect, const QString &name, const QColor &color);

// An icon button of the theme: padding 4, at least 30 x 30, icon 20 (or the given size).
QToolButton *makeDesktopIconButton(const QString &objectName, const QString &icon, const QString &tooltip,
    QWidget *parent, int iconSize = 20);

// "filled", "tonal", "outlined", "icon", "chip" or empty for a text button.
void setDesktopButtonVariant(QWidget *button, const char *variant);
// A catalogue text for a menu item or button: every "&" stays an ampersand instead of marking
// a mnemonic ("Track & date", never "Track _date").
QString desktopLiteralText(const QString &text);

} // namespace quintrel
