#pragma once

#include "quintrel_core/features/chase_map/domain/chase_camera_projection.h"

#include <QtCore/QString>
#include <QtCore/QUrl>

#include <memory>

namespace quintrel {

// Where satellite tiles come from: one of two raster tile services.
class ChaseMapImagery {
public:
    static constexpr const char *kMapboxSourceId = "mapbox-satellite";
    static constexpr const char *kEsriSourceId = "esri-world-imagery";
    // The public hosts; a deployment may point them elsewhere.
    static QString defaultMapboxOrigin() { return QStringLiteral("https://api.mapbox.com"); }
    static QString defaultEsriOrigin() { return QStringLiteral("https://server.arcgisonline.com"); }

    ChaseMapImagery(QString source, int maxZoom, bool retina, QString urlTemplate, QString accessToken = {});

    // A token selects the double-density source; blanks or nothing select the shared Esri source.
    static std::shared_ptr<const ChaseMapImagery> forToken(
        const QString &accessToken, const QString &mapboxOrigin = defaultMapboxOrigin());
    static std::shared_ptr<const ChaseMapImagery> esriWorldImagery();
    static std::shared_ptr<const ChaseMapImagery> esriWorldImageryAt(const QString &origin);

    const QString &source() const { return m_source; }
    int maxZoom() const { return m_maxZoom; }
    bool retina() const { return m_retina; }
    const QString &urlTemplate() const { return m_urlTemplate; }
    bool hasAccessToken() const { return !m_accessToken.isEmpty(); }

    QUrl urlFor(const ChaseTileKey &key, bool highDensity) const;

private:
    QString m_source;
    int m_maxZoom;
    bool m_retina;
    QString m_urlTemplate;
    QString m_accessToken; // a secret of the deployment: never logged
};

} // namespace quintrel
