/*
 * Turns delta reference kinds into their stored names and back, and tells local from remote ones.
 * Reading compares the text with enumName for the listed kinds, so changing a returned name makes
 * values already stored unreadable.
 */
#include "quintrel_core/features/settings/domain/delta_reference_kind.h"

namespace quintrel {

QString enumName(DeltaReferenceKind kind)
{
    // Without a default label a compiler can warn when a new kind lacks a name; the empty string
    // is left for values outside the enum.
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

bool isRemoteReference(DeltaReferenceKind kind)
{
    switch (kind) {
    case DeltaReferenceKind::friendsTodayBest:
    case DeltaReferenceKind::friendsAllTimeBest:
    case DeltaReferenceKind::friendLap:
    case DeltaReferenceKind::leaderboardLap:
        return true;
    case DeltaReferenceKind::sessionBest:
    case DeltaReferenceKind::todayBest:
    case DeltaReferenceKind::allTimeBest:
    case DeltaReferenceKind::optimal:
        break;
    }
    return false;
}

bool canBeDefaultReference(DeltaReferenceKind kind) { return !isRemoteReference(kind); }

std::optional<DeltaReferenceKind> deltaReferenceKindFromStorageValue(const std::optional<QString> &text)
{
    if (!text)
        return std::nullopt;
    // A kind missing from kDeltaReferenceKinds would be written but never read back; unknown text
    // gives none, and case counts.
    for (DeltaReferenceKind kind : kDeltaReferenceKinds) {
        if (enumName(kind) == *text)
            return kind;
    }
    return std::nullopt;
}

} // namespace quintrel
