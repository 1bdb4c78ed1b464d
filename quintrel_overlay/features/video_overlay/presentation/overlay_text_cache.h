#pragma once

#include <QtCore/QHash>
#include <QtCore/QList>
#include <QtCore/QPointF>
#include <QtCore/QRect>
#include <QtCore/QString>
#include <QtGui/QFont>
#include <QtGui/QColor>
#include <QtGui/QGlyphRun>
#include <QtGui/QImage>

#include <functional>
#include <optional>

class QPaintDevice;

namespace quintrel {

// The fonts, widths and shaped glyphs of the texts one painter draws, kept from frame to frame:
// most readouts repeat their strings, and shaping a string and looking its font up again cost
// more than painting its glyphs. Not shared between threads; every painter keeps its own. Shaped
// glyphs use the font engine of the thread that shaped them, so a cache used on another thread
// than before starts over there.
class OverlayTextCache {
public:
    struct FontKey {
        double size = 0;
        QString family;
        int weight = 0;
        std::optional<double> letterSpacing;
        int dpi = 0;
        friend bool operator==(const FontKey &, const FontKey &) = default;
    };
    struct Font {
        quint64 id = 0;
        QFont font;
        double ascent = 0;
        double height = 0;
    };
    // Where a text was last drawn on an image and, once drawn there twice, the pixels around its
    // glyphs before and after: drawn there again over the same pixels, it gives the same ones.
    struct Stamp {
        QPointF origin;
        QColor color;
        int hints = 0;
        QRect box;
        QImage before;
        QImage after;
        bool captured = false;
    };
    struct Text {
        double width = 0;
        // at a baseline origin; made when the text is first drawn rather than measured
        std::optional<QList<QGlyphRun>> glyphs;
        // the glyphs' bounds at that origin
        QRectF glyphBounds;
        Stamp stamp;
    };

    // A number of the calling thread that no other thread of the process gets, also after the
    // thread ends (a thread's system id is reused by the next one).
    static quint64 threadToken();

    const Font &font(const FontKey &key, const std::function<QFont()> &make, const QPaintDevice *device);
    Text &text(const Font &font, const QString &text, const QPaintDevice *device);
    static const QList<QGlyphRun> &glyphsOf(const Font &font, const QString &string, Text &text, const QPaintDevice *device);

private:
    void startOverOnAnotherThread();

    struct TextKey {
        quint64 fontId = 0;
        QString text;
        friend bool operator==(const TextKey &, const TextKey &) = default;
    };
    friend size_t qHash(const FontKey &key, size_t seed);
    friend size_t qHash(const TextKey &key, size_t seed) { return qHashMulti(seed, key.fontId, key.text); }

    // Texts age in two generations: a full current one becomes the previous, and a text found
    // there moves back, so strings that keep returning stay while one-off strings drop out.
    static constexpr qsizetype kTextsPerGeneration = 1024;
    static constexpr qsizetype kMaxFonts = 256;
    QHash<FontKey, Font> m_fonts;
    QHash<TextKey, Text> m_texts;
    QHash<TextKey, Text> m_previousTexts;
    quint64 m_nextFontId = 1;
    quint64 m_thread = threadToken();
};

} // namespace quintrel
