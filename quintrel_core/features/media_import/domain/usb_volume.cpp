#include "quintrel_core/features/media_import/domain/usb_volume.h"

namespace quintrel {

QString UsbDocumentEntry::parentFolder() const
{
    QString relative = relativePath;
    relative.replace(u'\\', u'/');
    if (relative.endsWith(u'/'))
        relative.chop(1);
    const qsizetype last = relative.lastIndexOf(u'/');
    if (last < 0)
        return {};
    const QString folder = relative.left(last);
    return folder.mid(folder.lastIndexOf(u'/') + 1);
}

CameraDevice CameraDevice::usbCamera()
{
    return {QStringLiteral("GoPro (USB)"), QStringLiteral("USB-AUTO"), CameraDeviceType::goPro};
}

CameraDevice CameraDevice::folderSource()
{
    return {QStringLiteral("Folder"), QStringLiteral("desktop-folder"), CameraDeviceType::goPro};
}

bool CameraDevice::isSimulator() const
{
    return remoteId.startsWith(QLatin1String("SIMULATOR-"));
}

} // namespace quintrel
