#pragma once

#include "quintrel_core/features/video_overlay/data/preferences_video_layout_store.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_local_store.h"
#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"

namespace quintrel {

// The layout library of this computer only, for runs without the cloud backend. The store
// must outlive it.
class LocalVideoLayoutRepository final : public VideoLayoutLibraryRepository {
public:
    explicit LocalVideoLayoutRepository(VideoLayoutLibraryLocalStore &store)
        : m_store(store)
    {
    }

    QCoro::Task<SessionVideoLayoutLibrary> loadLibrary() override;
    // Fails with VideoLayoutStoreError when the store refuses; nothing is published then.
    QCoro::Task<void> saveLibrary(SessionVideoLayoutLibrary library) override;
    BroadcastStream<SessionVideoLayoutLibrary> &watchLibrary() override { return m_changes; }

private:
    VideoLayoutLibraryLocalStore &m_store;
    BroadcastStream<SessionVideoLayoutLibrary> m_changes {Delivery::Posted};
};

} // namespace quintrel
