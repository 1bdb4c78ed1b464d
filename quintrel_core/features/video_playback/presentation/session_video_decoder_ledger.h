#pragma once

#include "quintrel_core/features/video_playback/domain/session_video_decoder_budget.h"
#include "quintrel_core/features/video_playback/presentation/value_notifier.h"

#include <QCoro/QCoroTask>

#include <QtCore/QSet>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace quintrel {

enum class SessionVideoDecoderOwner { tiles, voices };

// Which decoder requests each owner of one stage holds, priced with the budget against the
// other owner's holdings. capacity counts every change so a declined owner can try again.
class SessionVideoDecoderLedger {
public:
    using MachineFacts = std::function<QCoro::Task<SessionVideoDecoderFacts>()>;
    using StageRequest = std::function<std::optional<SessionVideoDecoderRequest>()>;
    struct Admission {
        SessionVideoDecoderFacts facts;
        QList<SessionVideoDecoderGrant> grants;
    };

    explicit SessionVideoDecoderLedger(MachineFacts machineFacts);

    QCoro::Task<Admission> admit(SessionVideoDecoderOwner owner, QList<SessionVideoDecoderRequest> requests,
                                 bool replace = false);
    void release(SessionVideoDecoderOwner owner, const QString &key);
    void releaseOwner(SessionVideoDecoderOwner owner);
    // Keeps only the tile holdings in keys; voices are never touched.
    void retainOnly(const QSet<QString> &keys);
    int heldBy(SessionVideoDecoderOwner owner) const;
    QList<SessionVideoDecoderRequest> holdingsForTesting(SessionVideoDecoderOwner owner) const;

    void setStageRequest(StageRequest stageRequest) { m_stageRequest = std::move(stageRequest); }
    // Bumps when the stage's request (with a known length) changed since the last one noted.
    void noteStage();

    ValueNotifier<qint64> &capacity() { return m_capacity; }
    const SessionVideoDecoderBudget &budget() const { return m_budget; }
    void dispose();
    bool isDisposed() const { return m_disposed; }

private:
    using Holdings = std::vector<std::pair<QString, SessionVideoDecoderRequest>>;
    Holdings &of(SessionVideoDecoderOwner owner) { return owner == SessionVideoDecoderOwner::tiles ? m_tiles : m_voices; }
    const Holdings &of(SessionVideoDecoderOwner owner) const
    {
        return owner == SessionVideoDecoderOwner::tiles ? m_tiles : m_voices;
    }
    void bump();

    SessionVideoDecoderBudget m_budget;
    MachineFacts m_machineFacts;
    StageRequest m_stageRequest;
    std::optional<SessionVideoDecoderRequest> m_notedStage;
    Holdings m_tiles;
    Holdings m_voices;
    ValueNotifier<qint64> m_capacity{0};
    bool m_disposed = false;
};

} // namespace quintrel
