/*
 * Works out which maker's camera recorded a clip, and turns makers into text keys and back.
 * Evidence is tried in a fixed order: a known source id settles it at once, then the file name
 * decides, then the folder, and a clip that matches nothing is filed under other. Because the
 * first match wins, a renamed clip can still be placed by its folder, but a folder never overrules
 * a recognised name.
 */
#include "quintrel_core/features/video_sync/domain/camera_clock_brand.h"

#include "quintrel_core/features/session_video/domain/camera_clip_chapters.h"
#include "quintrel_core/features/session_video/domain/session_video_segment.h"

#include <QtCore/QRegularExpression>

namespace quintrel {

namespace {

bool matchesClipPattern(const QRegularExpression &pattern, const QString &text)
{
    return pattern.match(text).hasMatch();
}

QString clockBrandClipName(const SessionVideoSegment &segment)
{
    // A name that is blank after trimming counts as missing, so the last part of the local path is
    // used instead.
    if (segment.sourceFileName) {
        const QString trimmed = segment.sourceFileName->trimmed();
        if (!trimmed.isEmpty())
            return trimmed;
    }
    // Both slash kinds split the path on every platform. Empty parts are kept, so last() has an
    // element even for an empty path.
    static const QRegularExpression separators(QStringLiteral("[/\\\\]"));
    return segment.localPath.split(separators).last();
}

} // namespace

QString cameraClockBrandKey(CameraClockBrand brand)
{
    switch (brand) {
    case CameraClockBrand::goPro: return QStringLiteral("gopro");
    case CameraClockBrand::dji: return QStringLiteral("dji");
    case CameraClockBrand::insta360: return QStringLiteral("insta360");
    case CameraClockBrand::other: return QStringLiteral("other");
    }
    // Reached only by a value outside the enumerators, such as one cast from an integer.
    return QStringLiteral("other");
}

std::optional<CameraClockBrand> cameraClockBrandForKey(QStringView key)
{
    // Searching through cameraClockBrandKey keeps both directions in step. The comparison is
    // exact, so "GoPro" gives none.
    for (const auto brand : kAllCameraClockBrands) {
        if (cameraClockBrandKey(brand) == key)
            return brand;
    }
    return std::nullopt;
}

CameraClockBrand cameraClockBrandOf(const SessionVideoSegment &segment)
{
    using Re = QRegularExpression;
    static const Re djiNumbered(QStringLiteral("^DJI_\\d{4}\\.(mp4|mov)$"), Re::CaseInsensitiveOption);
    static const Re goProNumbered(QStringLiteral("^G[HXSP]\\d{6}\\.(mp4|mov)$"), Re::CaseInsensitiveOption);
    static const Re goProLegacy(QStringLiteral("^GOPR\\d{4}\\.(mp4|mov)$"), Re::CaseInsensitiveOption);
    static const Re insta360Clip(
        QStringLiteral("^VID_\\d{8}_\\d{6}_\\d{2}_\\d{3}\\.(mp4|mov|insv)$"), Re::CaseInsensitiveOption);
    // The marker must be a whole path component: "DCIM/100GOPRO" matches, "DCIM/100GOPRO_old" does
    // not.
    static const Re goProFolder(QStringLiteral("(^|[/\\\\])\\d{3}GOPRO([/\\\\]|$)"), Re::CaseInsensitiveOption);
    static const Re djiFolder(QStringLiteral("(^|[/\\\\])DJI_\\d{3}([/\\\\]|$)"), Re::CaseInsensitiveOption);

    if (segment.sourceId == CameraSourceIds::dji)
        return CameraClockBrand::dji;
    if (segment.sourceId == CameraSourceIds::insta360)
        return CameraClockBrand::insta360;
    const QString name = clockBrandClipName(segment);
    if (isDjiClipFileName(name) || matchesClipPattern(djiNumbered, name))
        return CameraClockBrand::dji;
    if (matchesClipPattern(goProNumbered, name) || matchesClipPattern(goProLegacy, name))
        return CameraClockBrand::goPro;
    if (matchesClipPattern(insta360Clip, name))
        return CameraClockBrand::insta360;
    const QString folder = segment.sourceFolder.value_or(QString());
    if (matchesClipPattern(goProFolder, folder))
        return CameraClockBrand::goPro;
    if (matchesClipPattern(djiFolder, folder))
        return CameraClockBrand::dji;
    return CameraClockBrand::other;
}

} // namespace quintrel
