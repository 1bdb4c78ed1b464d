#include "quintrel_overlay/features/video_overlay/presentation/overlay_fonts.h"

#include <QtCore/QDirIterator>
#include <QtGui/QFontDatabase>

#include <mutex>

// Q_INIT_RESOURCE declares the resource's initialiser where it is expanded, so it must be
// expanded outside our namespace.
static void initOverlayFontResources() { Q_INIT_RESOURCE(overlay_fonts); }

namespace quintrel {

void ensureShippedFontsRegistered()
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
    const QString valueFile = QStringLiteral("JetBrains Mono");
    const QString labelFile = QStringLiteral("Chakra Petch");
    QStringList families {family};
    // The files name their families with a space; the layouts use the joined form.
    if (family == kOverlayValueFamily)
        families << valueFile << labelFile;
    else
        families << labelFile << valueFile;
    families << kShippedArabicFamily << kShippedCjkFamily;
    return families;
}

QString overlayDrawableText(const QString &text)
{
    constexpr char16_t kNarrowNoBreakSpace = 0x202F;
    if (!text.contains(QChar(kNarrowNoBreakSpace)))
        return text;
    QString drawn = text;
    drawn.replace(QChar(kNarrowNoBreakSpace), QChar::Nbsp);
    return drawn;
}

} // namespace quintrel
