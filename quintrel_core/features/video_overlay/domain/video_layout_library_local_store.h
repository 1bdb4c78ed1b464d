#pragma once

#include "quintrel_core/features/video_overlay/domain/session_video_layout_library.h"

namespace quintrel {

// The layout library kept on this computer.
class VideoLayoutLibraryLocalStore {
public:
    virtual ~VideoLayoutLibraryLocalStore() = default;

    // The empty library when nothing readable is stored.
    virtual SessionVideoLayoutLibrary load() const = 0;
    virtual void save(const SessionVideoLayoutLibrary &library) = 0;
};

} // namespace quintrel
