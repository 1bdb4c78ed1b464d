#pragma once

#include "quintrel_core/features/camera_import/data/gopro_usb_camera_scanner.h"

#include <memory>

namespace quintrel {

// The camera scanner of the run: the configured camera address when one is set (a valid http
// origin), nothing on the off-screen platform of screen tests, else the USB network links.
std::unique_ptr<GoProCameraScanner> createDesktopGoProScanner(const QString &configuredBaseUrl);

} // namespace quintrel
