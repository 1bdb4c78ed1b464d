#pragma once

#include "quintrel_core/platform/json.h"

#include <QtCore/QHashFunctions>
#include <QtCore/QString>

#include <optional>
#include <stdexcept>

namespace quintrel {

// A format key that holds a value of the wrong JSON type; the sidecar read that met it fails.
class VideoMediaFormatTypeError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Display size, codecs and audio layout of one video file. Only the display size is ever
// probed here; the other fields come from stored sidecars and go back unchanged.
struct VideoMediaFormat {
    std::optional<qint64> displayWidth;
    std::optional<qint64> displayHeight;
    std::optional<QString> videoCodec;
    std::optional<QString> audioCodec;
    std::optional<bool> hasAudio;
    std::optional<qint64> audioSampleRateHz;
    std::optional<qint64> audioChannels;

    bool operator==(const VideoMediaFormat &) const = default;

    // Only the present fields; hasAudio comes before audioCodec.
    Json toJson() const;
    // None for a non-object or when every field is absent. Throws VideoMediaFormatTypeError
    // when an integer key holds text, a boolean, an array or an object.
    static std::optional<VideoMediaFormat> maybeFromJson(const Json &value);

    // The first difference that keeps two clips from being joined; a field absent on either
    // side never differs.
    std::optional<QString> mismatchAgainst(const VideoMediaFormat &other) const;

    // "VideoMediaFormat(1920x1080, h264, hasAudio=true, aac 48000Hz x2)", absent values as null.
    QString toString() const;
};

size_t qHash(const VideoMediaFormat &format, size_t seed = 0) noexcept;

} // namespace quintrel
