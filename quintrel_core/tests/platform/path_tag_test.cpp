#include "quintrel_core/platform/path_tag.h"

#include <QtCore/QCryptographicHash>
#include <gtest/gtest.h>

namespace quintrel {

TEST(PathTag, FirstTwelveHexDigitsOfTheUtf8Digest)
{
    EXPECT_EQ(pathTag(QStringLiteral("D:/footage/clip1.mp4")), QStringLiteral("86bf1c3ee7ce"));
    // Non-ASCII paths hash their UTF-8 bytes, not Latin-1 or UTF-16.
    EXPECT_EQ(pathTag(QString::fromUtf8("/media/ß.mp4")),
        QString::fromLatin1(
            QCryptographicHash::hash(QByteArray("/media/\xc3\x9f.mp4"), QCryptographicHash::Sha256).toHex().left(12)));
}

} // namespace quintrel
