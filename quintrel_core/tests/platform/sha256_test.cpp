/*
 * Holds the project's SHA-256 to fixed digests and to Qt's own implementation, in one call and fed
 * in pieces, and checks that an object starts over after result() and reset().
 */
#include "quintrel_core/platform/sha256.h"

#include <QtCore/QCryptographicHash>
#include <QtCore/QRandomGenerator>
#include <gtest/gtest.h>

namespace quintrel {

TEST(Sha256, KnownDigests)
{
    EXPECT_EQ(Sha256::hash(QByteArrayView()).toHex(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256::hash("abc").toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256::hash("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq").toHex(),
        "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

// Pieces of every size across the 64-byte block edges give the digest of the whole.
TEST(Sha256, PiecesHashAsTheWholeAndResultStartsOver)
{
    QByteArray bytes(300'001, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char &c : bytes)
        c = static_cast<char>(random.bounded(256));
    const QByteArray whole = QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
    // Sizes 63, 64 and 65 stop just before, on and just after a block edge, so a partly filled
    // block must carry over to the next call; with 262'144 the second and last piece is 37'857
    // bytes.
    for (const qsizetype piece : {1, 63, 64, 65, 4096, 262'144}) {
        Sha256 sha;
        for (qsizetype at = 0; at < bytes.size(); at += piece)
            sha.addData(QByteArrayView(bytes).sliced(at, std::min(piece, bytes.size() - at)));
        EXPECT_EQ(sha.result(), whole) << piece;
        // No reset() in between: had result() kept its state, this digest would cover the earlier
        // bytes too.
        sha.addData("abc");
        EXPECT_EQ(sha.result().toHex(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad") << piece;
    }
    Sha256 sha;
    sha.addData(bytes);
    sha.reset();
    EXPECT_EQ(sha.result(), Sha256::hash(QByteArrayView()));
}

} // namespace quintrel
