/*
 * Supplies the derived names, log texts and fixed identities of the USB volume, document and
 * camera values.
 */
#include "quintrel_core/features/media_import/domain/usb_volume.h"

namespace quintrel {

QString UsbDocumentEntry::parentFolder() const
{
    // "DCIM\100\A.MP4" becomes "DCIM/100/A.MP4", then "DCIM/100", then "100". A file directly
    // under the root has no separator left and gives an empty name.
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

QString UsbVolume::toString() const
{
    // The three-argument arg() substitutes in one pass, so a label that itself contains "%2" is
    // not expanded.
    return QStringLiteral("UsbVolume(label: %1, uuid: %2, removable: %3)")
        .arg(label, uuid.value_or(QStringLiteral("null")), removable ? QStringLiteral("true") : QStringLiteral("false"));
}

QString UsbDocumentEntry::toString() const
{
    return QStringLiteral("UsbDocumentEntry(relativePath: %1, sizeBytes: %2)").arg(relativePath, QString::number(sizeBytes));
}

QString cameraDeviceTypeId(CameraDeviceType type)
{
    switch (type) {
    case CameraDeviceType::goPro: break;
    }
    return QStringLiteral("gopro");
}

CameraDevice CameraDevice::usbCamera()
{
    return {QStringLiteral("GoPro (USB)"), QStringLiteral("USB-AUTO"), CameraDeviceType::goPro};
}

// Has the same type as usbCamera(), so only the name and remoteId tell the two apart.
CameraDevice CameraDevice::folderSource()
{
    return {QStringLiteral("Folder"), QStringLiteral("desktop-folder"), CameraDeviceType::goPro};
}

bool CameraDevice::isSimulator() const
{
    return remoteId.startsWith(QLatin1String("SIMULATOR-"));
}

Json CameraDevice::toJson() const
{
    return Json {{"name", name}, {"remoteId", remoteId}, {"type", cameraDeviceTypeId(type)}};
}

} // namespace quintrel
