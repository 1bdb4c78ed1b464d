#pragma once

#include "quintrel_core/features/video_overlay/domain/video_layout_library_repository.h"

namespace quintrel::testing {

// A library that is empty and never changes, for editor parts that do not save.
class IdleLayoutRepository final : public VideoLayoutLibraryRepository {
public:
    QCoro::Task<SessionVideoLayoutLibrary> loadLibrary() override { co_return SessionVideoLayoutLibrary::empty(); }
    QCoro::Task<void> saveLibrary(SessionVideoLayoutLibrary) override { co_return; }
    BroadcastStream<SessionVideoLayoutLibrary> &watchLibrary() override { return m_changes; }

private:
    BroadcastStream<SessionVideoLayoutLibrary> m_changes;
};

} // namespace quintrel::testing
