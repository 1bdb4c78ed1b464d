#include "quintrel_overlay/features/video_overlay/presentation/overlay_fonts.h"

#include <QtCore/QDirIterator>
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

namespace {

// The characters the overlay's faces draw, read from the shipped files themselves: one the
// layout's faces lack would otherwise be drawn by a face of the machine's own.
class OverlayCoverage {
public:
    static OverlayCoverage &instance()
    {
        static OverlayCoverage coverage;
        return coverage;
    }

    bool draws(char32_t c)
    {
        if (c < m_basic.size())
            return m_basic[c];
        const std::lock_guard lock(m_mutex);
        for (const QRawFont &face : m_faces)
            if (face.supportsCharacter(c))
                return true;
        return false;
    }

private:
    OverlayCoverage()
    {
        ensureShippedFontsRegistered();
        const QStringList families = overlayFontFamilies(kOverlayLabelFamily);
        QDirIterator it(QStringLiteral(":/overlay_fonts/fonts"), {QStringLiteral("*.ttf")}, QDir::Files,
            QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QRawFont face(it.next(), 12);
            if (face.isValid() && families.contains(face.familyName()))
                m_faces.push_back(face);
        }
        m_basic.resize(0x10000);
        for (char32_t c = 0; c < m_basic.size(); ++c)
            for (const QRawFont &face : m_faces)
                if (face.supportsCharacter(c)) {
                    m_basic[c] = true;
                    break;
                }
    }

    std::vector<bool> m_basic; // the Basic Multilingual Plane, read once
    std::vector<QRawFont> m_faces;
    std::mutex m_mutex;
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
    OverlayCoverage &coverage = OverlayCoverage::instance();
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
