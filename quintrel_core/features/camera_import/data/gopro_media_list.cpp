/*
 * Reads loosely typed JSON from the camera into import records, then moves times taken from the
 * camera's list to UTC. Small readers turn one JSON value into a number, time or duration, and key
 * lookups on top of them try several spellings of a field. The list parser builds the records, the
 * merge lays media info over them, and the last step compares both sources to learn the clock
 * offset. That step needs the listed and the merged record side by side, so merging comes first.
 * Nothing here keeps state between calls.
 */
#include "quintrel_core/features/camera_import/data/gopro_media_list.h"

#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"

#include <QtCore/QTimeZone>

#include <cmath>
#include <initializer_list>
#include <limits>

namespace quintrel {

namespace {

// Years 1 to 9999: what a date-time can hold and show.
constexpr qint64 kGoProEarliestMs = -62'135'596'800'000;
constexpr qint64 kGoProLatestMs = 253'402'300'799'999;
constexpr qint64 kGoProSecondsUpTo = 100'000'000'000;
// Below 2^63 with room to spare, so a real that passes converts without overflow.
constexpr double kGoProLargestReal = 9.2e18;

// NaN and infinities, which a text such as "inf" can produce, read as absent, because converting
// them to an integer has no defined result.
std::optional<qint64> goProRoundedReal(double value)
{
    if (!std::isfinite(value) || std::fabs(value) >= kGoProLargestReal)
        return std::nullopt;
    return static_cast<qint64>(std::llround(value));
}

// The limit is checked before multiplying because signed overflow is undefined. The largest value
// let through is 9'223'372'036'854'775.
std::optional<qint64> goProTimesThousand(qint64 value)
{
    constexpr qint64 limit = std::numeric_limits<qint64>::max() / 1000;
    if (value > limit || value < -limit)
        return std::nullopt;
    return value * 1000;
}

// Moves on to the next key when a field is missing and also when its value cannot be read. With
// "s" holding "?" and "size" holding "42", the result is 42. Key order is therefore precedence.
template <typename Read>
auto goProReadFirst(const Json &object, std::initializer_list<const char *> keys, Read read) -> decltype(read(object))
{
    for (const char *key : keys) {
        const Json *value = jsonField(object, key);
        if (!value)
            continue;
        if (auto read_ = read(*value))
            return read_;
    }
    return std::nullopt;
}

// Accepts only JSON strings. A number under the first key is passed over in favour of a string
// under a later one, not turned into text.
std::optional<QString> goProTextOf(const Json &object, std::initializer_list<const char *> keys)
{
    for (const char *key : keys) {
        if (const Json *value = jsonField(object, key); value && value->is_string())
            return fromStd(value->get<std::string>());
    }
    return std::nullopt;
}

std::optional<qint64> goProSizeOf(const Json &object) { return goProReadFirst(object, {"s", "size", "file_size"}, goProLenientInt); }
std::optional<QDateTime> goProCreatedOf(const Json &object)
{
    return goProReadFirst(object, {"cre", "created_at", "created"}, goProLenientTime);
}
std::optional<QDateTime> goProModifiedOf(const Json &object)
{
    return goProReadFirst(object, {"mod", "modified_at", "modified"}, goProLenientTime);
}
// "dur" and "duration" hold seconds, while "duration_ms" is already in milliseconds and must skip
// the scaling. A "dur" of 1500 gives 1'500'000 ms and a "duration_ms" of 1500 gives 1500 ms.
std::optional<qint64> goProDurationOf(const Json &object)
{
    if (auto ms = goProReadFirst(object, {"dur", "duration"}, goProLenientDurationMs))
        return ms;
    if (const Json *value = jsonField(object, "duration_ms"))
        return goProLenientInt(*value);
    return std::nullopt;
}

bool goProIsFirstChapter(const ImportMediaFile &file)
{
    return cameraClipChapterFor(file.fileKey(), file.name, file.folder).chapter == 1;
}

} // namespace

std::optional<qint64> goProLenientInt(const Json &value)
{
    // Unsigned has to be tested first, since is_number_integer is also true for unsigned values
    // and a count above the signed maximum would then wrap to a negative one.
    if (value.is_number_unsigned()) {
        const auto v = value.get<std::uint64_t>();
        if (v > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::nullopt;
        return static_cast<qint64>(v);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    if (value.is_number_float())
        return goProRoundedReal(value.get<double>());
    if (value.is_string()) {
        bool ok = false;
        // The whole text must be a base 10 integer, so "12.5" and "12abc" both read as absent.
        const qint64 parsed = fromStd(value.get<std::string>()).toLongLong(&ok, 10);
        return ok ? std::optional<qint64>(parsed) : std::nullopt;
    }
    return std::nullopt;
}

std::optional<QDateTime> goProLenientTime(const Json &value)
{
    // Numbers are tried before ISO text, so a text of digits alone is a count: "2024" means 2024
    // seconds, or 00:33:44 on the first day of 1970, not a year.
    std::optional<qint64> count = goProLenientInt(value);
    if (!count && value.is_string()) {
        const QString text = fromStd(value.get<std::string>()).trimmed();
        QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
        if (!parsed.isValid())
            return std::nullopt;
        // A text without a zone is a camera reading written as if it were UTC.
        if (parsed.timeSpec() == Qt::LocalTime)
            parsed.setTimeZone(QTimeZone::utc());
        const qint64 ms = parsed.toMSecsSinceEpoch();
        if (ms < kGoProEarliestMs || ms > kGoProLatestMs)
            return std::nullopt;
        return parsed.toUTC();
    }
    if (!count)
        return std::nullopt;
    // The size of the count picks the unit. 1'700'000'000 is taken as seconds and multiplied,
    // 1'700'000'000'000 is taken as it stands, and negative counts are seconds. The range check
    // afterwards sees milliseconds in both cases.
    const std::optional<qint64> ms = *count <= kGoProSecondsUpTo ? goProTimesThousand(*count) : count;
    if (!ms || *ms < kGoProEarliestMs || *ms > kGoProLatestMs)
        return std::nullopt;
    return QDateTime::fromMSecsSinceEpoch(*ms, QTimeZone::utc());
}

std::optional<qint64> goProLenientDurationMs(const Json &value)
{
    if (value.is_number_integer() || value.is_number_unsigned()) {
        const auto seconds = goProLenientInt(value);
        return seconds ? goProTimesThousand(*seconds) : std::nullopt;
    }
    // Scaling before rounding keeps the fraction of a second: 12.3456 becomes 12'346 ms. Rounding
    // first would give 12'000.
    if (value.is_number_float())
        return goProRoundedReal(value.get<double>() * 1000.0);
    if (value.is_string()) {
        bool ok = false;
        const double seconds = fromStd(value.get<std::string>()).trimmed().toDouble(&ok);
        return ok ? goProRoundedReal(seconds * 1000.0) : std::nullopt;
    }
    return std::nullopt;
}

// A document of the wrong shape gives an empty list, not an error. A folder needs a name and a
// file array, a file needs only a name, and whatever else cannot be read stays unset. The
// document's order is kept.
QList<ImportMediaFile> parseGoProMediaList(const Json &document)
{
    QList<ImportMediaFile> files;
    if (!document.is_object())
        return files;
    const Json *media = jsonField(document, "media");
    if (!media || !media->is_array())
        return files;
    for (const Json &folderEntry : *media) {
        if (!folderEntry.is_object())
            continue;
        const std::optional<QString> folder = goProTextOf(folderEntry, {"d", "dir"});
        const Json *fileEntries = jsonField(folderEntry, "fs");
        if (!folder || !fileEntries || !fileEntries->is_array())
            continue;
        for (const Json &entry : *fileEntries) {
            if (!entry.is_object())
                continue;
            const std::optional<QString> name = goProTextOf(entry, {"n", "name"});
            if (!name)
                continue;
            ImportMediaFile file;
            file.folder = *folder;
            file.name = *name;
            file.sizeBytes = goProSizeOf(entry);
            file.createdAt = goProCreatedOf(entry);
            file.modifiedAt = goProModifiedOf(entry);
            file.durationMs = goProDurationOf(entry);
            files.append(file);
        }
    }
    return files;
}

std::optional<QDateTime> goProMediaInfoCreatedAt(const Json &info)
{
    if (!info.is_object())
        return std::nullopt;
    return goProCreatedOf(info);
}

// A size already in the list wins over the one in the media info, while times and duration are
// taken from the info. Info that is not an object returns the record unchanged.
ImportMediaFile mergeGoProMediaInfo(const ImportMediaFile &file, const Json &info)
{
    if (!info.is_object())
        return file;
    ImportMediaFile::Facts facts;
    facts.sizeBytes = file.sizeBytes ? file.sizeBytes : goProSizeOf(info);
    facts.createdAt = goProMediaInfoCreatedAt(info);
    facts.modifiedAt = goProModifiedOf(info);
    facts.durationMs = goProDurationOf(info);
    return file.copyWith(facts);
}

// Works in two passes: first collect an offset from each first chapter that has both a listed and
// an info creation time, then apply to each file the offset nearest in time.
GoProListTimes goProListTimesToUtc(const QList<GoProListEntry> &entries)
{
    struct Reference {
        QDateTime listedAt;
        qint64 offsetMs;
    };
    std::vector<Reference> references;
    for (const GoProListEntry &entry : entries) {
        if (!entry.listed.createdAt || !entry.infoCreatedAt || !goProIsFirstChapter(entry.listed))
            continue;
        const qint64 differenceMs = entry.infoCreatedAt->msecsTo(*entry.listed.createdAt);
        // Rounds to whole quarter hours, the step time zones use, so small gaps between the two
        // sources vanish. Listed 14:00:03 against 12:00:00 in the info differs by 7'203'000 ms,
        // which is 8.003 quarters and so an offset of 7'200'000 ms.
        const qint64 quarters = std::llround(static_cast<double>(differenceMs) / 900'000.0);
        references.push_back({*entry.listed.createdAt, quarters * 900'000});
    }
    // Both times compared here are on the camera's clock, so their gap is meaningful before any
    // conversion. On a tie the earlier reference stays, and a file without a listed time takes the
    // first reference.
    auto offsetNear = [&](const std::optional<QDateTime> &at) -> std::optional<qint64> {
        if (references.empty())
            return std::nullopt;
        if (!at)
            return references.front().offsetMs;
        const Reference *best = &references.front();
        qint64 bestGap = std::llabs(at->msecsTo(best->listedAt));
        for (const Reference &candidate : references) {
            const qint64 gap = std::llabs(at->msecsTo(candidate.listedAt));
            if (gap < bestGap) {
                best = &candidate;
                bestGap = gap;
            }
        }
        return best->offsetMs;
    };

    GoProListTimes result;
    for (const Reference &reference : references)
        result.offsetsMinutes.insert(reference.offsetMs / 60'000);
    for (const GoProListEntry &entry : entries) {
        // True when the creation time is known from the list alone. Such a time is still camera
        // time and needs the shift, while one from the media info must not be shifted again.
        const bool listTimed = !entry.infoCreatedAt && entry.listed.createdAt.has_value();
        if (listTimed)
            ++result.listTimedCount;
        const std::optional<qint64> offset
            = offsetNear(entry.listed.createdAt ? entry.listed.createdAt : entry.listed.modifiedAt);
        // Without any reference the files pass through untouched, and the flag tells the caller
        // that at least one creation time is still on the camera's clock.
        if (!offset) {
            result.files.append(entry.enriched);
            if (listTimed)
                result.leftOnCameraTime = true;
            continue;
        }
        ImportMediaFile file;
        file.folder = entry.enriched.folder;
        file.name = entry.enriched.name;
        file.sizeBytes = entry.enriched.sizeBytes;
        file.durationMs = entry.enriched.durationMs;
        file.thumbnailBytes = entry.enriched.thumbnailBytes;
        file.createdAt = listTimed ? entry.listed.createdAt->addMSecs(-*offset) : entry.enriched.createdAt;
        file.modifiedAt = entry.enriched.modifiedAt;
        // A modification time equal to the listed one is treated as camera time and shifted. One
        // that differs came with the media info and stays as it is.
        if (file.modifiedAt && file.modifiedAt == entry.listed.modifiedAt)
            file.modifiedAt = file.modifiedAt->addMSecs(-*offset);
        result.files.append(file);
    }
    return result;
}

} // namespace quintrel
