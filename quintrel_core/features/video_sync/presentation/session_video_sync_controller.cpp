/*
 * Keeps the reference offset being edited apart from the one last saved, and ties each save to a
 * fixed target. beginReferenceOffsetSave copies the working offset into m_saveTarget, the caller
 * reads and stores it, and completeReferenceOffsetSave makes it the saved value on success.
 * Changes go through setState, which tells the listeners.
 */
#include "quintrel_core/features/video_sync/presentation/session_video_sync_controller.h"

#include <stdexcept>

namespace quintrel {

namespace {

[[noreturn]] void throwNoReferenceSave()
{
    throw std::logic_error("No reference-offset save is active.");
}

} // namespace

// An unset field keeps its old value; a field set to false or zero still counts as a change.
SessionVideoSyncState SessionVideoSyncState::copyWith(const Changes &changes) const
{
    SessionVideoSyncState next = *this;
    if (changes.referenceOffset)
        next.referenceOffset = *changes.referenceOffset;
    if (changes.savedReferenceOffset)
        next.savedReferenceOffset = *changes.savedReferenceOffset;
    if (changes.isSavingReferenceOffset)
        next.isSavingReferenceOffset = *changes.isSavingReferenceOffset;
    return next;
}

SessionVideoSyncController::SessionVideoSyncController(std::chrono::microseconds initialReferenceOffset)
    : m_state {initialReferenceOffset, initialReferenceOffset, false}
{
}

void SessionVideoSyncController::setState(const SessionVideoSyncState &state)
{
    // Every assignment tells the listeners, even an equal one: the page redraws from it.
    m_state = state;
    notifyListeners();
}

bool SessionVideoSyncController::setReferenceOffset(std::chrono::microseconds offset)
{
    if (offset == m_state.referenceOffset)
        return false;
    setState(m_state.copyWith({.referenceOffset = offset}));
    return true;
}

void SessionVideoSyncController::discardReferenceOffset()
{
    setReferenceOffset(m_state.savedReferenceOffset);
}

bool SessionVideoSyncController::beginReferenceOffsetSave()
{
    if (m_state.isSavingReferenceOffset || !m_state.hasUnsavedReferenceOffset())
        return false;
    m_saveTarget = m_state.referenceOffset;
    setState(m_state.copyWith({.isSavingReferenceOffset = true}));
    return true;
}

std::chrono::microseconds SessionVideoSyncController::referenceSaveTarget() const
{
    if (!m_state.isSavingReferenceOffset || !m_saveTarget)
        throwNoReferenceSave();
    return *m_saveTarget;
}

// If a save begins at 500 and the user edits to 700 meanwhile, success gives saved 500 and working
// 700, so the edit is still unsaved. Failure clears only the saving flag, and the save can be
// begun again.
bool SessionVideoSyncController::completeReferenceOffsetSave(bool succeeded)
{
    if (!m_state.isSavingReferenceOffset || !m_saveTarget)
        return false;
    const auto target = *m_saveTarget;
    m_saveTarget.reset();
    SessionVideoSyncState::Changes changes {.isSavingReferenceOffset = false};
    if (succeeded)
        changes.savedReferenceOffset = target;
    setState(m_state.copyWith(changes));
    return true;
}

void SessionVideoSyncController::setPersistedReferenceOffset(std::chrono::microseconds offset)
{
    // Without a target, a save still under way finds nothing to complete and gets false.
    m_saveTarget.reset();
    setState({offset, offset, false});
}

void SessionVideoSyncController::refreshPersistedReferenceOffset(std::chrono::microseconds offset)
{
    SessionVideoSyncState::Changes changes {.savedReferenceOffset = offset};
    // The working offset follows only if it had no unsaved edit. Refreshing to 450 turns 300/300
    // into 450/450, but working 350 with saved 300 keeps its 350.
    if (m_state.referenceOffset == m_state.savedReferenceOffset)
        changes.referenceOffset = offset;
    setState(m_state.copyWith(changes));
}

} // namespace quintrel
