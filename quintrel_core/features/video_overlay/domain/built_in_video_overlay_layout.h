#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"

#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One layout of the catalogue shipped with the program; its document carries its id and
// orientation.
struct BuiltInVideoOverlayLayout {
    static constexpr QStringView kIdPrefix = u"builtin:";

    QString slug; // non-empty; names the layout's localised title
    VideoOverlayLayoutOrientation orientation = VideoOverlayLayoutOrientation::landscape;
    SessionVideoLayoutDocument layout {QString()};

    QString id() const { return idFor(slug); }
    static QString idFor(const QString &slug) { return kIdPrefix.toString() + slug; }
    // Built-in layouts carry ids with the "builtin:" prefix.
    static bool isBuiltInId(const std::optional<QString> &id) { return id && id->startsWith(kIdPrefix); }

    bool operator==(const BuiltInVideoOverlayLayout &) const = default;
};

// Where the built-in catalogue comes from. Loading never fails: what cannot be read is left out.
class BuiltInVideoOverlayLayoutCatalogSource {
public:
    virtual ~BuiltInVideoOverlayLayoutCatalogSource() = default;
    virtual QList<BuiltInVideoOverlayLayout> load() const = 0;
};

} // namespace quintrel
