#pragma once

// The one dark theme of every desktop screen: colour roles, type scale and component metrics,
// applied to the application as a palette, fonts and a style. Pages take colours and sizes
// from here, never from literals of their own.

#include <QtGui/QColor>
#include <QtCore/QStringList>
#include <QtGui/QFont>
#include <QtGui/QPalette>

#include <optional>

class QApplication;
class QLabel;
class QStyle;

namespace quintrel {

// ARGB values of the colour roles.
struct DesktopColors {
    static constexpr QRgb primary = 0xFF2DD4BF;
    static constexpr QRgb surface = 0xFF0A0D10;
    static constexpr QRgb surfaceContainer = 0xFF141A20;
    static constexpr QRgb onSurface = 0xFFE8EDF2;
    static constexpr QRgb onSurfaceVariant = 0xFF9AA7B2;
    static constexpr QRgb outlineVariant = 0xFF232C34;
    static constexpr QRgb error = 0xFFE5484D;
    static constexpr QRgb tertiary = 0xFFF5A623;
    static constexpr QRgb navigationRail = 0xFF11161B;
    // The tonal rules give the remaining roles from the seed.
    static constexpr QRgb onPrimary = 0xFF003731;
    static constexpr QRgb onError = 0xFF690005;
    // The seed's secondary tone 30: selected rows that are not the accent itself.
    static constexpr QRgb secondaryContainer = 0xFF334B47;

    // State tints, as opacities of primary.
    static constexpr double hoverOpacity = 0.08;
    static constexpr double pressOpacity = 0.12;
    static constexpr double navigationIndicatorOpacity = 0.20;
    static constexpr double selectedChipOpacity = 0.16;
    static constexpr double selectedSidebarItemOpacity = 0.13;
    // Text and marks of what cannot be used, as opacity of on surface.
    static constexpr double disabledOpacity = 0.38;

    static QColor of(QRgb argb) { return QColor::fromRgba(argb); }
    // primary (or any role) at the given opacity.
    static QColor tint(QRgb argb, double opacity);
};

enum class DesktopTextRole {
    displayLarge, displayMedium, displaySmall,
    headlineLarge, headlineMedium, headlineSmall,
    titleLarge, titleMedium, titleSmall,
    bodyLarge, bodyMedium, bodySmall,
    labelLarge, labelMedium, labelSmall,
};

struct DesktopTextStyle {
    double size = 14; // logical pixels
    std::optional<int> weight; // CSS-like 100..900; none is the base text weight
    std::optional<double> lineHeight; // multiple of the size
    double letterSpacing = 0; // logical pixels

    bool operator==(const DesktopTextStyle &) const = default;
};

struct DesktopMetrics {
    // Buttons: padding 12 x 0, minimum 56 x 30, icon 16, radius 6.
    static constexpr int buttonPaddingH = 12;
    static constexpr int buttonMinWidth = 56;
    static constexpr int buttonMinHeight = 30;
    static constexpr int buttonIconSize = 16;
    static constexpr int cornerRadius = 6;
    static constexpr int iconButtonPadding = 4;
    static constexpr int iconButtonSize = 30;
    static constexpr int iconSize = 20;
    static constexpr int cardRadius = 10;
    static constexpr int menuRadius = 8;
    static constexpr int checkBoxRadius = 3;
    static constexpr int scrollBarThickness = 9;
    static constexpr int scrollBarRadius = 4;
    // Vertical scrolled content keeps this much room at its end edge for the thumb.
    static constexpr int scrollContentEndPadding = 13;
    static constexpr int sliderTrackHeight = 3;
    static constexpr int sliderThumbRadius = 6;
    static constexpr int tooltipDelayMs = 400;
    static constexpr int progressMinHeight = 4;
    static constexpr int listTilePaddingH = 12;
    // Chart legends: an 8 x 2 colour bar 4 before its text and 8 after a lap's name, 11 px text
    // on lines 1.35 times as tall, in a box of radius 6 with 4 x 2 inside it.
    static constexpr int legendSwatchWidth = 8;
    static constexpr int legendSwatchHeight = 2;
    static constexpr int legendSwatchGap = 4;
    static constexpr int legendNameGap = 8;
    static constexpr double legendTextSize = 11;
    static constexpr double legendLineHeight = 1.35;
    static constexpr int legendPaddingH = 4;
    static constexpr int legendPaddingV = 2;
    static constexpr int legendRadius = 6;
    // Items of a short menu of choices made with the pointer, such as the playback speeds.
    static constexpr int tallMenuItemHeight = 48;
    // Lap times in the lists a lap is picked from.
    static constexpr double pickedLapTimeSize = 12;
};

class DesktopTheme {
public:
    static const char *const monospaceFamily; // "JetBrains Mono"
    static const char *const iconFamily; // "Material Icons"
    static const char *const wordmarkFamily; // "ChakraPetch", falls back to the base family

    static DesktopTextStyle textStyle(DesktopTextRole role);
    // The screens' faces in the order they are tried: the system's text face, then the shipped
    // faces of the scripts it may lack (Arabic, Thai, Chinese and Japanese), so every language
    // is drawn on a machine that has only its own text face.
    static QStringList textFamilies();
    // The style as a font of the base family (or the given family).
    static QFont font(DesktopTextRole role, const std::optional<QString> &family = std::nullopt);
    static QFont monospaceFont(double pixelSize, int weight = 400);
    // Sets the font's size in logical pixels, the unit of the type scale.
    static void setTextSize(QFont &font, double pixelSize);
    // A font whose ligatures draw the named Material icon ("menu", "settings").
    static QFont iconFont(int pixelSize);
    static QPalette palette();
    // A new style object per call, owned by the caller (QApplication takes it).
    static QStyle *createStyle();
    static QString styleSheet();
};

// Palette, fonts, style and tooltip timing for the whole program.
void applyDesktopTheme(QApplication &app);

// Gives a label its own text colour, kept under the theme's style sheet: there a label inside a
// button (or inside a widget on one) draws in the button's text colour whatever its palette says.
// With `disabled`, the label takes that colour while it cannot be used, as its row does.
void setDesktopTextColour(QLabel *label, const QColor &colour, const std::optional<QColor> &disabled = std::nullopt);

} // namespace quintrel
