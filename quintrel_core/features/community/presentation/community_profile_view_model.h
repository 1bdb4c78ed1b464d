#pragma once

#include "quintrel_core/features/community/domain/community_records.h"
#include "quintrel_core/platform/change_notifier.h"

#include <QCoro/QCoroTask>

#include <memory>
#include <optional>

namespace quintrel {

class CommunityProfileRepository;

enum class HandleStatus { unknown, checking, available, taken, invalid };

QString nameOf(HandleStatus status);

// The profile form's transient state: the username check and the save in flight. UI thread
// only; logs to "community_profile"; no operation throws. The repository must outlive it.
class CommunityProfileViewModel final : public ChangeNotifier {
public:
    explicit CommunityProfileViewModel(CommunityProfileRepository &repository);
    ~CommunityProfileViewModel() override;

    HandleStatus handleStatus() const { return m_status; }
    bool isSaving() const { return m_saving; }
    bool saveFailed() const { return m_saveFailed; }

    // An answer for a text the member has since edited is dropped, so the status always
    // belongs to the latest text.
    QCoro::Task<> checkHandle(QString text);
    // None when another save runs, the handle is taken or the save failed.
    QCoro::Task<std::optional<CommunityProfile>> save(bool activityFeedOptIn, QString displayName, QString handle, bool leaderboardOptIn);
    // Only the given opt-ins are written; false when another save runs or a write failed.
    QCoro::Task<bool> saveOptIns(std::optional<bool> activityFeedOptIn, std::optional<bool> leaderboardOptIn);
    void dispose() override;

private:
    CommunityProfileRepository &m_repository;
    HandleStatus m_status = HandleStatus::unknown;
    bool m_saving = false;
    bool m_saveFailed = false;
    qint64 m_checkGeneration = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace quintrel
