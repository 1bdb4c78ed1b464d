/*
 * Finds base addresses where a camera on a USB network link may answer. The enumerator walks the
 * system's interfaces and keeps the IPv4 addresses of those on the USB bus. The scanner flattens
 * them, derives one candidate from each address in the expected range and drops repeats.
 * Enumeration runs anew on each scan, so a camera plugged in later is seen by the next call.
 * Parsing a configured address stands apart from this path.
 */
#include "quintrel_core/features/camera_import/data/gopro_usb_camera_scanner.h"

#include "quintrel_core/platform/json.h"
#include "quintrel_core/platform/logging/app_log.h"

#include <QtCore/QFileInfo>
#include <QtCore/QSet>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>
#include <stdexcept>

namespace quintrel {

namespace {
AppLogger &goProUsbLog() { return AppLog::of("gopro_usb"); }
} // namespace

// The name becomes part of a path, so a slash, "." or ".." is refused to keep the lookup inside
// sysClassNet. An interface with no device link, as virtual ones have none, gives an empty link
// target and counts as not USB.
bool isUsbNetworkInterface(const QString &sysClassNet, const QString &interfaceName)
{
    if (interfaceName.isEmpty() || interfaceName.contains(u'/') || interfaceName == u"." || interfaceName == u"..")
        return false;
    const QFileInfo subsystem(sysClassNet + u'/' + interfaceName + QStringLiteral("/device/subsystem"));
    const QString target = subsystem.symLinkTarget();
    return !target.isEmpty() && QFileInfo(target).fileName() == u"usb";
}

NetworkInterfaceEnumerator usbNetworkInterfaceEnumerator(QString sysClassNet)
{
    return [sysClassNet = std::move(sysClassNet)]() {
        ifaddrs *raw = nullptr;
        if (::getifaddrs(&raw) != 0)
            throw std::runtime_error("getifaddrs failed");
        // Frees the list on each way out, including an exception while strings are built. The loop
        // walks the raw pointer, so this owner must outlive it.
        std::unique_ptr<ifaddrs, void (*)(ifaddrs *)> list(raw, ::freeifaddrs);
        QList<NetworkInterfaceAddresses> interfaces;
        for (ifaddrs *entry = raw; entry; entry = entry->ifa_next) {
            // An interface without an address has a null ifa_addr, so that test has to come before
            // the family is read.
            if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
                continue;
            const QString name = QString::fromLocal8Bit(entry->ifa_name);
            if (!isUsbNetworkInterface(sysClassNet, name))
                continue;
            char text[INET_ADDRSTRLEN] = {};
            const auto *address = reinterpret_cast<const sockaddr_in *>(entry->ifa_addr);
            if (!::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
                continue;
            // getifaddrs reports one entry per address, so an interface with two addresses turns
            // up twice and is gathered under one name. The iterator is taken again after the
            // append, which may move the storage.
            auto it = std::find_if(interfaces.begin(), interfaces.end(),
                [&](const NetworkInterfaceAddresses &known) { return known.name == name; });
            if (it == interfaces.end()) {
                interfaces.append({name, {}});
                it = interfaces.end() - 1;
            }
            it->ipv4Addresses.append(QString::fromLatin1(text));
        }
        return interfaces;
    };
}

std::optional<QUrl> goProUsbCandidateBaseUriFor(const QString &address)
{
    const QStringList parts = address.split(u'.');
    if (parts.size() != 4)
        return std::nullopt;
    int values[4] = {};
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        const QString &part = parts[i];
        // Digits only and at most three, so signs, spaces and empty parts are refused before
        // conversion. "256" passes here and fails the range check below.
        if (part.isEmpty() || part.size() > 3 || !std::all_of(part.begin(), part.end(), [](QChar c) { return c.isDigit(); }))
            return std::nullopt;
        values[i] = part.toInt(&ok);
        if (!ok || values[i] > 255)
            return std::nullopt;
    }
    if (values[0] != 172 || values[1] < 20 || values[1] > 29)
        return std::nullopt;
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    // The first three parts are kept and the last becomes 51: parts 172, 24, 106 and 55 give a
    // host of 172, 24, 106 and 51. Addresses that differ only in the last part therefore share a
    // candidate.
    url.setHost(QStringLiteral("%1.%2.%3.51").arg(values[0]).arg(values[1]).arg(values[2]));
    url.setPort(8080);
    return url;
}

// Keeps the first appearance of each candidate, so the order follows the interfaces.
QList<QUrl> candidatesForGoProUsbAddresses(const QStringList &addresses)
{
    QList<QUrl> candidates;
    QSet<QString> seen;
    for (const QString &address : addresses) {
        const auto candidate = goProUsbCandidateBaseUriFor(address);
        if (candidate && !seen.contains(candidate->toString())) {
            seen.insert(candidate->toString());
            candidates.append(*candidate);
        }
    }
    return candidates;
}

NetworkInterfaceGoProUsbCameraScanner::NetworkInterfaceGoProUsbCameraScanner(NetworkInterfaceEnumerator enumerator)
    : m_enumerator(std::move(enumerator))
{
}

QList<QUrl> NetworkInterfaceGoProUsbCameraScanner::candidateBaseUris()
{
    QList<NetworkInterfaceAddresses> interfaces;
    try {
        // An empty enumerator counts as no interfaces, with no warning logged. A std::exception
        // from a real one is logged and ends the scan with an empty list.
        interfaces = m_enumerator ? m_enumerator() : QList<NetworkInterfaceAddresses>();
    } catch (const std::exception &error) {
        goProUsbLog().warning(QStringLiteral("Network interface enumeration failed during wired GoPro scan."),
            Json {{"error", std::string(error.what())}});
        return {};
    }
    QStringList addresses;
    for (const NetworkInterfaceAddresses &entry : interfaces)
        addresses += entry.ipv4Addresses;
    const QList<QUrl> candidates = candidatesForGoProUsbAddresses(addresses);
    if (!candidates.isEmpty()) {
        Json hosts = Json::array();
        for (const QUrl &candidate : candidates)
            hosts.push_back(toStd(candidate.host()));
        goProUsbLog().info(QStringLiteral("Found wired GoPro candidate endpoint(s)."),
            Json {{"interfaces", interfaces.size()}, {"candidates", hosts}});
    } else {
        goProUsbLog().debug(QStringLiteral("No wired GoPro candidate interfaces found."), Json {{"interfaces", interfaces.size()}});
    }
    return candidates;
}

// The result is rebuilt from scheme, host and port alone, so a lone "/" as path is accepted but
// dropped. Without a port, 80 is used, not the 8080 of discovered cameras.
std::optional<QUrl> goProConfiguredBaseUri(const QString &text)
{
    const QUrl url(text.trimmed(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"http" || url.host().isEmpty() || !url.userInfo().isEmpty()
        || url.hasQuery() || url.hasFragment() || (!url.path().isEmpty() && url.path() != u"/"))
        return std::nullopt;
    QUrl base;
    base.setScheme(url.scheme());
    base.setHost(url.host());
    base.setPort(url.port(80));
    return base;
}

} // namespace quintrel
