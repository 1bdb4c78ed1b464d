#pragma once

#include <QtGui/QColor>
#include <QtCore/QString>

#include <array>

namespace quintrel {

// The six colours a drawn lap wears in every chart, legend, map car and path, in palette order.
enum class LapIdentityColor { amber, purple, pink, blue, teal, green };

inline constexpr std::array<LapIdentityColor, 6> kLapIdentityPalette{LapIdentityColor::amber, LapIdentityColor::purple,
                                                                    LapIdentityColor::pink,  LapIdentityColor::blue,
                                                                    LapIdentityColor::teal,  LapIdentityColor::green};

QString enumName(LapIdentityColor color); // "teal"
QString nameOf(LapIdentityColor color); // "LapIdentityColor.teal"
QColor colorOf(LapIdentityColor color);

} // namespace quintrel
