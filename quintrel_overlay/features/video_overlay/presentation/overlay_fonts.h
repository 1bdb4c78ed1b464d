#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace quintrel {

inline const QString kOverlayValueFamily = QStringLiteral("JetBrainsMono");
inline const QString kOverlayLabelFamily = QStringLiteral("ChakraPetch");
// The shipped faces of the scripts the value and label faces lack.
inline const QString kShippedArabicFamily = QStringLiteral("Noto Sans Arabic");
inline const QString kShippedThaiFamily = QStringLiteral("Noto Sans Thai");
inline const QString kShippedCjkFamily = QStringLiteral("Droid Sans Fallback");

// Registers the typefaces the program ships, once per process; safe from any thread. The
// overlay draws with nothing else, and the screens take their other scripts from them.
void ensureShippedFontsRegistered();

// The family, the name its files carry, then shipped faces only for the scripts it lacks (the
// other overlay face for Latin, Greek, Cyrillic and Thai; Arabic; Chinese and Japanese), so an
// exported video looks the same on every machine.
QStringList overlayFontFamilies(const QString &family);

// The text as the shipped faces draw it, so that no face of the machine's own is reached: the
// narrow no-break space that some languages group figures with (French), which none of them
// has, becomes a no-break space; any other character none of them has becomes U+FFFD, and a
// mark none of them has is left off.
QString overlayDrawableText(const QString &text);

} // namespace quintrel
