/*
 * Builds the what() text of each failure once, at construction, with the type's name in front, and
 * stores the caller's raw detail, reason or message beside it for the accessors. The text is
 * encoded as UTF-8 by toStdString and failureDetail decodes it as UTF-8, so accented or non-Latin
 * details survive being carried from one failure into another.
 */
#include "quintrel_core/features/media_import/domain/media_import_errors.h"

namespace quintrel {

UsbCameraNotFoundException::UsbCameraNotFoundException()
    : std::runtime_error(
        "UsbCameraNotFoundException: no camera reachable over USB and no paired camera to fall back to")
{
}

UsbCameraDisconnectedException::UsbCameraDisconnectedException(const QString &detail)
    : std::runtime_error(
        (QStringLiteral("UsbCameraDisconnectedException: USB connection to the camera was lost (") + detail + u')')
            .toStdString())
    , m_detail(detail)
{
}

UsbVolumeUnavailableException::UsbVolumeUnavailableException(const QString &reason)
    : std::runtime_error(
        (QStringLiteral("UsbVolumeUnavailableException: no readable USB volume available (") + reason + u')')
            .toStdString())
    , m_reason(reason)
{
}

UsbVolumeDisconnectedException::UsbVolumeDisconnectedException(const QString &detail)
    : std::runtime_error(
        (QStringLiteral("UsbVolumeDisconnectedException: USB volume was lost mid-operation (") + detail + u')')
            .toStdString())
    , m_detail(detail)
{
}

// what() carries the message alone; the refused file names reach callers only through
// unreadableFiles().
ManualVideoImportException::ManualVideoImportException(const QString &message, QStringList unreadableFiles)
    : std::runtime_error((QStringLiteral("ManualVideoImportException: ") + message).toStdString())
    , m_message(message)
    , m_unreadableFiles(std::move(unreadableFiles))
{
}

QString failureDetail(const std::exception &failure)
{
    return QString::fromUtf8(failure.what());
}

} // namespace quintrel
