/*
 * Finds fonts, text widths and shaped glyphs by key, and makes them on a miss. A caller asks for a
 * font, then for a text in that font, and for the text's glyphs only when it draws; the first two
 * steps empty the cache if the calling thread changed. Texts refer to fonts by id, not by key. The
 * returned references point into hashes, so a later lookup that inserts or clears can invalidate
 * them.
 */
#include "quintrel_overlay/features/video_overlay/presentation/overlay_text_cache.h"

#include <QtGui/QFontMetricsF>
#include <QtGui/QRawFont>
#include <QtGui/QTextLayout>

#include <atomic>
#include <limits>

namespace quintrel {

size_t qHash(const OverlayTextCache::FontKey &key, size_t seed)
{
    // Unset letter spacing hashes as 0, so the has_value flag is mixed in to tell it from a
    // spacing set to 0.
    return qHashMulti(seed, key.size, key.family, key.weight, key.letterSpacing.value_or(0), key.letterSpacing.has_value(),
        key.dpi);
}

quint64 OverlayTextCache::threadToken()
{
    static std::atomic<quint64> next{1};
    // Drawn once per thread, on its first call. Relaxed order is enough, as only the uniqueness of
    // the number matters.
    thread_local const quint64 token = next.fetch_add(1, std::memory_order_relaxed);
    return token;
}

void OverlayTextCache::startOverOnAnotherThread()
{
    const quint64 here = threadToken();
    if (here == m_thread)
        return;
    m_thread = here;
    // The id counter runs on, so an id is not given twice, even after the fonts are dropped.
    m_fonts.clear();
    m_texts.clear();
    m_previousTexts.clear();
}

const OverlayTextCache::Font &OverlayTextCache::font(
    const FontKey &key, const std::function<QFont()> &make, const QPaintDevice *device)
{
    startOverOnAnotherThread();
    if (const auto it = m_fonts.constFind(key); it != m_fonts.constEnd())
        return *it;
    // Texts of the dropped fonts stay behind, but a font made again gets a new id, so they are no
    // longer found and age out.
    if (m_fonts.size() >= kMaxFonts)
        m_fonts.clear();
    Font font;
    font.id = m_nextFontId++;
    font.font = make();
    const QFontMetricsF metrics(font.font, device);
    font.ascent = metrics.ascent();
    font.height = metrics.height();
    return *m_fonts.insert(key, std::move(font));
}

OverlayTextCache::Text &OverlayTextCache::text(const Font &font, const QString &text, const QPaintDevice *device)
{
    startOverOnAnotherThread();
    TextKey key {font.id, text};
    if (const auto it = m_texts.find(key); it != m_texts.end())
        return *it;
    // At most two generations of 1024 texts are held; the older one is dropped here as a whole.
    if (m_texts.size() >= kTextsPerGeneration)
        m_previousTexts = std::exchange(m_texts, {});
    if (const auto it = m_previousTexts.find(key); it != m_previousTexts.end()) {
        Text found = std::move(*it);
        m_previousTexts.erase(it);
        return *m_texts.insert(std::move(key), std::move(found));
    }
    Text made;
    made.width = QFontMetricsF(font.font, device).horizontalAdvance(text);
    return *m_texts.insert(std::move(key), std::move(made));
}

const QList<QGlyphRun> &OverlayTextCache::glyphsOf(
    const Font &font, const QString &string, Text &text, const QPaintDevice *device)
{
    // An engaged but empty list means the text was shaped and has no runs, so it is not shaped
    // again.
    if (text.glyphs)
        return *text.glyphs;
    QTextLayout layout(string, font.font, device);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setWrapMode(QTextOption::NoWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    // Wide enough for one line: 8388607, which still fits an int in the layout's fixed point of
    // 1/64 pixel.
    if (line.isValid())
        line.setLineWidth(std::numeric_limits<int>::max() / 256);
    layout.endLayout();
    QList<QGlyphRun> runs = line.isValid() ? line.glyphRuns() : QList<QGlyphRun> {};
    // the runs sit on the line's baseline; the painter places them on ours
    const double baseline = line.isValid() ? line.y() + line.ascent() : 0.0;
    QRectF bounds;
    for (QGlyphRun &run : runs) {
        // the line's box of the run and every glyph's own box, whichever reaches further
        bounds = bounds.united(run.boundingRect().translated(0, -baseline));
        // Moves the glyphs so that the baseline is y = 0: with an ascent of 12, a glyph at y = 12
        // goes to 0.
        QList<QPointF> positions = run.positions();
        for (QPointF &p : positions)
            p.ry() -= baseline;
        run.setPositions(positions);
        const QRawFont font = run.rawFont();
        const QList<quint32> indexes = run.glyphIndexes();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i)
            bounds = bounds.united(font.boundingRect(indexes[i]).translated(positions[i]));
    }
    text.glyphBounds = bounds;
    text.glyphs = std::move(runs);
    return *text.glyphs;
}

} // namespace quintrel
