/*
 * Picks the camera scanner for a run by trying three choices in order: a valid configured address,
 * the null scanner on the off-screen platform, then the USB network interfaces.
 */
#include "apps/desktop/features/media_import/desktop_day_camera.h"

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtGui/QGuiApplication>

namespace quintrel {

std::unique_ptr<GoProCameraScanner> createDesktopGoProScanner(const QString &configuredBaseUrl)
{
    if (!configuredBaseUrl.isEmpty()) {
        if (const auto base = goProConfiguredBaseUri(configuredBaseUrl)) {
            AppLog::of("gopro_usb").info(QStringLiteral("Using the configured GoPro address instead of USB discovery."),
                Json {{"host", toStd(base->host())}, {"port", base->port()}});
            return std::make_unique<ConfiguredGoProCameraScanner>(*base);
        }
        // A refused address falls through to the choices below, so a mistyped setting costs the
        // override and not the camera search.
        AppLog::of("gopro_usb").warning(QStringLiteral("Ignored a configured GoPro address that is not an http origin."));
    }
    if (QGuiApplication::platformName() == u"offscreen")
        return std::make_unique<NullGoProCameraScanner>();
    return std::make_unique<NetworkInterfaceGoProUsbCameraScanner>(usbNetworkInterfaceEnumerator());
}

} // namespace quintrel
