#pragma once

#include <QtCore/QString>
#include <QtCore/QStringList>

namespace quintrel {

inline const QString kOverlayValueFamily = QStringLiteral("JetBrainsMono");
inline const QString kOverlayLabelFamily = QStringLiteral("ChakraPetch");

// Registers the packaged overlay typefaces once per process; safe from any thread.
void ensureOverlayFontsRegistered();

// The family, the name its files carry, then the shared fallbacks for scripts it lacks.
QStringList overlayFontFamilies(const QString &family);

} // namespace quintrel
