/*
 * Converts a clip's media format between stored JSON and optional fields, and compares two formats
 * field by field. On the way in, small readers turn unusable values into absent fields, which the
 * comparison then treats as unknown rather than as different. Integer keys are the strict case: a
 * non-numeric value throws out of the whole decode, while text and flag keys of the wrong type
 * read as absent. Mismatch messages and toString() share one way of printing an optional value.
 */
#include "quintrel_core/features/session_video/domain/video_media_format.h"

#include <cmath>
#include <limits>

namespace quintrel {

namespace {

// A missing key, a null, a number below 1 and a number too large for qint64 all read as absent; a
// value that is neither null nor a number throws. Fractions are cut toward zero before the test,
// so 1920.9 gives 1920 and 0.5 becomes 0, hence absent.
std::optional<qint64> videoFormatPositiveInt(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || it->is_null())
        return std::nullopt;
    if (!it->is_number())
        throw VideoMediaFormatTypeError(std::string("VideoMediaFormat: ") + key + " is not a number");
    std::optional<qint64> value;
    // Unsigned is tested first because is_number_integer() is true for unsigned numbers too, and
    // reading a huge one as int64_t would turn it negative.
    if (it->is_number_unsigned()) {
        const auto raw = it->get<std::uint64_t>();
        if (raw <= static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            value = static_cast<qint64>(raw);
    } else if (it->is_number_integer()) {
        value = it->get<std::int64_t>();
    } else {
        // Out of range counts as absent rather than wrapping into a plausible size.
        const double raw = std::trunc(it->get<double>());
        // The bounds sit just inside the qint64 range, since converting a double outside that
        // range is undefined behaviour. Infinity and NaN fail the finite test.
        if (std::isfinite(raw) && raw >= -9.2e18 && raw <= 9.2e18)
            value = static_cast<qint64>(raw);
    }
    if (!value || *value < 1)
        return std::nullopt;
    return value;
}

// Unlike the integer reader, a value of another type is not an error here. Blank text counts as
// absent, so " h264 " gives "h264" and "  " gives none.
std::optional<QString> videoFormatTrimmedText(const Json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    const QString text = fromStd(it->get<std::string>()).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

template <typename T> QString videoFormatShown(const std::optional<T> &value)
{
    if (!value)
        return QStringLiteral("null");
    if constexpr (std::is_same_v<T, bool>)
        return *value ? QStringLiteral("true") : QStringLiteral("false");
    else if constexpr (std::is_same_v<T, QString>)
        return *value;
    else
        return QString::number(*value);
}

// True only when both sides are present, so callers may dereference both values once it returns
// true.
template <typename T> bool videoFormatDiffers(const std::optional<T> &a, const std::optional<T> &b)
{
    return a && b && *a != *b;
}

} // namespace

Json VideoMediaFormat::toJson() const
{
    Json json = Json::object();
    if (displayWidth)
        json["displayWidth"] = *displayWidth;
    if (displayHeight)
        json["displayHeight"] = *displayHeight;
    if (videoCodec)
        json["videoCodec"] = *videoCodec;
    if (hasAudio)
        json["hasAudio"] = *hasAudio;
    if (audioCodec)
        json["audioCodec"] = *audioCodec;
    if (audioSampleRateHz)
        json["audioSampleRateHz"] = *audioSampleRateHz;
    if (audioChannels)
        json["audioChannels"] = *audioChannels;
    return json;
}

std::optional<VideoMediaFormat> VideoMediaFormat::maybeFromJson(const Json &value)
{
    if (!value.is_object())
        return std::nullopt;
    VideoMediaFormat format;
    format.displayWidth = videoFormatPositiveInt(value, "displayWidth");
    format.displayHeight = videoFormatPositiveInt(value, "displayHeight");
    format.videoCodec = videoFormatTrimmedText(value, "videoCodec");
    format.audioCodec = videoFormatTrimmedText(value, "audioCodec");
    if (const auto it = value.find("hasAudio"); it != value.end() && it->is_boolean())
        format.hasAudio = it->get<bool>();
    format.audioSampleRateHz = videoFormatPositiveInt(value, "audioSampleRateHz");
    format.audioChannels = videoFormatPositiveInt(value, "audioChannels");
    // An object whose fields were all dropped, such as {"displayWidth": 0}, gives none instead of
    // an empty format. {"hasAudio": false} still gives a format, because false is a present value.
    if (format == VideoMediaFormat {})
        return std::nullopt;
    return format;
}

std::optional<QString> VideoMediaFormat::mismatchAgainst(const VideoMediaFormat &other) const
{
    // Width and height are reported together even if one of them agrees: 1920x1080 against
    // 1280x720 gives "displaySize 1920x1080 vs 1280x720". A side lacking its height prints as
    // 1280xnull.
    if (videoFormatDiffers(displayWidth, other.displayWidth)
        || videoFormatDiffers(displayHeight, other.displayHeight)) {
        return QStringLiteral("displaySize ") + videoFormatShown(displayWidth) + u'x' + videoFormatShown(displayHeight)
            + QStringLiteral(" vs ") + videoFormatShown(other.displayWidth) + u'x'
            + videoFormatShown(other.displayHeight);
    }
    const auto line = [](const char *label, const QString &a, const QString &b) {
        return QString::fromLatin1(label) + u' ' + a + QStringLiteral(" vs ") + b;
    };
    // The checks run from picture to sound and the first hit returns, so a pair differing in both
    // codec and channels reports just the codec.
    if (videoFormatDiffers(videoCodec, other.videoCodec))
        return line("videoCodec", *videoCodec, *other.videoCodec);
    if (videoFormatDiffers(hasAudio, other.hasAudio))
        return line("hasAudio", videoFormatShown(hasAudio), videoFormatShown(other.hasAudio));
    if (videoFormatDiffers(audioCodec, other.audioCodec))
        return line("audioCodec", *audioCodec, *other.audioCodec);
    if (videoFormatDiffers(audioSampleRateHz, other.audioSampleRateHz))
        return line("audioSampleRate", videoFormatShown(audioSampleRateHz), videoFormatShown(other.audioSampleRateHz));
    if (videoFormatDiffers(audioChannels, other.audioChannels))
        return line("audioChannels", videoFormatShown(audioChannels), videoFormatShown(other.audioChannels));
    return std::nullopt;
}

QString VideoMediaFormat::toString() const
{
    return QStringLiteral("VideoMediaFormat(") + videoFormatShown(displayWidth) + u'x' + videoFormatShown(displayHeight)
        + QStringLiteral(", ") + videoFormatShown(videoCodec) + QStringLiteral(", hasAudio=")
        + videoFormatShown(hasAudio) + QStringLiteral(", ") + videoFormatShown(audioCodec) + u' '
        + videoFormatShown(audioSampleRateHz) + QStringLiteral("Hz x") + videoFormatShown(audioChannels) + u')';
}

size_t qHash(const VideoMediaFormat &format, size_t seed) noexcept
{
    // Adding 1 keeps a present value that hashes to 0 apart from an absent one. All the fields
    // that equality compares are mixed in, and equal formats hash alike for the same seed.
    const auto part = [](const auto &value) -> size_t { return value ? ::qHash(*value) + 1 : 0; };
    return qHashMulti(seed, part(format.displayWidth), part(format.displayHeight), part(format.videoCodec),
        part(format.audioCodec), part(format.hasAudio), part(format.audioSampleRateHz), part(format.audioChannels));
}

} // namespace quintrel
