/*
 * Checks how requests are built, answers are read and camera addresses are derived, on plain
 * values and with no server behind them. The dialect tests turn a request description into a full
 * address over one shared base and compare the encoded text, which pins path, query and escaping
 * together. The discovery tests feed literal addresses and a throwaway tree of directories and
 * symbolic links in place of the machine's own interfaces. Most tables pair an input with an
 * optional result, where an empty one stands for a refusal or for no verdict.
 */
#include "quintrel_core/features/camera_import/data/gopro_http_client.h"
#include "quintrel_core/features/camera_import/data/gopro_usb_camera_scanner.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace quintrel {
namespace {

const QUrl kBase(QStringLiteral("http://172.24.1.51:8080"));

// The fully encoded form keeps the escapes visible, so a value with a wrongly escaped or unescaped
// character can't compare equal. The request itself names the query values that keep their
// slashes.
QString uriOf(const GoProHttpRequest &request)
{
    return buildGoProHttpUri(kBase, request.path, request.queryParameters, request.slashPreservingQueryParameters)
        .toString(QUrl::FullyEncoded);
}

TEST(GoProHttpDialect, BuildsEachGenerationsRequests)
{
    const GoProHttpDialect &current = GoProHttpDialect::openGoPro();
    const GoProHttpDialect &legacy = GoProHttpDialect::legacy();
    const QString folder = QStringLiteral("100GOPRO");
    EXPECT_EQ(uriOf(current.mediaInfoRequest(folder, QStringLiteral("GX010001.MP4"))),
        QStringLiteral("http://172.24.1.51:8080/gopro/media/info?path=100GOPRO/GX010001.MP4"));
    EXPECT_EQ(uriOf(legacy.mediaInfoRequest(folder, QStringLiteral("GOPR0001.MP4"))),
        QStringLiteral("http://172.24.1.51:8080/gp/gpMediaMetadata?p=100GOPRO/GOPR0001.MP4&t=videoinfo"));
    // The legacy thumbnail is a plain file next to the video: GOPR0001.MP4 becomes GOPR0001.THM
    // under the same card folder.
    EXPECT_EQ(uriOf(*legacy.thumbnailRequest(folder, QStringLiteral("GOPR0001.MP4"))),
        QStringLiteral("http://172.24.1.51:8080/videos/DCIM/100GOPRO/GOPR0001.THM"));
    // The only dot stands first, so no stem is left to carry the .THM ending and no request is
    // made.
    EXPECT_FALSE(legacy.thumbnailRequest(folder, QStringLiteral(".hidden")));
    // The legacy dialect has no such request at all, so callers must test the optional before they
    // use it.
    EXPECT_FALSE(legacy.turboTransferRequest(true));
    EXPECT_EQ(uriOf(*current.turboTransferRequest(false)), QStringLiteral("http://172.24.1.51:8080/gopro/media/turbo_transfer?p=0"));
    // Values are form components: a space is "+", reserved characters are escaped, slashes only where kept.
    EXPECT_EQ(buildGoProHttpUri(kBase, QStringLiteral("/x"), GoProQuery {{QStringLiteral("a b"), QStringLiteral("c/d&e?")}}, {})
                  .toString(QUrl::FullyEncoded),
        QStringLiteral("http://172.24.1.51:8080/x?a+b=c%2Fd%26e%3F"));
}

TEST(GoProHttpDialect, CardNamesStayOneEncodedPathSegmentOrAreRefused)
{
    // Unescaped, the "?" would start a query, the "#" a fragment and the "%" an escape sequence,
    // and the camera would be asked for another file. Separators, dot-dot names and empty names
    // give no path instead of a repaired one.
    const struct {
        const char *folder;
        const char *name;
        std::optional<QString> path;
    } cases[] = {
        {"100GOPRO", "GX010001.MP4", QStringLiteral("/videos/DCIM/100GOPRO/GX010001.MP4")},
        {"100GOPRO", "a?b#c%d.MP4", QStringLiteral("/videos/DCIM/100GOPRO/a%3Fb%23c%25d.MP4")},
        {"100GOPRO", "é clip.MP4", QStringLiteral("/videos/DCIM/100GOPRO/%C3%A9%20clip.MP4")},
        {"100GOPRO", "../../etc/passwd", std::nullopt},
        {"100GOPRO", "..", std::nullopt},
        {"..", "GX010001.MP4", std::nullopt},
        {"100GOPRO", "a\\b.MP4", std::nullopt},
        {"100GOPRO", "", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto path = goProDcimPath(QString::fromUtf8(c.folder), QString::fromUtf8(c.name));
        EXPECT_EQ(path, c.path) << c.name;
        if (path) {
            // The address keeps the encoding: the camera sees the same single segment.
            EXPECT_EQ(buildGoProHttpUri(kBase, *path).path(QUrl::FullyEncoded), *path);
        }
    }
    // The NUL is joined in as a QChar because the table's C strings would end at it.
    EXPECT_FALSE(goProDcimPath(QStringLiteral("100GOPRO"), QStringLiteral("a") + QChar(0) + QStringLiteral("b")));
    // The legacy thumbnail is addressed by path too, so it has to refuse the same names.
    EXPECT_FALSE(GoProHttpDialect::legacy().thumbnailRequest(QStringLiteral("100GOPRO"), QStringLiteral("../x.MP4")));
}

TEST(GoProHttpDialect, ReadsCommandAnswers)
{
    // The two keys run in opposite directions: a result of 1 is success and 0 failure, while a
    // status of 0 is success and 2 failure. Numbers may arrive as text, with blanks around words.
    // An answer with neither key gives no verdict, which differs from false.
    const struct {
        const char *json;
        std::optional<bool> success;
    } cases[] = {
        {"\"ok\"", std::nullopt},
        {"7", std::nullopt},
        {"{}", std::nullopt},
        {"{\"result\":1}", true},
        {"{\"status\":\"  ok \"}", true},
        {"{\"status\":0}", true},
        {"{\"status\":\"0\"}", true},
        {"{\"status\":2}", false},
        {"{\"result\":0}", false},
        {"{\"result\":\"RESULT_SUCCESS\"}", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isSuccessfulGoProCommandResponse(parseJson(QByteArray(c.json))), c.success) << c.json;
    EXPECT_EQ(formatGoProCommandResponse(parseJson(QByteArray("{\"status\":2}"))), QStringLiteral("status=2"));
}

TEST(GoProUsbDiscovery, DerivesTheCameraAddressFromItsUsbNetworkOnly)
{
    const struct {
        const char *address;
        std::optional<QString> candidate;
    } cases[] = {
        {"172.24.7.3", QStringLiteral("http://172.24.7.51:8080")},
        {"172.20.0.1", QStringLiteral("http://172.20.0.51:8080")},
        {"172.29.255.9", QStringLiteral("http://172.29.255.51:8080")},
        {"172.19.7.3", std::nullopt},
        {"172.30.7.3", std::nullopt},
        {"10.24.7.3", std::nullopt},
        {"172.24.256.3", std::nullopt},
        {"172.24.x.3", std::nullopt},
        {"172.24.7", std::nullopt},
    };
    for (const auto &c : cases) {
        const auto candidate = goProUsbCandidateBaseUriFor(QString::fromLatin1(c.address));
        // The address is turned into text so that both sides are optional strings and an empty
        // candidate can be compared directly.
        EXPECT_EQ(candidate ? std::optional<QString>(candidate->toString()) : std::nullopt, c.candidate) << c.address;
    }
    // Both addresses lie in 172.24.7 and lead to the same candidate, which is listed once.
    EXPECT_EQ(candidatesForGoProUsbAddresses({QStringLiteral("172.24.7.3"), QStringLiteral("172.24.7.9")}).size(), 1);
}

TEST(GoProUsbDiscovery, OnlyInterfacesOnTheUsbBusCount)
{
    // A container bridge on the camera's range is not a camera link; a USB network adapter is.
    QTemporaryDir sys;
    ASSERT_TRUE(sys.isValid());
    QDir root(sys.path());
    ASSERT_TRUE(root.mkpath(QStringLiteral("bus/usb")) && root.mkpath(QStringLiteral("bus/pci")));
    ASSERT_TRUE(root.mkpath(QStringLiteral("devices/usb1")) && root.mkpath(QStringLiteral("devices/pci1")));
    // The tree copies the sysfs layout: an interface's device link leads to a device folder, whose
    // subsystem link ends in the name of its bus. The verdict comes from following both links.
    ASSERT_TRUE(QFile::link(sys.path() + QStringLiteral("/bus/usb"), sys.path() + QStringLiteral("/devices/usb1/subsystem")));
    ASSERT_TRUE(QFile::link(sys.path() + QStringLiteral("/bus/pci"), sys.path() + QStringLiteral("/devices/pci1/subsystem")));
    // br0 gets no device link below, as with a purely virtual interface, and so must not count.
    ASSERT_TRUE(root.mkpath(QStringLiteral("net/usb0")) && root.mkpath(QStringLiteral("net/eth0")) && root.mkpath(QStringLiteral("net/br0")));
    ASSERT_TRUE(QFile::link(sys.path() + QStringLiteral("/devices/usb1"), sys.path() + QStringLiteral("/net/usb0/device")));
    ASSERT_TRUE(QFile::link(sys.path() + QStringLiteral("/devices/pci1"), sys.path() + QStringLiteral("/net/eth0/device")));
    const QString net = sys.path() + QStringLiteral("/net");
    EXPECT_TRUE(isUsbNetworkInterface(net, QStringLiteral("usb0")));
    EXPECT_FALSE(isUsbNetworkInterface(net, QStringLiteral("eth0")));
    EXPECT_FALSE(isUsbNetworkInterface(net, QStringLiteral("br0")));
    EXPECT_FALSE(isUsbNetworkInterface(net, QStringLiteral("../usb0")));

    // An interface lookup that throws must yield an empty candidate list; the exception does not
    // reach the caller.
    NetworkInterfaceGoProUsbCameraScanner failing([]() -> QList<NetworkInterfaceAddresses> { throw std::runtime_error("boom"); });
    EXPECT_TRUE(failing.candidateBaseUris().isEmpty());
}

TEST(GoProUsbDiscovery, AConfiguredAddressIsAPlainHttpOrigin)
{
    EXPECT_EQ(goProConfiguredBaseUri(QStringLiteral("http://127.0.0.1:4567"))->toString(), QStringLiteral("http://127.0.0.1:4567"));
    // A lone trailing slash is accepted, while the path "/x" below is refused.
    EXPECT_EQ(goProConfiguredBaseUri(QStringLiteral("http://127.0.0.1:4567/"))->port(), 4567);
    // Each entry breaks one rule: empty text, another scheme, credentials, a path, a query, no
    // scheme.
    for (const char *bad : {"", "ftp://127.0.0.1:1", "http://u:p@127.0.0.1:1", "http://127.0.0.1:1/x", "http://127.0.0.1:1?q=1", "127.0.0.1"})
        EXPECT_FALSE(goProConfiguredBaseUri(QString::fromLatin1(bad))) << bad;
}

} // namespace
} // namespace quintrel
