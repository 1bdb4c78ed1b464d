#pragma once

#include "quintrel_core/features/video_overlay/domain/built_in_video_overlay_layout.h"
#include "quintrel_core/features/video_overlay/domain/session_video_layout_library.h"
#include "quintrel_core/platform/broadcast_stream.h"

#include <QCoro/QCoroTask>

namespace quintrel {

// The user's layout library as screens see it.
class VideoLayoutLibraryRepository {
public:
    virtual ~VideoLayoutLibraryRepository() = default;

    // The empty library when nothing readable is stored.
    virtual QCoro::Task<SessionVideoLayoutLibrary> loadLibrary() = 0;
    virtual QCoro::Task<void> saveLibrary(SessionVideoLayoutLibrary library) = 0;
    // Libraries saved or adopted after subscribing; no initial value, so call loadLibrary first.
    virtual BroadcastStream<SessionVideoLayoutLibrary> &watchLibrary() = 0;
};

// What start-up hands to the layout screens.
struct VideoOverlayLayouts {
    VideoLayoutLibraryRepository &repository;
    const BuiltInVideoOverlayLayoutCatalogSource &builtInCatalogSource;
};

} // namespace quintrel
