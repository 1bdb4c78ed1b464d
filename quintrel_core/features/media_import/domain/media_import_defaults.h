#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <optional>

namespace quintrel {

// How the sound of imported clips and audio recordings is treated.
struct MediaImportDefaults {
    bool clipSoundBlend = false;
    bool clipSoundRumbleCutLeft = false;
    bool clipSoundRumbleCutRight = false;
    bool clipSoundAutoBalance = true;
    bool recordingRumbleCut = false;

    struct Changes {
        std::optional<bool> clipSoundBlend;
        std::optional<bool> clipSoundRumbleCutLeft;
        std::optional<bool> clipSoundRumbleCutRight;
        std::optional<bool> clipSoundAutoBalance;
        std::optional<bool> recordingRumbleCut;
    };
    MediaImportDefaults copyWith(const Changes &changes) const;

    // The value of a field by its JSON key; none for an unknown key.
    std::optional<bool> field(const QString &name) const;
    // The copy with that field set; an unknown key changes nothing.
    MediaImportDefaults withField(const QString &name, bool value) const;

    QString toString() const;
    bool operator==(const MediaImportDefaults &) const = default;
};

size_t qHash(const MediaImportDefaults &defaults, size_t seed = 0) noexcept;

// The five JSON keys, in their order; they are also the field names sync records.
const QStringList &mediaImportDefaultsFieldNames();

Json encodeMediaImportDefaults(const MediaImportDefaults &defaults);
// Each key counts only when it holds a boolean; otherwise that field keeps its default.
MediaImportDefaults decodeMediaImportDefaults(const Json &json);

} // namespace quintrel
