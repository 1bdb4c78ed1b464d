#include "apps/desktop/theme/desktop_theme.h"

#include "apps/desktop/theme/desktop_style.h"
#include "quintrel_overlay/features/video_overlay/presentation/overlay_fonts.h"

#include <QtCore/QStandardPaths>
#include <QtGui/QFontDatabase>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QToolTip>

namespace quintrel {
namespace {

// Point sizes are given for a 96-dpi logical screen, so a user's larger text setting scales
// every style alike.
constexpr double kPointsPerLogicalPixel = 72.0 / 96.0;

QString themeColorText(QRgb argb)
{
    const QColor c = QColor::fromRgba(argb);
    if (c.alpha() == 255)
        return c.name(QColor::HexRgb);
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

QString themeColorText(const QColor &c)
{
    return QStringLiteral("rgba(%1,%2,%3,%4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha());
}

// The icon face's package also holds it as WOFF2, which the system's font list names last and
// which must be unpacked before its first glyph. The same face in TrueType, added once the
// system's fonts are listed, is the one the database keeps for the family.
void preferTrueTypeIconFace()
{
    const QString file = QStandardPaths::locate(QStandardPaths::GenericDataLocation,
        QStringLiteral("fonts/truetype/material-design-icons-iconfont/MaterialIcons-Regular.ttf"));
    if (!file.isEmpty() && QFontDatabase::hasFamily(QString::fromLatin1(DesktopTheme::iconFamily)))
        QFontDatabase::addApplicationFont(file);
}

constexpr const char *kButtonFontsFollower = "desktop-theme-button-fonts";

// Every button's label takes the label-large style unless the button chose a font of its own.
void applyButtonFonts()
{
    const QFont label = DesktopTheme::font(DesktopTextRole::labelLarge);
    QApplication::setFont(label, "QPushButton");
    QApplication::setFont(label, "QToolButton");
}

} // namespace

const char *const DesktopTheme::monospaceFamily = "JetBrains Mono";
const char *const DesktopTheme::iconFamily = "Material Icons";
const char *const DesktopTheme::wordmarkFamily = "ChakraPetch";

QColor DesktopColors::tint(QRgb argb, double opacity)
{
    QColor c = QColor::fromRgba(argb);
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

DesktopTextStyle DesktopTheme::textStyle(DesktopTextRole role)
{
    switch (role) {
    case DesktopTextRole::displayLarge:
        return {48, 500, 1.1, 0};
    case DesktopTextRole::displayMedium:
        return {40, 500, 1.12, 0};
    case DesktopTextRole::displaySmall:
        return {32, 500, 1.15, 0};
    case DesktopTextRole::headlineLarge:
        return {28, 500, std::nullopt, 0};
    case DesktopTextRole::headlineMedium:
        return {24, 500, std::nullopt, 0};
    case DesktopTextRole::headlineSmall:
        return {20, 500, std::nullopt, 0};
    case DesktopTextRole::titleLarge:
        return {16, 400, std::nullopt, 0};
    case DesktopTextRole::titleMedium:
        return {14, 400, std::nullopt, 0};
    case DesktopTextRole::titleSmall:
        return {12.5, 400, std::nullopt, 0};
    case DesktopTextRole::bodyLarge:
        return {15, std::nullopt, 1.45, 0};
    case DesktopTextRole::bodyMedium:
        return {14.5, std::nullopt, 1.45, 0};
    case DesktopTextRole::bodySmall:
        return {13, std::nullopt, 1.4, 0};
    case DesktopTextRole::labelLarge:
        return {13.5, 400, std::nullopt, 0.45};
    case DesktopTextRole::labelMedium:
        return {12, 400, std::nullopt, 0.8};
    case DesktopTextRole::labelSmall:
        return {11, 400, std::nullopt, 0.9};
    }
    return {};
}

QStringList DesktopTheme::textFamilies()
{
    // Resolved once, by whichever thread asks first: the start-up's font thread asks while the
    // window's thread makes the application, which then finds the font list read and the icon
    // face added already.
    static const QStringList families = [] {
        ensureShippedFontsRegistered();
        // The face the system's text font resolves to: a generic name ("Sans Serif") is resolved
        // only as a font's sole family, and in a list it would be passed over.
        QStringList resolved {QFontInfo(QFontDatabase::systemFont(QFontDatabase::GeneralFont)).family()};
        for (const QString &shipped : {kShippedArabicFamily, kShippedThaiFamily, kShippedCjkFamily})
            if (!resolved.contains(shipped))
                resolved << shipped;
        // The system's fonts are listed now; the icon face is preferred here once, on the
        // thread that listed them, before any icon is drawn.
        preferTrueTypeIconFace();
        return resolved;
    }();
    return families;
}

QFont DesktopTheme::font(DesktopTextRole role, const std::optional<QString> &family)
{
    const DesktopTextStyle style = textStyle(role);
    QFont f = QApplication::font();
    if (family)
        f.setFamilies({*family});
    f.setPointSizeF(style.size * kPointsPerLogicalPixel);
    if (style.weight)
        f.setWeight(static_cast<QFont::Weight>(*style.weight));
    // Spaced letters would break the joins of Arabic words.
    if (style.letterSpacing != 0 && QGuiApplication::layoutDirection() != Qt::RightToLeft)
        f.setLetterSpacing(QFont::AbsoluteSpacing, style.letterSpacing);
    return f;
}

QFont DesktopTheme::monospaceFont(double pixelSize, int weight)
{
    // Scripts the monospaced face lacks come from the text face, which joins Arabic letters;
    // a monospaced fallback would set each letter apart.
    QFont f = QApplication::font();
    QStringList families {QString::fromLatin1(monospaceFamily)};
    families << (f.families().isEmpty() ? QStringList {f.family()} : f.families());
    f.setFamilies(families);
    f.setLetterSpacing(QFont::AbsoluteSpacing, 0);
    f.setPointSizeF(pixelSize * kPointsPerLogicalPixel);
    f.setWeight(static_cast<QFont::Weight>(weight));
    return f;
}

void DesktopTheme::setTextSize(QFont &font, double pixelSize)
{
    font.setPointSizeF(pixelSize * kPointsPerLogicalPixel);
}

QFont DesktopTheme::iconFont(int pixelSize)
{
    QFont f(QString::fromLatin1(iconFamily));
    f.setPointSizeF(pixelSize * kPointsPerLogicalPixel);
    return f;
}

QPalette DesktopTheme::palette()
{
    const QColor surface = DesktopColors::of(DesktopColors::surface);
    const QColor container = DesktopColors::of(DesktopColors::surfaceContainer);
    const QColor onSurface = DesktopColors::of(DesktopColors::onSurface);
    const QColor muted = DesktopColors::of(DesktopColors::onSurfaceVariant);
    const QColor primary = DesktopColors::of(DesktopColors::primary);
    const QColor outline = DesktopColors::of(DesktopColors::outlineVariant);

    QPalette p;
    p.setColor(QPalette::Window, surface);
    p.setColor(QPalette::WindowText, onSurface);
    p.setColor(QPalette::Base, surface);
    p.setColor(QPalette::AlternateBase, container);
    p.setColor(QPalette::ToolTipBase, container);
    p.setColor(QPalette::ToolTipText, onSurface);
    p.setColor(QPalette::PlaceholderText, muted);
    p.setColor(QPalette::Text, onSurface);
    p.setColor(QPalette::Button, container);
    p.setColor(QPalette::ButtonText, onSurface);
    p.setColor(QPalette::BrightText, DesktopColors::of(DesktopColors::error));
    p.setColor(QPalette::Highlight, DesktopColors::tint(DesktopColors::primary, DesktopColors::navigationIndicatorOpacity));
    p.setColor(QPalette::HighlightedText, onSurface);
    p.setColor(QPalette::Link, primary);
    p.setColor(QPalette::LinkVisited, primary);
    p.setColor(QPalette::Light, outline);
    p.setColor(QPalette::Midlight, outline);
    p.setColor(QPalette::Mid, outline);
    p.setColor(QPalette::Dark, DesktopColors::of(DesktopColors::navigationRail));
    p.setColor(QPalette::Shadow, Qt::black);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, muted);
    return p;
}

QStyle *DesktopTheme::createStyle() { return new DesktopStyle(); }

QString DesktopTheme::styleSheet()
{
    const QString primary = themeColorText(DesktopColors::primary);
    const QString container = themeColorText(DesktopColors::surfaceContainer);
    const QString onSurface = themeColorText(DesktopColors::onSurface);
    const QString muted = themeColorText(DesktopColors::onSurfaceVariant);
    const QString outline = themeColorText(DesktopColors::outlineVariant);
    const QString error = themeColorText(DesktopColors::error);
    const QString onPrimary = themeColorText(DesktopColors::onPrimary);
    const QString hover = themeColorText(DesktopColors::tint(DesktopColors::primary, DesktopColors::hoverOpacity));
    const QString press = themeColorText(DesktopColors::tint(DesktopColors::primary, DesktopColors::pressOpacity));
    const QString chip = themeColorText(DesktopColors::tint(DesktopColors::primary, DesktopColors::selectedChipOpacity));

    QString css;
    // Buttons: flat text buttons by default; "variant" picks filled, tonal or outlined. Only the
    // program's own buttons carry the mark: Qt's own dialogs lay theirs out for the stock metrics.
    css += QStringLiteral(
        "QPushButton[desktopThemed=\"true\"], QToolButton[desktopThemed=\"true\"] { background: transparent; color: %1; border: none; border-radius: 6px;"
        " padding: 0px 12px; min-height: 30px; }"
        "QPushButton[desktopThemed=\"true\"] { min-width: 32px; }"
        // Qt gives a styled tool button's contents 3 more each way than the sheet asks for.
        "QToolButton[desktopThemed=\"true\"] { min-height: 27px; }"
        "QPushButton[desktopThemed=\"true\"]:hover, QToolButton[desktopThemed=\"true\"]:hover { background: %2; }"
        "QPushButton[desktopThemed=\"true\"]:pressed, QToolButton[desktopThemed=\"true\"]:pressed { background: %3; }"
        "QPushButton[desktopThemed=\"true\"]:disabled, QToolButton[desktopThemed=\"true\"]:disabled { color: %4; }")
               .arg(primary, hover, press, muted);
    css += QStringLiteral(
        "QPushButton[desktopThemed=\"true\"][variant=\"filled\"], QToolButton[desktopThemed=\"true\"][variant=\"filled\"] { background: %1; color: %2; }"
        "QPushButton[desktopThemed=\"true\"][variant=\"filled\"]:hover, QToolButton[desktopThemed=\"true\"][variant=\"filled\"]:hover { background: %1; color: %2; border: 1px solid %3; }"
        "QPushButton[desktopThemed=\"true\"][variant=\"filled\"]:disabled, QToolButton[desktopThemed=\"true\"][variant=\"filled\"]:disabled { background: %4; color: %5; }"
        "QPushButton[desktopThemed=\"true\"][variant=\"tonal\"], QToolButton[desktopThemed=\"true\"][variant=\"tonal\"] { background: %6; color: %3; }"
        "QPushButton[desktopThemed=\"true\"][variant=\"outlined\"], QToolButton[desktopThemed=\"true\"][variant=\"outlined\"] { border: 1px solid %4; color: %3; }"
        "QPushButton[desktopThemed=\"true\"][variant=\"outlined\"]:hover, QToolButton[desktopThemed=\"true\"][variant=\"outlined\"]:hover { background: %7; }"
        "QToolButton[desktopThemed=\"true\"][variant=\"icon\"] { padding: 3px; min-width: 21px; min-height: 21px; color: %3; }"
        "QToolButton[desktopThemed=\"true\"][variant=\"icon\"]:disabled { color: %5; }"
        "QToolButton[desktopThemed=\"true\"][variant=\"account\"] { color: %3; padding: 2px 6px; text-align: left; }"
        // A menu button's arrow after its text, on the text's line (mirrored right to left).
        "QToolButton[desktopThemed=\"true\"][popupMode=\"2\"]::menu-indicator { subcontrol-origin: padding; subcontrol-position: center right; right: 4px; }")
               .arg(primary, onPrimary, onSurface, outline, muted, chip, hover);
    // Compact density inside a dense region: controls 8 shorter.
    css += QStringLiteral(
        "*[desktopDense=\"true\"] QPushButton[desktopThemed=\"true\"] { min-height: 22px; }"
        "*[desktopDense=\"true\"] QToolButton[desktopThemed=\"true\"] { min-height: 19px; }"
        "*[desktopDense=\"true\"] QToolButton[desktopThemed=\"true\"][variant=\"icon\"] { padding: 0px; min-width: 19px; }"
        "*[desktopDense=\"true\"] QLineEdit { padding: 0px 8px; }"
        // An action strip's buttons are 26 high at any density; a tool button's frame adds 3 to
        // the height the sheet gives.
        "QToolButton[desktopThemed=\"true\"][desktopActionStrip=\"true\"] { min-height: 23px; }");
    // Cards, dialogs, menus and tooltips: surface container, bordered, no shadow tint.
    css += QStringLiteral(
        "QMenu { background: %1; color: %2; border: 1px solid %3; border-radius: 8px; padding: 4px 0px; }"
        "QMenu::item { padding: 6px 16px; min-height: 36px; }"
        "QMenu::item:selected { background: %4; }"
        "QMenu::item:disabled { color: %5; }"
        "QMenu::separator { height: 1px; background: %3; margin: 7px 0px; }"
        "QMenuBar { background: %1; color: %2; border-bottom: 1px solid %3; }"
        "QMenuBar::item:selected { background: %4; }"
        "QToolTip { background: %1; color: %2; border: 1px solid %3; border-radius: 6px; padding: 4px 8px; }"
        "QDialog { background: %1; color: %2; }"
        "QFrame[card=\"true\"] { background: %1; border: 1px solid %3; border-radius: 10px; }")
               .arg(container, onSurface, outline, hover, muted);
    // Check boxes and chips.
    css += QStringLiteral(
        // The style draws the box and its mark: a sheet's indicator would draw no mark.
        "QCheckBox { spacing: 8px; color: %1; }"
        "QPushButton[desktopThemed=\"true\"][variant=\"chip\"] { border: 1px solid %2; padding: 2px 8px; min-height: 24px; color: %1; }"
        "QPushButton[desktopThemed=\"true\"][variant=\"chip\"]:checked { background: %3; color: %1; }")
               .arg(onSurface, outline, chip);
    // Text fields, progress bars and sliders.
    css += QStringLiteral(
        "QLineEdit, QPlainTextEdit, QTextEdit { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
        " padding: 4px 8px; selection-background-color: %4; }"
        "QLineEdit:focus { border-color: %5; }"
        "QProgressBar { min-height: 4px; max-height: 4px; border: none; background: %3; border-radius: 2px; }"
        "QProgressBar::chunk { background: %5; border-radius: 2px; }"
        "QSlider::groove:horizontal { height: 3px; background: %3; }"
        "QSlider::sub-page:horizontal { background: %5; }"
        "QSlider[desktopFillFromRight=\"true\"]::sub-page:horizontal { background: %3; }"
        "QSlider[desktopFillFromRight=\"true\"]::add-page:horizontal { background: %5; }"
        "QSlider::handle:horizontal { background: %5; width: 12px; height: 12px; margin: -5px 0px; border-radius: 6px; }")
               .arg(container, onSurface, outline, press, primary);
    // Scroll bars: thumb always shown, 9 wide, radius 4; lighter while hovered or dragged.
    css += QStringLiteral(
        "QScrollBar:vertical { width: 9px; background: transparent; margin: 0px; border: none; }"
        "QScrollBar:horizontal { height: 9px; background: transparent; margin: 0px; border: none; }"
        "QScrollBar::handle { background: %1; border-radius: 4px; }"
        "QScrollBar::handle:vertical { min-height: 24px; }"
        "QScrollBar::handle:horizontal { min-width: 24px; }"
        "QScrollBar::handle:hover, QScrollBar::handle:pressed { background: %2; }"
        "QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; border: none; background: none; }"
        "QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
        "QScrollBar[desktopNothingToScroll=\"true\"]::handle, QScrollBar[desktopNothingToScroll=\"true\"]::handle:hover,"
        " QScrollBar[desktopNothingToScroll=\"true\"]::handle:pressed { background: transparent; }"
        "QScrollArea { background: transparent; border: none; }")
               .arg(outline, muted);
    // Plain texts by role: muted, error, primary and tertiary.
    css += QStringLiteral("QLabel[tone=\"muted\"] { color: %1; }"
                          "QLabel[tone=\"error\"] { color: %2; }"
                          "QLabel[tone=\"primary\"] { color: %3; }"
                          "QLabel[tone=\"tertiary\"] { color: %4; }")
               .arg(muted, error, primary, themeColorText(DesktopColors::tertiary));
    return css;
}

void applyDesktopTheme(QApplication &app)
{
    app.setStyle(DesktopTheme::createStyle());
    app.setPalette(DesktopTheme::palette());
    QFont base = app.font();
    base.setFamilies(DesktopTheme::textFamilies());
    base.setPointSizeF(DesktopTheme::textStyle(DesktopTextRole::bodyMedium).size * kPointsPerLogicalPixel);
    app.setFont(base);
    app.setStyleSheet(DesktopTheme::styleSheet());
    QToolTip::setPalette(DesktopTheme::palette());
    QToolTip::setFont(DesktopTheme::font(DesktopTextRole::bodySmall));
    applyButtonFonts();
    // Letters are spaced only in left-to-right text: a switch of language sets them again.
    if (!app.findChild<QObject *>(QString::fromLatin1(kButtonFontsFollower), Qt::FindDirectChildrenOnly)) {
        auto *follower = new QObject(&app);
        follower->setObjectName(QString::fromLatin1(kButtonFontsFollower));
        QObject::connect(&app, &QGuiApplication::layoutDirectionChanged, follower, [] { applyButtonFonts(); });
    }
}

void setDesktopTextColour(QLabel *label, const QColor &colour, const std::optional<QColor> &disabled)
{
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, colour);
    if (disabled)
        palette.setColor(QPalette::Disabled, QPalette::WindowText, *disabled);
    // The palette serves where no sheet is applied; the label's own sheet wins over the button's.
    QString sheet = QStringLiteral("QLabel { color: %1; }").arg(themeColorText(colour));
    if (disabled)
        sheet += QStringLiteral("QLabel:disabled { color: %1; }").arg(themeColorText(*disabled));
    if (label->styleSheet() != sheet)
        label->setStyleSheet(sheet);
    if (label->palette() != palette)
        label->setPalette(palette);
}

} // namespace quintrel
