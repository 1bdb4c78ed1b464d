#pragma once

// Where a camera attached by USB may answer. The camera serves a small network on its USB
// link; only interfaces that sit on the USB bus give candidates, so a container bridge or a
// VPN on the same private range is never taken for a camera. A configured base address
// replaces discovery.

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUrl>

#include <functional>
#include <optional>

namespace quintrel {

struct NetworkInterfaceAddresses {
    QString name;
    QStringList ipv4Addresses;

    bool operator==(const NetworkInterfaceAddresses &) const = default;
};

// Lists interfaces with their IPv4 addresses; may throw.
using NetworkInterfaceEnumerator = std::function<QList<NetworkInterfaceAddresses>()>;

// The system's interfaces that sit on the USB bus (their device's subsystem below
// sysClassNet is "usb"), by getifaddrs.
NetworkInterfaceEnumerator usbNetworkInterfaceEnumerator(QString sysClassNet = QStringLiteral("/sys/class/net"));
bool isUsbNetworkInterface(const QString &sysClassNet, const QString &interfaceName);

// 172.20-29.x.y gives http://172.2x.x.51:8080; anything else none.
std::optional<QUrl> goProUsbCandidateBaseUriFor(const QString &address);
QList<QUrl> candidatesForGoProUsbAddresses(const QStringList &addresses);

class GoProCameraScanner {
public:
    virtual ~GoProCameraScanner() = default;
    // In discovery order without duplicates; never fails.
    virtual QList<QUrl> candidateBaseUris() = 0;
    virtual void release() {}
};

class NetworkInterfaceGoProUsbCameraScanner final : public GoProCameraScanner {
public:
    explicit NetworkInterfaceGoProUsbCameraScanner(NetworkInterfaceEnumerator enumerator);
    QList<QUrl> candidateBaseUris() override;

private:
    NetworkInterfaceEnumerator m_enumerator;
};

// The one address the configuration names.
class ConfiguredGoProCameraScanner final : public GoProCameraScanner {
public:
    explicit ConfiguredGoProCameraScanner(QUrl baseUri)
        : m_baseUri(std::move(baseUri))
    {
    }
    QList<QUrl> candidateBaseUris() override { return {m_baseUri}; }

private:
    QUrl m_baseUri;
};

// Finds nothing: screens under test never reach for a camera.
class NullGoProCameraScanner final : public GoProCameraScanner {
public:
    QList<QUrl> candidateBaseUris() override { return {}; }
};

// A configured camera address: an http address with a host and nothing past the port.
std::optional<QUrl> goProConfiguredBaseUri(const QString &text);

} // namespace quintrel
