#pragma once

#include <QtCore/QString>

#include <array>
#include <optional>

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
// References that need other users' data.
bool isRemoteReference(DeltaReferenceKind kind);
// Only local references may be the stored default.
bool canBeDefaultReference(DeltaReferenceKind kind);
// The first kind whose name equals the text exactly, or none.
std::optional<DeltaReferenceKind> deltaReferenceKindFromStorageValue(const std::optional<QString> &text);

} // namespace quintrel
