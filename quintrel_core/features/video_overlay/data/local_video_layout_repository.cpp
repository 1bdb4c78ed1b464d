/*
 * Keeps the library in the local store alone; a save reaches the store first and only then the
 * watchers.
 */
#include "quintrel_core/features/video_overlay/data/local_video_layout_repository.h"

namespace quintrel {

QCoro::Task<SessionVideoLayoutLibrary> LocalVideoLayoutRepository::loadLibrary() { co_return m_store.load(); }

QCoro::Task<void> LocalVideoLayoutRepository::saveLibrary(SessionVideoLayoutLibrary library)
{
    m_store.save(library);
    m_changes.publish(library);
    co_return;
}

} // namespace quintrel
