/*
 * Maps a lap colour to its short name, its qualified name and its ARGB value. Green is returned
 * after the switch in both enumName and colorOf, so a value outside the enum also comes out green.
 */
#include "apps/desktop/features/lap_analysis/lap_identity_color.h"

namespace quintrel {

QString enumName(LapIdentityColor color)
{
    switch (color) {
    case LapIdentityColor::amber:
        return QStringLiteral("amber");
    case LapIdentityColor::purple:
        return QStringLiteral("purple");
    case LapIdentityColor::pink:
        return QStringLiteral("pink");
    case LapIdentityColor::blue:
        return QStringLiteral("blue");
    case LapIdentityColor::teal:
        return QStringLiteral("teal");
    case LapIdentityColor::green:
        break;
    }
    return QStringLiteral("green");
}

// Built on enumName, so the two spellings cannot drift apart.
QString nameOf(LapIdentityColor color) { return QStringLiteral("LapIdentityColor.") + enumName(color); }

QColor colorOf(LapIdentityColor color)
{
    // Bright enough on the workbench's dark surfaces, and apart from the gained and lost colours.
    switch (color) {
    case LapIdentityColor::amber:
        // The leading FF is the alpha byte; fromRgba reads it, so a constant without it would be
        // fully transparent.
        return QColor::fromRgba(0xFFF5B041);
    case LapIdentityColor::purple:
        return QColor::fromRgba(0xFFB388FF);
    case LapIdentityColor::pink:
        return QColor::fromRgba(0xFFF472B6);
    case LapIdentityColor::blue:
        return QColor::fromRgba(0xFF60A5FA);
    case LapIdentityColor::teal:
        return QColor::fromRgba(0xFF2DD4BF);
    case LapIdentityColor::green:
        break;
    }
    return QColor::fromRgba(0xFFA3E635);
}

} // namespace quintrel
