#include "quintrel_core/features/media_import/domain/usb_volume.h"

namespace quintrel {

QString UsbVolume::toText() const
{
    return QStringLiteral("UsbVolume(label: ") + label + QStringLiteral(", uuid: ")
        + (uuid ? *uuid : QStringLiteral("null")) + QStringLiteral(", removable: ")
        + (removable ? QStringLiteral("true") : QStringLiteral("false")) + u')';
}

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

QString UsbDocumentEntry::toText() const
{
    return QStringLiteral("UsbDocumentEntry(relativePath: ") + relativePath + QStringLiteral(", sizeBytes: ")
        + QString::number(sizeBytes) + u')';
}

QString cameraDeviceTypeId(CameraDeviceType type)
{
    switch (type) {
    case CameraDeviceType::goPro:
        break;
    }
    return QStringLiteral("gopro");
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
