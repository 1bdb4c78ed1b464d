#pragma once

#include "quintrel_core/platform/change_notifier.h"

#include <chrono>
#include <optional>

namespace quintrel {

// The reference clip group's offset as the sync workspace edits it.
struct SessionVideoSyncState {
    std::chrono::microseconds referenceOffset {0};
    std::chrono::microseconds savedReferenceOffset {0};
    bool isSavingReferenceOffset = false;

    bool hasUnsavedReferenceOffset() const { return referenceOffset != savedReferenceOffset; }

    struct Changes {
        std::optional<bool> isSavingReferenceOffset {};
        std::optional<std::chrono::microseconds> referenceOffset {};
        std::optional<std::chrono::microseconds> savedReferenceOffset {};
    };
    SessionVideoSyncState copyWith(const Changes &changes) const;

    bool operator==(const SessionVideoSyncState &) const = default;
};

// Holds the working and saved reference offset and the save protocol the page runs:
// begin, read the target, save it, complete with the outcome. Edits made while a save runs
// stay unsaved edits. UI thread only.
class SessionVideoSyncController final : public ChangeNotifier {
public:
    explicit SessionVideoSyncController(std::chrono::microseconds initialReferenceOffset);

    const SessionVideoSyncState &state() const { return m_state; }
    bool hasUnsavedReferenceOffset() const { return m_state.hasUnsavedReferenceOffset(); }

    bool setReferenceOffset(std::chrono::microseconds offset);
    void discardReferenceOffset();

    bool beginReferenceOffsetSave();
    // Throw std::logic_error without a running save.
    std::chrono::microseconds referenceSaveTarget() const;
    bool completeReferenceOffsetSave(bool succeeded);

    void setPersistedReferenceOffset(std::chrono::microseconds offset);
    void refreshPersistedReferenceOffset(std::chrono::microseconds offset);

private:
    void setState(const SessionVideoSyncState &state);

    SessionVideoSyncState m_state;
    std::optional<std::chrono::microseconds> m_saveTarget;
};

} // namespace quintrel
