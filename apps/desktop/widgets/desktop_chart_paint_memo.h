#pragma once

#include <QtCore/QHash>
#include <QtCore/QMutex>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QStaticText>
#include <QtGui/QTextOption>

#include <algorithm>
#include <list>
#include <optional>
#include <tuple>
#include <vector>

namespace quintrel {

// What a bar row's painter built on its last paint: the bars' outlines (unions are dear) and its
// texts measured and laid out. A row keeps one across the painters it is given, so that a paint
// where only the cursor moved builds none of them again. Entries are keyed on all they are built
// from; a paint holds the memo's lock, so painters on several threads may share one.
class DesktopChartPaintMemo {
public:
    using ShapeKey = std::tuple<QRectF, double, int>; // box, corner radius, kind of bar
    // The texts of one font in one direction.
    struct Texts {
        QFont font;
        Qt::LayoutDirection direction;
        QFontMetricsF metrics{font};
        QHash<QString, std::pair<double, std::optional<QStaticText>>> entries; // advance, layout

        std::pair<double, std::optional<QStaticText>> &entry(const QString &text)
        {
            if (const auto it = entries.find(text); it != entries.end())
                return *it;
            if (entries.size() >= 512) // many times a row's texts
                entries.clear();
            return *entries.insert(text, {metrics.horizontalAdvance(text), std::nullopt});
        }
        double advance(const QString &text) { return entry(text).first; }
        // As QPainter::drawText(baseline, text) with the font set (the layout is made on the first
        // draw, for the painter's transform); texts a static layout would break, tab or format
        // otherwise are drawn so.
        void draw(QPainter &painter, const QPointF &baseline, const QString &text)
        {
            const auto plain = [](QChar c) {
                return c.isPrint() && c.category() != QChar::Separator_Line && c.category() != QChar::Separator_Paragraph;
            };
            if (painter.layoutDirection() != direction || !std::all_of(text.begin(), text.end(), plain))
                return painter.drawText(baseline, text);
            auto &layout = entry(text).second;
            if (!layout) {
                QTextOption option;
                option.setTextDirection(direction);
                layout.emplace(text);
                layout->setTextFormat(Qt::PlainText);
                layout->setTextOption(option);
            }
            painter.drawStaticText(QPointF(baseline.x(), baseline.y() - metrics.ascent()), *layout);
        }
    };
    class Paint {
    public:
        explicit Paint(DesktopChartPaintMemo &memo)
            : m_memo(memo)
            , m_lock(&memo.m_mutex)
        {
        }
        ~Paint()
        {
            std::swap(m_memo.m_shapes, m_memo.m_lastShapes);
            m_memo.m_shapes.clear();
        }
        // This paint's next outline: the last paint's in the same place when built from the same key.
        template <typename Build>
        const QPainterPath &shape(const ShapeKey &key, Build &&build)
        {
            auto &shapes = m_memo.m_shapes;
            const auto &last = m_memo.m_lastShapes;
            const size_t i = shapes.size();
            shapes.push_back(i < last.size() && last[i].first == key ? last[i] : std::pair(key, build()));
            return shapes.back().second;
        }
        Texts &texts(const QFont &font, Qt::LayoutDirection direction)
        {
            auto &sets = m_memo.m_texts;
            for (auto it = sets.begin(); it != sets.end(); ++it) {
                if (it->direction == direction && it->font == font) {
                    sets.splice(sets.end(), sets, it);
                    return sets.back();
                }
            }
            if (sets.size() >= 4) // the least used of a few fonts: the text scale may change
                sets.pop_front();
            return sets.emplace_back(Texts{font, direction});
        }

    private:
        DesktopChartPaintMemo &m_memo;
        QMutexLocker<QMutex> m_lock;
    };

private:
    QMutex m_mutex;
    std::vector<std::pair<ShapeKey, QPainterPath>> m_shapes, m_lastShapes;
    std::list<Texts> m_texts;
};

} // namespace quintrel
