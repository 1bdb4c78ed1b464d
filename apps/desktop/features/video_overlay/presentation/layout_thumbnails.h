#pragma once

#include "apps/desktop/features/video_overlay/presentation/layout_library_row.h"

#include <QtCore/QHash>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtGui/QImage>

#include <memory>

class QPalette;

namespace quintrel {

class AppLocalizations;
class OverlayTextCache;

// The list's row thumbnails, each painted once per version of its layout: rows are presented
// again on every selection change.
class LayoutThumbnails final {
public:
    static constexpr int kWidth = 64;
    static constexpr int kHeight = 40;

    // Shares the text cache of the detail preview: the layouts repeat their fonts and texts.
    explicit LayoutThumbnails(std::shared_ptr<OverlayTextCache> texts);

    const QImage &of(const LayoutLibraryRow &row, const QPalette &palette, qreal ratio, const AppLocalizations &l10n);
    QImage imageOf(const QString &rowKey) const { return m_thumbnails.value(rowKey).image; }
    // Forgets the rows that are gone.
    void keepOnly(const QStringList &rowKeys);
    void clear() { m_thumbnails.clear(); }

private:
    struct Thumbnail {
        SessionVideoLayoutDocument layout {QString()};
        QImage image;
    };
    QHash<QString, Thumbnail> m_thumbnails;
    std::shared_ptr<OverlayTextCache> m_texts;
};

} // namespace quintrel
