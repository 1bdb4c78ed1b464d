#include "quintrel_core/features/settings/domain/delta_reference_kind.h"

namespace quintrel {

QString enumName(DeltaReferenceKind kind)
{
    switch (kind) {
    case DeltaReferenceKind::sessionBest: return QStringLiteral("sessionBest");
    case DeltaReferenceKind::todayBest: return QStringLiteral("todayBest");
    case DeltaReferenceKind::allTimeBest: return QStringLiteral("allTimeBest");
    case DeltaReferenceKind::optimal: return QStringLiteral("optimal");
    case DeltaReferenceKind::friendsTodayBest: return QStringLiteral("friendsTodayBest");
    case DeltaReferenceKind::friendsAllTimeBest: return QStringLiteral("friendsAllTimeBest");
    case DeltaReferenceKind::friendLap: return QStringLiteral("friendLap");
    case DeltaReferenceKind::leaderboardLap: return QStringLiteral("leaderboardLap");
    }
    return {};
}

} // namespace quintrel
