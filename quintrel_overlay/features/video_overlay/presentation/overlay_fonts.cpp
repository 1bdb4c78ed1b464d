#include "quintrel_overlay/features/video_overlay/presentation/overlay_fonts.h"

#include <QtCore/QDirIterator>
#include <QtGui/QFontDatabase>

#include <mutex>

// Q_INIT_RESOURCE declares the resource's initialiser where it is expanded, so it must be
// expanded outside our namespace.
static void initOverlayFontResources() { Q_INIT_RESOURCE(overlay_fonts); }

namespace quintrel {

void ensureOverlayFontsRegistered()
{
    static std::once_flag once;
    std::call_once(once, [] {
        initOverlayFontResources();
        QDirIterator it(QStringLiteral(":/overlay_fonts/fonts"), {QStringLiteral("*.ttf")}, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext())
            QFontDatabase::addApplicationFont(it.next());
    });
}

QStringList overlayFontFamilies(const QString &family)
{
    static const QStringList fallbacks {QStringLiteral("ScreenshotArabic"), QStringLiteral("ScreenshotCjk"),
        QStringLiteral("ScreenshotThai"), QStringLiteral("Noto Sans Arabic"), QStringLiteral("Noto Sans CJK"),
        QStringLiteral("Noto Sans CJK JP"), QStringLiteral("Noto Sans Thai"), QStringLiteral(".SF Pro Text"),
        QStringLiteral("Roboto")};
    QStringList families {family};
    // The files name their families with a space; the layouts use the joined form.
    if (family == kOverlayValueFamily)
        families << QStringLiteral("JetBrains Mono");
    else if (family == kOverlayLabelFamily)
        families << QStringLiteral("Chakra Petch");
    families << fallbacks;
    return families;
}

} // namespace quintrel
