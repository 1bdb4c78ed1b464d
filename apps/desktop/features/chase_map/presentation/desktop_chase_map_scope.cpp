/*
 * Hosts the window's content in a column without margins and lets a widget further down reach the
 * run's chase map without being handed it. The lookup climbs the parent links, stops at the first
 * scope it meets and returns a builder that may outlive the scope; once the map is gone, that
 * builder yields null instead of a layer.
 */
#include "apps/desktop/features/chase_map/presentation/desktop_chase_map_scope.h"

#include "apps/desktop/features/chase_map/data/desktop_chase_map.h"

#include <QtWidgets/QVBoxLayout>

namespace quintrel {

DesktopChaseMapScope::DesktopChaseMapScope(std::shared_ptr<DesktopChaseMap> map, QWidget *content, QWidget *parent)
    : QWidget(parent)
    , m_map(std::move(map))
{
    setObjectName(QStringLiteral("desktop-chase-map-scope"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    if (content)
        layout->addWidget(content);
}

ChaseMapLayerBuilder DesktopChaseMapScope::layerBuilderOf(const QWidget *widget)
{
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        const auto *scope = qobject_cast<const DesktopChaseMapScope *>(w);
        if (!scope)
            continue;
        // A nearer scope without a map ends the search, so it hides a scope with a map higher up.
        if (!scope->m_map)
            return {};
        // Weak, so a layer built late never keeps the run's chase map alive past its scope.
        std::weak_ptr<DesktopChaseMap> weak = scope->m_map;
        return [weak](QWidget *parent, const ChaseMapLayerSpec &spec) -> QWidget * {
            const auto map = weak.lock();
            return map ? map->layerBuilder(parent, spec) : nullptr;
        };
    }
    return {};
}

} // namespace quintrel
