/*
 * Decides whether an MP4 header's creation time from a GoPro is UTC or the camera's own clock, and
 * corrects it where it can. The firmware string gives a camera family, and the family a default
 * reading of the header. For families not taken as UTC, a first chapter's GPS time is compared
 * with the header, and an offset found that way overrides the default. The probe built at the end
 * plugs this resolver in.
 */
#include "quintrel_core/features/video_sync/data/gopro_header_clock.h"

#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"
#include "quintrel_core/features/video_sync/data/mp4_gopro_gps_extractor.h"
#include "quintrel_core/features/video_sync/domain/camera_zone_offset.h"

namespace quintrel {

// Takes the part before the first dot: "HD7.01" gives "HD7" and "H19.03" gives "H19". Matching is
// case-sensitive, and text too short for the pattern gives none, since both helpers check the
// index first.
std::optional<QString> goProFirmwareFamily(const std::optional<QString> &firmware)
{
    if (!firmware)
        return std::nullopt;
    const QString text = firmware->trimmed();
    const auto isDigit = [&](qsizetype i) { return i < text.size() && text.at(i) >= u'0' && text.at(i) <= u'9'; };
    const auto isAt = [&](qsizetype i, char16_t c) { return i < text.size() && text.at(i) == c; };
    // "HD" and one digit 1-9, or "H" and two digits, then a dot.
    if (isAt(0, u'H') && isAt(1, u'D') && isDigit(2) && text.at(2) != u'0' && isAt(3, u'.'))
        return text.left(3);
    if (isAt(0, u'H') && isDigit(1) && isDigit(2) && isAt(3, u'.'))
        return text.left(3);
    return std::nullopt;
}

// None means the firmware was not recognised as a family; a recognised family in neither list
// counts as writing UTC.
std::optional<GoProCamera> goProCameraFor(const std::optional<QString> &firmware)
{
    const std::optional<QString> family = goProFirmwareFamily(firmware);
    if (!family)
        return std::nullopt;
    static constexpr const char16_t *cameraClockFamilies[] = {u"HD5", u"HD6", u"HD7", u"HD8"};
    static constexpr const char16_t *likelyFamilies[] = {u"H19", u"HD9", u"H20", u"H21"};
    for (const char16_t *name : cameraClockFamilies) {
        if (*family == QStringView(name))
            return GoProCamera{GoProHeaderClock::cameraClock, *family};
    }
    for (const char16_t *name : likelyFamilies) {
        if (*family == QStringView(name))
            return GoProCamera{GoProHeaderClock::likelyCameraClock, *family};
    }
    return GoProCamera{GoProHeaderClock::utc, *family};
}

// Header minus GPS, so a header running ahead of GPS gives a positive difference. The tolerance is
// five minutes.
std::optional<qint64> goProHeaderOffset(qint64 gpsMs, qint64 headerMs)
{
    constexpr qint64 toleranceMs = 300'000;
    return cameraZoneOffset(headerMs - gpsMs, toleranceMs);
}

QCoro::Task<Mp4HeaderClock> resolveHeaderCreationTime(std::optional<qint64> headerCreatedAtMs, QString fileName,
                                                      std::optional<QString> firmware,
                                                      Mp4FirstGpsFixLoader firstGpsFix)
{
    const std::optional<GoProCamera> camera = goProCameraFor(firmware);
    // With nothing to correct, the header passes through unchanged and without a check.
    if (!headerCreatedAtMs || !camera || camera->headerClock == GoProHeaderClock::utc)
        co_return Mp4HeaderClock{std::nullopt, headerCreatedAtMs, std::nullopt};
    std::optional<GoProHeaderClockCheck> check;
    const CameraClipChapter chapter = cameraClipChapterFor(QString(), fileName, std::nullopt);
    // Later chapters skip the GPS comparison and fall to the family's default with no check
    // recorded.
    if (chapter.chapter == 1) {
        std::optional<qint64> gpsMs;
        if (firstGpsFix) {
            auto loading = firstGpsFix();
            gpsMs = co_await loading;
        }
        if (gpsMs) {
            // An offset of 7,200,000 moves the header back two hours and is recorded as 120
            // minutes.
            if (const auto offset = goProHeaderOffset(*gpsMs, *headerCreatedAtMs)) {
                const int minutes = static_cast<int>(*offset / 60'000);
                co_return Mp4HeaderClock{std::nullopt, *headerCreatedAtMs - *offset,
                                         GoProHeaderClockCheck{camera->family, minutes}};
            }
        }
        // A check without minutes records that a first chapter yielded no offset, whether the
        // loader, the GPS time or a fitting offset was lacking.
        check = GoProHeaderClockCheck{camera->family, std::nullopt};
    }
    // The certain families hand the time on in the first member; the likely ones keep it in the
    // second, just like a UTC header.
    if (camera->headerClock == GoProHeaderClock::cameraClock)
        co_return Mp4HeaderClock{headerCreatedAtMs, std::nullopt, check};
    co_return Mp4HeaderClock{std::nullopt, headerCreatedAtMs, check};
}

Mp4DisplayFrameProbe headerClockResolvingMp4Probe()
{
    return Mp4DisplayFrameProbe(kMp4ProbeMoovLimitBytes, resolveHeaderCreationTime,
                                goProFirstGpsFixReader(std::make_shared<const Mp4GoProGpsExtractor>()));
}

} // namespace quintrel
