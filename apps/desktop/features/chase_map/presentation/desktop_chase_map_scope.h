#pragma once

#include "quintrel_ui/features/video_overlay/presentation/session_video_overlay_preview_widget.h"

#include <QtWidgets/QWidget>

#include <memory>

namespace quintrel {

class DesktopChaseMap;

// Sits at the root of the window and carries the run's chase map to every screen below it;
// a screen finds the layer builder by walking up its parents.
class DesktopChaseMapScope final : public QWidget {
    Q_OBJECT

public:
    // Takes ownership of content; a null map makes a scope without a chase map.
    DesktopChaseMapScope(std::shared_ptr<DesktopChaseMap> map, QWidget *content, QWidget *parent = nullptr);

    const std::shared_ptr<DesktopChaseMap> &chaseMap() const { return m_map; }

    // The nearest scope's layer builder bound to its chase map, or an empty builder when no scope
    // with a chase map lies above the widget.
    static ChaseMapLayerBuilder layerBuilderOf(const QWidget *widget);

private:
    std::shared_ptr<DesktopChaseMap> m_map;
};

} // namespace quintrel
