/*
 * Turns session audio tracks into JSON and back, and guards the rules a track must meet. Reading
 * goes through typed helpers that report a missing or mistyped key, fills a
 * SessionAudioTrackFields and hands it to the SessionAudioTrack constructor, which checks the
 * ranges. copyWith ends in the same constructor, so a changed copy meets the same rules as a
 * loaded track. The kind and failure names defined here also serve as stored values and exception
 * text.
 */
#include "quintrel_core/features/session_audio/domain/session_audio_track.h"

#include <cmath>

namespace quintrel {

namespace {

// Indexed by the numeric value of SessionAudioFailure, so the order and number of names must
// follow the enum exactly.
constexpr const char *kSessionAudioFailureNames[] = {"unavailable", "unsupported", "invalidFile", "missingFile",
                                                     "differentFile", "cancelled", "inUse", "version"};

// Both ends are included; NaN and the infinities fail.
bool isSessionAudioLevel(double db)
{
    return std::isfinite(db) && db >= -60.0 && db <= 12.0;
}

[[noreturn]] void throwTrackTypeError(std::string_view key)
{
    throw SessionAudioTypeError("audio track key \"" + std::string(key) + "\" is missing or of the wrong type");
}

QString requiredTrackString(const Json &json, std::string_view key)
{
    if (auto v = jsonString(json, key))
        return *v;
    throwTrackTypeError(key);
}

qint64 requiredTrackInt(const Json &json, std::string_view key)
{
    if (auto v = jsonIntTruncated(json, key))
        return *v;
    throwTrackTypeError(key);
}

// Absent or null gives nullopt; another type is a type error.
template <typename T, typename Read>
std::optional<T> optionalTrackValue(const Json &json, std::string_view key, Read read)
{
    const Json *v = jsonField(json, key);
    if (!v || v->is_null())
        return std::nullopt;
    // The reader signals a wrong type with an empty result, which is kept apart from an absent key
    // and becomes an error.
    auto value = read(*v);
    if (!value)
        throwTrackTypeError(key);
    // The explicit conversion lets one integer reader serve the qint64 fields as well as the int
    // videoChapterIndex.
    return T(*value);
}

// Strings need their own overload because they must become std::string first; as a non-template it
// wins over the template below for QString.
Json optionalJson(const std::optional<QString> &v)
{
    return v ? Json(toStd(*v)) : Json(nullptr);
}

template <typename T>
Json optionalJson(const std::optional<T> &v)
{
    return v ? Json(*v) : Json(nullptr);
}

} // namespace

QString sessionAudioKindName(SessionAudioKind kind)
{
    return kind == SessionAudioKind::video ? QStringLiteral("video") : QStringLiteral("recording");
}

// The match is exact, case included, and accepts just the two names that sessionAudioKindName
// writes.
SessionAudioKind sessionAudioKindFromName(const QString &name)
{
    if (name == u"recording")
        return SessionAudioKind::recording;
    if (name == u"video")
        return SessionAudioKind::video;
    throw std::invalid_argument("unknown audio kind: " + name.toStdString());
}

QString toString(SessionAudioKind kind)
{
    return QStringLiteral("SessionAudioKind.") + sessionAudioKindName(kind);
}

QString sessionAudioFailureName(SessionAudioFailure failure)
{
    return QString::fromLatin1(kSessionAudioFailureNames[int(failure)]);
}

QString toString(SessionAudioFailure failure)
{
    return QStringLiteral("SessionAudioFailure.") + sessionAudioFailureName(failure);
}

// The text carries the failure name, for example "session-audio-missingFile"; code that has to
// tell failures apart can use failure() and need not parse it.
SessionAudioException::SessionAudioException(SessionAudioFailure failure)
    : std::runtime_error("session-audio-" + sessionAudioFailureName(failure).toStdString())
    , m_failure(failure)
{
}

// No rate is written, since fromJson accepts a document without one.
Json AudioTimeMapping::toJson() const
{
    Json json = Json::object();
    json["offsetUs"] = offsetUs;
    return json;
}

AudioTimeMapping AudioTimeMapping::fromJson(const Json &json)
{
    // An absent or null rate passes, and so do 1 and 1.0. Anything else, a string included, is
    // refused, because the mapping can hold an offset but no change of speed.
    if (const Json *rate = jsonField(json, "rate"); rate && !rate->is_null()) {
        if (!rate->is_number() || rate->get<double>() != 1.0)
            throw SessionAudioFormatError("audio-rate");
    }
    // Without a readable offsetUs the track starts unshifted at 0, while the integer keys of the
    // track itself throw when they have the wrong type.
    return {jsonIntTruncated(json, "offsetUs").value_or(0)};
}

// The fields are moved in first and checked afterwards, so the check must read m_f and not the
// emptied parameter. A throw here means that no track object comes into being.
SessionAudioTrack::SessionAudioTrack(SessionAudioTrackFields fields)
    : m_f(std::move(fields))
{
    // chainId and chainPositionUs are set together or not at all. A sourceDurationUs may be absent
    // but not zero or negative, and the three gains each have to lie within -60 to 12 dB.
    const bool valid = !m_f.id.isEmpty() && !m_f.fingerprint.isEmpty() && m_f.durationUs > 0
        && (!m_f.sourceDurationUs || *m_f.sourceDurationUs > 0) && m_f.streamIndex >= 0
        && m_f.chainId.has_value() == m_f.chainPositionUs.has_value() && (m_f.channels == 1 || m_f.channels == 2)
        && isSessionAudioLevel(m_f.gainDb) && isSessionAudioLevel(m_f.leftGainDb)
        && isSessionAudioLevel(m_f.rightGainDb);
    if (!valid)
        throw SessionAudioFormatError("audio-track");
}

// Starts from a full copy, so what SessionAudioTrackChanges has no member for carries over: id,
// fingerprint, kind, stream index, channel count and the video group and chapter. A new member
// there needs its own take line here, or the change is silently dropped.
SessionAudioTrack SessionAudioTrack::copyWith(const SessionAudioTrackChanges &c) const
{
    SessionAudioTrackFields f = m_f;
    const auto take = [](auto &field, const auto &change) {
        if (change)
            field = *change;
    };
    take(f.label, c.label);
    take(f.durationUs, c.durationUs);
    take(f.enabled, c.enabled);
    take(f.gainDb, c.gainDb);
    take(f.leftGainDb, c.leftGainDb);
    take(f.rightGainDb, c.rightGainDb);
    take(f.blendChannels, c.blendChannels);
    take(f.channelLevelsAuto, c.channelLevelsAuto);
    take(f.leftRumbleCut, c.leftRumbleCut);
    take(f.rightRumbleCut, c.rightRumbleCut);
    take(f.mapping, c.mapping);
    take(f.syncSource, c.syncSource);
    take(f.autoOffsetUs, c.autoOffsetUs);
    take(f.autoSyncSource, c.autoSyncSource);
    take(f.sourceDurationUs, c.sourceDurationUs);
    take(f.recordingStartedAtMs, c.recordingStartedAtMs);
    // To put an unchained track into a chain, both values must come in the same change set; one
    // alone makes the constructor throw.
    take(f.chainId, c.chainId);
    take(f.chainPositionUs, c.chainPositionUs);
    return SessionAudioTrack(std::move(f));
}

SessionAudioChannelMix SessionAudioTrack::channelMix(bool unityCeiling) const
{
    if (m_f.channels == 2) {
        return SessionAudioChannelMix::fromLevels(m_f.blendChannels, m_f.leftRumbleCut, m_f.rightRumbleCut, unityCeiling,
                                                  m_f.leftGainDb, m_f.rightGainDb);
    }
    // A mono track has one signal, so a rumble cut asked for on either side applies to both. The
    // left and right levels, blending and unityCeiling have no effect on it.
    const bool cut = m_f.leftRumbleCut || m_f.rightRumbleCut;
    SessionAudioChannelMix mix = SessionAudioChannelMix::identity();
    mix.leftRumbleCut = cut;
    mix.rightRumbleCut = cut;
    return mix;
}

Json SessionAudioTrack::toJson() const
{
    Json json = Json::object();
    json["id"] = toStd(m_f.id);
    json["label"] = toStd(m_f.label);
    json["fingerprint"] = toStd(m_f.fingerprint);
    json["durationUs"] = m_f.durationUs;
    json["kind"] = toStd(sessionAudioKindName(m_f.kind));
    json["streamIndex"] = m_f.streamIndex;
    json["channels"] = m_f.channels;
    json["enabled"] = m_f.enabled;
    json["gainDb"] = m_f.gainDb;
    json["leftGainDb"] = m_f.leftGainDb;
    json["rightGainDb"] = m_f.rightGainDb;
    json["blendChannels"] = m_f.blendChannels;
    json["channelLevelsAuto"] = m_f.channelLevelsAuto;
    json["leftRumbleCut"] = m_f.leftRumbleCut;
    json["rightRumbleCut"] = m_f.rightRumbleCut;
    json["mapping"] = m_f.mapping.toJson();
    // Unset optionals are written as null, which optionalTrackValue reads back as unset, so they
    // survive a round trip.
    json["syncSource"] = optionalJson(m_f.syncSource);
    json["autoOffsetUs"] = optionalJson(m_f.autoOffsetUs);
    json["autoSyncSource"] = optionalJson(m_f.autoSyncSource);
    json["videoGroupId"] = optionalJson(m_f.videoGroupId);
    json["videoChapterIndex"] = optionalJson(m_f.videoChapterIndex);
    json["sourceDurationUs"] = optionalJson(m_f.sourceDurationUs);
    json["recordingStartedAtMs"] = optionalJson(m_f.recordingStartedAtMs);
    json["chainId"] = optionalJson(m_f.chainId);
    json["chainPositionUs"] = optionalJson(m_f.chainPositionUs);
    return json;
}

SessionAudioTrack SessionAudioTrack::fromJson(const Json &json)
{
    if (!json.is_object())
        throw SessionAudioTypeError("audio track is not an object");
    const auto text = [](const Json &v) { return jsonString(v); };
    const auto integer = [](const Json &v) { return jsonIntTruncated(v); };
    // Flags read this way default to false and levels to 0 dB when absent or null, so a document
    // without these keys still loads. A value of the wrong type throws all the same.
    const auto flag = [&](std::string_view key) {
        return optionalTrackValue<bool>(json, key, [](const Json &v) { return jsonBool(v); }).value_or(false);
    };
    const auto level = [&](std::string_view key) {
        return optionalTrackValue<double>(json, key, [](const Json &v) -> std::optional<double> {
                   if (!v.is_number())
                       return std::nullopt;
                   return v.get<double>();
               })
            .value_or(0.0);
    };

    SessionAudioTrackFields f;
    f.id = requiredTrackString(json, "id");
    f.label = requiredTrackString(json, "label");
    f.fingerprint = requiredTrackString(json, "fingerprint");
    f.durationUs = requiredTrackInt(json, "durationUs");
    f.streamIndex = int(requiredTrackInt(json, "streamIndex"));
    f.channels = int(requiredTrackInt(json, "channels"));
    f.kind = sessionAudioKindFromName(requiredTrackString(json, "kind"));
    // Unlike the flags read through the helper, this one has no default: a missing or null value
    // is an error.
    const Json *enabled = jsonField(json, "enabled");
    if (!enabled || !enabled->is_boolean())
        throwTrackTypeError("enabled");
    f.enabled = enabled->get<bool>();
    // Whole numbers are accepted as well, so both -3 and -3.5 load.
    const Json *gain = jsonField(json, "gainDb");
    if (!gain || !gain->is_number())
        throwTrackTypeError("gainDb");
    f.gainDb = gain->get<double>();
    // The object itself is required even though its offsetUs may be left out.
    const Json *mapping = jsonField(json, "mapping");
    if (!mapping || !mapping->is_object())
        throwTrackTypeError("mapping");
    f.mapping = AudioTimeMapping::fromJson(*mapping);
    f.leftGainDb = level("leftGainDb");
    f.rightGainDb = level("rightGainDb");
    f.blendChannels = flag("blendChannels");
    f.channelLevelsAuto = flag("channelLevelsAuto");
    f.leftRumbleCut = flag("leftRumbleCut");
    f.rightRumbleCut = flag("rightRumbleCut");
    f.syncSource = optionalTrackValue<QString>(json, "syncSource", text);
    f.autoSyncSource = optionalTrackValue<QString>(json, "autoSyncSource", text);
    f.videoGroupId = optionalTrackValue<QString>(json, "videoGroupId", text);
    f.chainId = optionalTrackValue<QString>(json, "chainId", text);
    f.autoOffsetUs = optionalTrackValue<qint64>(json, "autoOffsetUs", integer);
    f.videoChapterIndex = optionalTrackValue<int>(json, "videoChapterIndex", integer);
    f.sourceDurationUs = optionalTrackValue<qint64>(json, "sourceDurationUs", integer);
    f.recordingStartedAtMs = optionalTrackValue<qint64>(json, "recordingStartedAtMs", integer);
    f.chainPositionUs = optionalTrackValue<qint64>(json, "chainPositionUs", integer);
    // Types are settled by now; ranges and the chain pairing are checked in the constructor, which
    // reports them as SessionAudioFormatError.
    return SessionAudioTrack(std::move(f));
}

} // namespace quintrel
