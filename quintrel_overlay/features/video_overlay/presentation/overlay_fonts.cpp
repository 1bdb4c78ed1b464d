#include "quintrel_overlay/features/video_overlay/presentation/overlay_fonts.h"

#include <QtCore/QDirIterator>
#include <QtCore/QResource>
#include <QtGui/QFontDatabase>
#include <QtGui/QRawFont>

#include <mutex>
#include <vector>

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
        while (it.hasNext()) {
            // The files are stored uncompressed in the program: the database reads them where they
            // lie instead of a copy of several megabytes.
            const QResource file(it.next());
            if (file.compressionAlgorithm() == QResource::NoCompression && file.data())
                QFontDatabase::addApplicationFontFromData(
                    QByteArray::fromRawData(reinterpret_cast<const char *>(file.data()), file.size()));
            else
                QFontDatabase::addApplicationFont(file.fileName());
        }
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

namespace {

// The characters the overlay's faces draw, read once from the shipped files themselves: one the
// layout's faces lack would otherwise be drawn by a face of the machine's own. The faces are let
// go at once, on the thread that read them: the glyph library they hold belongs to that thread.
class OverlayCoverage {
public:
    static const OverlayCoverage &instance()
    {
        static const OverlayCoverage coverage;
        return coverage;
    }

    // The planes past the second hold no character these faces draw.
    bool draws(char32_t c) const { return c < m_drawn.size() && m_drawn[c]; }

private:
    OverlayCoverage()
    {
        ensureShippedFontsRegistered();
        const QStringList families = overlayFontFamilies(kOverlayLabelFamily);
        std::vector<QRawFont> faces;
        QDirIterator it(QStringLiteral(":/overlay_fonts/fonts"), {QStringLiteral("*.ttf")}, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QRawFont face(it.next(), 12);
            if (face.isValid() && families.contains(face.familyName()))
                faces.push_back(face);
        }
        // The basic plane and the ideographs of the second, the planes Chinese names are written in.
        m_drawn.resize(0x30000);
        for (char32_t c = 0; c < m_drawn.size(); ++c)
            for (const QRawFont &face : faces)
                if (face.supportsCharacter(c)) {
                    m_drawn[c] = true;
                    break;
                }
    }

    std::vector<bool> m_drawn;
};

// Controls, format characters and variation selectors take no glyph of their own.
bool drawsNoGlyph(char32_t c)
{
    if ((c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0100 && c <= 0xE01EF))
        return true;
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

} // namespace

QString overlayDrawableText(const QString &text)
{
    constexpr char16_t kNarrowNoBreakSpace = 0x202F;
    bool plain = true;
    for (QChar c : text)
        if (c.unicode() >= 0x7F) {
            plain = false;
            break;
        }
    if (plain)
        return text;
    const OverlayCoverage &coverage = OverlayCoverage::instance();
    const auto keptAsItIs = [&coverage](char32_t c) {
        return c != kNarrowNoBreakSpace && (drawsNoGlyph(c) || coverage.draws(c));
    };
    // Most texts are drawn as they are: those are checked without a copy, as each frame draws them.
    bool whole = true;
    for (qsizetype i = 0; i < text.size() && whole; ++i) {
        char32_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i].unicode(), text[i + 1].unicode());
            ++i;
        } else if (QChar::isSurrogate(c))
            c = QChar::ReplacementCharacter;
        whole = keptAsItIs(c);
    }
    if (whole)
        return text;
    const QList<uint> characters = text.toUcs4();
    QList<uint> drawn;
    drawn.reserve(characters.size());
    bool changed = false;
    for (const uint c : characters) {
        if (c == kNarrowNoBreakSpace) {
            drawn << QChar::Nbsp;
            changed = true;
        } else if (drawsNoGlyph(c) || coverage.draws(c)) {
            drawn << c;
        } else if (QChar::isMark(c)) {
            // a mark no face has: left off, its base is still drawn
            changed = true;
        } else {
            drawn << QChar::ReplacementCharacter;
            changed = true;
        }
    }
    return changed ? QString::fromUcs4(reinterpret_cast<const char32_t *>(drawn.constData()), drawn.size()) : text;
}

} // namespace quintrel
