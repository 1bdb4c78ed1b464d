#pragma once

// The failures every import path shares. Callers map them by type; what() is the text form.

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <exception>
#include <stdexcept>

namespace quintrel {

// The user cancelled: callers treat it as a cancellation, never as a failure.
class VideoImportCancelled : public std::runtime_error {
public:
    VideoImportCancelled() : std::runtime_error("Video import cancelled.") {}
};

// Throws VideoImportCancelled when the callback (if any) answers true.
template <typename IsCancelled>
void throwIfVideoImportCancelled(const IsCancelled &isCancelled)
{
    if (isCancelled && isCancelled())
        throw VideoImportCancelled();
}

// No camera answers; the folder service also raises it when the user cancels the grant it asked for.
class UsbCameraNotFoundException : public std::runtime_error {
public:
    UsbCameraNotFoundException();
};

// The camera or volume went away in the middle of an import.
class UsbCameraDisconnectedException : public std::runtime_error {
public:
    explicit UsbCameraDisconnectedException(const QString &detail);
    const QString &detail() const { return m_detail; }

private:
    QString m_detail;
};

class UsbVolumeUnavailableException : public std::runtime_error {
public:
    explicit UsbVolumeUnavailableException(const QString &reason);
    const QString &reason() const { return m_reason; }

private:
    QString m_reason;
};

class UsbVolumeDisconnectedException : public std::runtime_error {
public:
    explicit UsbVolumeDisconnectedException(const QString &detail);
    const QString &detail() const { return m_detail; }

private:
    QString m_detail;
};

// A relink found nothing to relink.
class FolderLinkedVideoNotFoundException : public std::runtime_error {
public:
    FolderLinkedVideoNotFoundException() : std::runtime_error("FolderLinkedVideoNotFoundException") {}
};

class ManualVideoImportException : public std::runtime_error {
public:
    // unreadableFiles: the names of picked files refused as no readable video.
    explicit ManualVideoImportException(const QString &message, QStringList unreadableFiles = {});
    const QString &message() const { return m_message; }
    const QStringList &unreadableFiles() const { return m_unreadableFiles; }

private:
    QString m_message;
    QStringList m_unreadableFiles;
};

// The text of a failure carried as the detail of another: its what(), or its type's absence.
QString failureDetail(const std::exception &failure);

} // namespace quintrel
