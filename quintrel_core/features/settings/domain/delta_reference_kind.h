#pragma once

#include <QtCore/QString>

#include <array>

namespace quintrel {

// What a lap delta is measured against; the name is the stored form.
enum class DeltaReferenceKind {
    sessionBest,
    todayBest,
    allTimeBest,
    optimal,
    friendsTodayBest,
    friendsAllTimeBest,
    friendLap,
    leaderboardLap,
};

inline constexpr std::array<DeltaReferenceKind, 8> kDeltaReferenceKinds = {
    DeltaReferenceKind::sessionBest,      DeltaReferenceKind::todayBest,
    DeltaReferenceKind::allTimeBest,      DeltaReferenceKind::optimal,
    DeltaReferenceKind::friendsTodayBest, DeltaReferenceKind::friendsAllTimeBest,
    DeltaReferenceKind::friendLap,        DeltaReferenceKind::leaderboardLap,
};

QString enumName(DeltaReferenceKind kind);

} // namespace quintrel
