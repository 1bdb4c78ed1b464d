#pragma once

#include "quintrel_core/features/session_video/domain/session_video_segment.h"
#include "quintrel_core/features/video_sync/domain/session_video_sync_alignment.h"
#include "quintrel_core/platform/change_notifier.h"
#include "quintrel_core/platform/shared_future.h"

#include <QCoro/QCoroTask>

#include <QtCore/QList>
#include <QtCore/QString>

#include <functional>
#include <optional>

namespace quintrel {

enum class SessionVideoSyncSelectionResult { selected, unchanged, saveFailed, superseded };

// Which clip group the sync workspace edits, one representative clip per group (reference group
// first) and the selected secondary group's working and saved offsets. A pending secondary edit
// is saved through the callback before the selection moves; requests that a newer selection,
// a configure that moved the selection or dispose overtook answer superseded and change nothing.
// UI thread only; running work must not outlive the controller. Logs to
// "session_video_sync_selection".
class SessionVideoSyncSelectionController final : public ChangeNotifier {
public:
    // Saves a secondary group's offset; true on success.
    using SaveOffset = std::function<QCoro::Task<bool>(QString groupId, qint64 syncOffsetMs)>;

    explicit SessionVideoSyncSelectionController(SaveOffset save);

    void configure(SessionVideoSyncAlignmentPtr alignment, std::optional<QString> referenceGroupId,
        qint64 referenceOffsetMs, const QList<SessionVideoSegment> &segments, bool resetToReference = false,
        std::optional<QString> selectedGroupId = std::nullopt);
    QCoro::Task<SessionVideoSyncSelectionResult> selectGroup(QString groupId);

    const QList<SessionVideoSegment> &representatives() const { return m_representatives; }
    const std::optional<QString> &referenceGroupId() const { return m_referenceGroupId; }
    const std::optional<QString> &selectedGroupId() const { return m_selectedGroupId; }
    std::optional<SessionVideoSegment> selectedSegment() const;
    qint64 selectedOffsetMs() const;
    bool isReferenceSelected() const;
    bool hasUnsavedSecondaryOffset() const;
    bool isSaving() const { return m_pendingSave.has_value(); }

    bool setSelectedOffsetMs(qint64 offsetMs);
    void discardSelectedOffset();
    void setPersistedSelectedOffset(qint64 offsetMs);
    void setReferenceOffsetMs(qint64 offsetMs);
    // False when nothing is unsaved, else the pending save's answer.
    QCoro::Task<bool> saveSelectedSecondaryOffset();

    void dispose() override;

private:
    const SessionVideoSegment *representativeOf(const std::optional<QString> &groupId) const;
    qint64 rebasedOffsetOf(const SessionVideoSegment &segment) const;
    SessionVideoSyncSelectionResult publishSelection(const QString &groupId, quint64 generation);
    SharedFuture<bool> persistPendingSecondaryOffset();
    QCoro::Task<bool> performSave(QString groupId, qint64 offsetMs);

    SaveOffset m_save;
    QList<SessionVideoSegment> m_representatives;
    std::optional<QString> m_referenceGroupId;
    std::optional<QString> m_selectedGroupId;
    qint64 m_referenceOffsetMs = 0;
    SessionVideoSyncAlignmentPtr m_alignment;
    qint64 m_workingOffsetMs = 0;
    qint64 m_savedOffsetMs = 0;
    quint64 m_generation = 0;
    std::optional<SharedFuture<bool>> m_pendingSave;
};

} // namespace quintrel
