#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_document.h"
#include "quintrel_core/features/video_overlay/domain/video_overlay_layout_orientation.h"

#include <QtCore/QList>

#include <map>
#include <optional>

namespace quintrel {

// The default layout of each orientation for this run: the built-in one until the shipped
// asset or a remote override is applied. Nothing here is stored. Made once at start-up and
// handed to whoever needs the defaults; UI loop only.
class DefaultVideoOverlayLayouts {
public:
    // Id "default", landscape, eight elements.
    static const SessionVideoLayoutDocument &builtInDefault();

    // Never absent: the applied default, else the built-in one turned to the orientation.
    SessionVideoLayoutDocument defaultFor(VideoOverlayLayoutOrientation orientation) const;
    // Stores the document (with id "default" and the given orientation) as that orientation's
    // default; a landscape one also becomes the reference of the default test.
    void applyResolvedDefaultFor(VideoOverlayLayoutOrientation orientation, const SessionVideoLayoutDocument &document);
    void applyResolvedDefault(const SessionVideoLayoutDocument &document)
    {
        applyResolvedDefaultFor(VideoOverlayLayoutOrientation::landscape, document);
    }

    // The elements a layout is compared with to tell whether it is the default one.
    const QList<SessionVideoLayoutWidget> &resolvedDefaultWidgets() const { return m_resolvedWidgets; }
    bool isDefaultEquivalent(const SessionVideoLayoutDocument &layout) const
    {
        return layout.isDefaultEquivalent(m_resolvedWidgets);
    }

private:
    std::map<VideoOverlayLayoutOrientation, SessionVideoLayoutDocument> m_resolved;
    mutable std::map<VideoOverlayLayoutOrientation, SessionVideoLayoutDocument> m_reoriented;
    QList<SessionVideoLayoutWidget> m_resolvedWidgets = builtInDefault().widgets;
};

// The document with id "default", copied only when it has another.
SessionVideoLayoutDocument withDefaultLayoutId(const SessionVideoLayoutDocument &document);

} // namespace quintrel
