#pragma once

#include "quintrel_core/features/video_sync/domain/session_video_clock_error.h"

#include <QtCore/QString>
#include <QtCore/QStringView>

#include <array>
#include <optional>

namespace quintrel {

struct SessionVideoSegment;

// Declared order (goPro, dji, insta360, other) is the order keys are matched in.
inline constexpr std::array<CameraClockBrand, 4> kAllCameraClockBrands = {
    CameraClockBrand::goPro, CameraClockBrand::dji, CameraClockBrand::insta360, CameraClockBrand::other};

// The stored key and log value: "gopro", "dji", "insta360", "other".
QString cameraClockBrandKey(CameraClockBrand brand);
std::optional<CameraClockBrand> cameraClockBrandForKey(QStringView key);

// The maker a clip comes from, by its source id, then its file name, then its folder.
CameraClockBrand cameraClockBrandOf(const SessionVideoSegment &segment);

} // namespace quintrel
