#pragma once

#include "quintrel_core/features/video_overlay/domain/video_layout_library_local_store.h"

#include <stdexcept>

namespace quintrel {

class PreferencesStore;

// The preferences store refused a write of the layout library or its sync state.
class VideoLayoutStoreError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The layout library of this computer, as JSON text under "videoLayouts.library".
class PreferencesVideoLayoutStore final : public VideoLayoutLibraryLocalStore {
public:
    static constexpr const char *kLibraryKey = "videoLayouts.library";

    explicit PreferencesVideoLayoutStore(PreferencesStore &preferences)
        : m_preferences(preferences)
    {
    }

    // The empty library when nothing readable is stored; the stored text stays until the next
    // save. A preset that cannot be read is kept as stored and written back by the next save.
    SessionVideoLayoutLibrary load() const override;
    // Throws VideoLayoutStoreError when the store refuses.
    void save(const SessionVideoLayoutLibrary &library) override;

private:
    PreferencesStore &m_preferences;
};

} // namespace quintrel
