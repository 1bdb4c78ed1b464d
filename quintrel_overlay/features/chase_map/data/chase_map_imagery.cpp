/*
 * Map tiles are described by a source with a URL template, from which the address of each tile is
 * built. forToken chooses the source: Mapbox when there is a token, otherwise the shared Esri one.
 * urlFor then fills the template in for a tile.
 */
#include "quintrel_overlay/features/chase_map/data/chase_map_imagery.h"

#include <QtCore/QUrlQuery>

namespace quintrel {

ChaseMapImagery::ChaseMapImagery(QString source, int maxZoom, bool retina, QString urlTemplate, QString accessToken)
    : m_source(std::move(source))
    , m_maxZoom(maxZoom)
    , m_retina(retina)
    , m_urlTemplate(std::move(urlTemplate))
    , m_accessToken(std::move(accessToken))
{
}

std::shared_ptr<const ChaseMapImagery> ChaseMapImagery::forToken(
    const QString &accessToken, const QString &mapboxOrigin)
{
    // Trimming comes first, so a token of nothing but spaces counts as none.
    const QString token = accessToken.trimmed();
    if (token.isEmpty())
        return esriWorldImagery();
    return std::make_shared<const ChaseMapImagery>(QString::fromLatin1(kMapboxSourceId), 20, true,
        mapboxOrigin + QStringLiteral("/v4/mapbox.satellite/{z}/{x}/{y}{r}.jpg90"), token);
}

std::shared_ptr<const ChaseMapImagery> ChaseMapImagery::esriWorldImagery()
{
    // Built on the first call and shared by later ones, whereas esriWorldImageryAt makes a new
    // object each time.
    static const auto shared = esriWorldImageryAt(defaultEsriOrigin());
    return shared;
}

std::shared_ptr<const ChaseMapImagery> ChaseMapImagery::esriWorldImageryAt(const QString &origin)
{
    // The row {y} stands before the column {x} here, the reverse of the Mapbox template.
    return std::make_shared<const ChaseMapImagery>(QString::fromLatin1(kEsriSourceId), 19, false,
        origin + QStringLiteral("/ArcGIS/rest/services/World_Imagery/MapServer/tile/{z}/{y}/{x}"));
}

QUrl ChaseMapImagery::urlFor(const ChaseTileKey &key, bool highDensity) const
{
    QString text = m_urlTemplate;
    text.replace(QStringLiteral("{z}"), QString::number(key.z));
    text.replace(QStringLiteral("{x}"), QString::number(key.x));
    text.replace(QStringLiteral("{y}"), QString::number(key.y));
    text.replace(QStringLiteral("{r}"), highDensity && m_retina ? QStringLiteral("@2x") : QString());
    QUrl url(text);
    if (!m_accessToken.isEmpty()) {
        QUrlQuery query(url);
        // Any token already in the address is removed first, so the parameter appears once.
        query.removeAllQueryItems(QStringLiteral("access_token"));
        query.addQueryItem(QStringLiteral("access_token"), m_accessToken);
        url.setQuery(query);
    }
    return url;
}

} // namespace quintrel
