/*
 * Holds the by-name access, copying, hashing and JSON conversion of five boolean settings. Lookup
 * by key goes through one function, which field and withField share and decoding reaches through
 * withField. The change set, text form, hash, name list and encoder each spell out the five fields
 * themselves, so a new field has to be added in all of these places.
 */
#include "quintrel_core/features/media_import/domain/media_import_defaults.h"

namespace quintrel {

namespace {

// The pointer leads into the object passed in and is valid only as long as that object. Keys match
// by exact case; an unknown one gives null, which callers must test.
bool *mediaImportFieldSlot(MediaImportDefaults &defaults, const QString &name)
{
    if (name == QLatin1String("clipSoundBlend"))
        return &defaults.clipSoundBlend;
    if (name == QLatin1String("clipSoundRumbleCutLeft"))
        return &defaults.clipSoundRumbleCutLeft;
    if (name == QLatin1String("clipSoundRumbleCutRight"))
        return &defaults.clipSoundRumbleCutRight;
    if (name == QLatin1String("clipSoundAutoBalance"))
        return &defaults.clipSoundAutoBalance;
    if (name == QLatin1String("recordingRumbleCut"))
        return &defaults.recordingRumbleCut;
    return nullptr;
}

QString mediaImportFlagText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

// A present false is a change like any other: it turns a true field off, while an absent entry
// keeps it true.
MediaImportDefaults MediaImportDefaults::copyWith(const Changes &changes) const
{
    MediaImportDefaults copy = *this;
    copy.clipSoundBlend = changes.clipSoundBlend.value_or(clipSoundBlend);
    copy.clipSoundRumbleCutLeft = changes.clipSoundRumbleCutLeft.value_or(clipSoundRumbleCutLeft);
    copy.clipSoundRumbleCutRight = changes.clipSoundRumbleCutRight.value_or(clipSoundRumbleCutRight);
    copy.clipSoundAutoBalance = changes.clipSoundAutoBalance.value_or(clipSoundAutoBalance);
    copy.recordingRumbleCut = changes.recordingRumbleCut.value_or(recordingRumbleCut);
    return copy;
}

std::optional<bool> MediaImportDefaults::field(const QString &name) const
{
    // The slot lookup takes a non-const object, hence the copy; the value is read out before the
    // copy goes away.
    MediaImportDefaults copy = *this;
    if (const bool *slot = mediaImportFieldSlot(copy, name))
        return *slot;
    return std::nullopt;
}

MediaImportDefaults MediaImportDefaults::withField(const QString &name, bool value) const
{
    MediaImportDefaults copy = *this;
    if (bool *slot = mediaImportFieldSlot(copy, name))
        *slot = value;
    return copy;
}

QString MediaImportDefaults::toString() const
{
    return QStringLiteral("MediaImportDefaults(blend: ") + mediaImportFlagText(clipSoundBlend)
        + QStringLiteral(", rumbleCut: ") + mediaImportFlagText(clipSoundRumbleCutLeft) + u'/'
        + mediaImportFlagText(clipSoundRumbleCutRight) + QStringLiteral(", autoBalance: ")
        + mediaImportFlagText(clipSoundAutoBalance) + QStringLiteral(", recordingRumbleCut: ")
        + mediaImportFlagText(recordingRumbleCut) + u')';
}

// Covers the same members that equality compares, so equal values hash alike under the same seed.
size_t qHash(const MediaImportDefaults &defaults, size_t seed) noexcept
{
    return qHashMulti(seed, defaults.clipSoundBlend, defaults.clipSoundRumbleCutLeft, defaults.clipSoundRumbleCutRight,
        defaults.clipSoundAutoBalance, defaults.recordingRumbleCut);
}

// Sync and decoding loop over this list, and the sync pull dereferences field() for each name, so
// a name without a slot must not be added.
const QStringList &mediaImportDefaultsFieldNames()
{
    static const QStringList names {QStringLiteral("clipSoundBlend"), QStringLiteral("clipSoundRumbleCutLeft"),
        QStringLiteral("clipSoundRumbleCutRight"), QStringLiteral("clipSoundAutoBalance"),
        QStringLiteral("recordingRumbleCut")};
    return names;
}

Json encodeMediaImportDefaults(const MediaImportDefaults &defaults)
{
    // Fields at their default are written too, so a reader need not fall back on its own defaults.
    return Json {{"clipSoundBlend", defaults.clipSoundBlend},
        {"clipSoundRumbleCutLeft", defaults.clipSoundRumbleCutLeft},
        {"clipSoundRumbleCutRight", defaults.clipSoundRumbleCutRight},
        {"clipSoundAutoBalance", defaults.clipSoundAutoBalance}, {"recordingRumbleCut", defaults.recordingRumbleCut}};
}

// Starts from the member defaults: clipSoundBlend true with clipSoundAutoBalance 0 gives true for
// both, since the number 0 is not a boolean and is passed over. Keys outside the list are never
// looked at.
MediaImportDefaults decodeMediaImportDefaults(const Json &json)
{
    MediaImportDefaults defaults;
    if (!json.is_object())
        return defaults;
    for (const QString &name : mediaImportDefaultsFieldNames()) {
        const Json *value = jsonField(json, toStd(name));
        if (value && value->is_boolean())
            defaults = defaults.withField(name, value->get<bool>());
    }
    return defaults;
}

} // namespace quintrel
