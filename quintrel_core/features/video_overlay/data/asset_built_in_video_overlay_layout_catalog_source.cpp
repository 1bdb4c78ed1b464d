/*
 * Reads the manifest through the injected reader and turns its "layouts" entries into catalogue
 * items, in manifest order and with one item per slug. load() parses the manifest and drops
 * duplicates, while loadEntry() checks a single entry, reads the layout file it points to and
 * reports its own failures. load() therefore sees just a layout or nullopt, and one bad entry does
 * not stop the rest.
 */
#include "quintrel_core/features/video_overlay/data/asset_built_in_video_overlay_layout_catalog_source.h"

#include "quintrel_core/features/video_overlay/domain/video_layout_json.h"
#include "quintrel_core/platform/error_info.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/observability/app_observability.h"

#include <QtCore/QSet>

#include <stdexcept>

namespace quintrel {

namespace {

const QString &videoLayoutsScope()
{
    static const QString scope = QStringLiteral("video_layouts");
    return scope;
}

} // namespace

QList<BuiltInVideoOverlayLayout> AssetBuiltInVideoOverlayLayoutCatalogSource::load() const
{
    Json manifest;
    try {
        manifest = parseJson(m_reader(m_manifestPath));
    } catch (const std::exception &) {
        AppObservability::recordNonFatal(ErrorInfo::current(), QString(),
            QStringLiteral("builtin_layout_manifest_load_failed"), videoLayoutsScope(), std::nullopt,
            Json {{"manifest_path", toStd(m_manifestPath)}});
        return {};
    }
    // A manifest that parses but is no object, or has no "layouts" array, is not reported as an
    // error: it ends as an empty catalogue logged as 0/0.
    const Json *entries = manifest.is_object() ? jsonField(manifest, "layouts") : nullptr;
    QList<BuiltInVideoOverlayLayout> catalog;
    QSet<QString> slugs;
    qsizetype total = 0;
    if (entries && entries->is_array()) {
        total = qsizetype(entries->size());
        for (const Json &entry : *entries) {
            auto layout = loadEntry(entry);
            // The first entry that loads wins its slug. The slug is recorded only after loading,
            // so a broken entry does not block a later good one with the same slug. Three loadable
            // entries with slugs a, a, b give entries=2/3 in the log.
            if (!layout || slugs.contains(layout->slug))
                continue;
            slugs.insert(layout->slug);
            catalog.append(std::move(*layout));
        }
    }
    AppLog::of(videoLayoutsScope())
        .info(QStringLiteral("Loaded built-in layout catalog: entries=%1/%2.").arg(catalog.size()).arg(total));
    return catalog;
}

std::optional<BuiltInVideoOverlayLayout> AssetBuiltInVideoOverlayLayoutCatalogSource::loadEntry(const Json &entry) const
{
    if (!entry.is_object())
        return std::nullopt;
    const auto slug = jsonString(entry, "slug");
    const auto asset = jsonString(entry, "asset");
    const auto orientationName = jsonString(entry, "orientation");
    std::optional<VideoOverlayLayoutOrientation> orientation;
    if (orientationName)
        orientation = overlayFromWireName<VideoOverlayLayoutOrientation>(*orientationName);
    // A missing orientation leaves the optional empty, so it is rejected here together with a
    // missing or empty slug or asset.
    if (!slug || slug->isEmpty() || !asset || asset->isEmpty() || !orientation) {
        AppLog::of(videoLayoutsScope()).warning("Skipped malformed built-in layout manifest entry.");
        return std::nullopt;
    }
    // Built ahead of the try block because both failure reports below attach it.
    const Json parameters {{"slug", toStd(*slug)}, {"asset_path", toStd(*asset)}};
    try {
        const auto document = decodeVideoLayoutDocument(parseJson(m_reader(*asset)));
        if (!document) {
            // Nothing is in flight at this point, so the report is made from a local exception
            // object that is never thrown; the catch below uses the current one.
            const std::logic_error undecodable("Built-in layout asset was undecodable: " + asset->toStdString());
            AppObservability::recordNonFatal(ErrorInfo::make(undecodable), QString(),
                QStringLiteral("builtin_layout_asset_undecodable"), videoLayoutsScope(), std::nullopt, parameters);
            return std::nullopt;
        }
        BuiltInVideoOverlayLayout layout;
        layout.slug = *slug;
        layout.orientation = *orientation;
        // The manifest decides the orientation; the document keeps its name.
        layout.layout
            = document->copyWith({.id = BuiltInVideoOverlayLayout::idFor(*slug), .orientation = *orientation});
        return layout;
    } catch (const std::exception &) {
        AppObservability::recordNonFatal(ErrorInfo::current(), QString(),
            QStringLiteral("builtin_layout_asset_load_failed"), videoLayoutsScope(), std::nullopt, parameters);
        return std::nullopt;
    }
}

} // namespace quintrel
