/*
 * Checks the sinks that decoded telemetry is written to: one in memory, one backed by a file, and
 * a wrapper that hashes what passes through to another sink. They take chunks in order, count the
 * length, refuse to pass a shared ceiling, and can be reset to start over. The memory buffer also
 * tells a watcher when bytes arrive, move or go, so that it can read them in place without holding
 * a stale pointer.
 */
#include "quintrel_core/features/session_sync/data/decoded_telemetry_output.h"


#include <QtCore/QCryptographicHash>
#include <QtCore/QTemporaryDir>

#include <cstring>

namespace quintrel {
namespace {

TEST(DecodedTelemetryBufferTest, AcceptsExactlyTheCeilingAndRefusesOneByteMore)
{
    DecodedTelemetryBuffer buffer(1024);
    // A quarter of 268435456 is 67108864 bytes, so four chunks land exactly on the ceiling and a
    // single further byte is too much.
    const QByteArray chunk(kDecodedTelemetryCeiling / 4, 'x');
    for (int i = 0; i < 4; ++i) {
        buffer.add(chunk);
    }
    EXPECT_EQ(buffer.length(), kDecodedTelemetryCeiling);
    try {
        buffer.add("y");
        FAIL() << "no error past the ceiling";
    } catch (const TelemetryTooLargeError &error) {
        EXPECT_STREQ(error.what(), "TelemetryTooLargeException: decodes past 268435456 bytes");
    }
    // The refused byte is not counted: the length stays at the last accepted state.
    EXPECT_EQ(buffer.length(), kDecodedTelemetryCeiling);
}

TEST(DecodedTelemetryBufferTest, AdoptsAWholeObjectAndKeepsChunksInOrder)
{
    const QByteArray whole("plain,csv\n1,2\n");
    DecodedTelemetryBuffer adopted;
    adopted.addWhole(whole);
    // Equal addresses prove that the array was shared. A copy would hold the same bytes elsewhere.
    EXPECT_EQ(adopted.takeBytes().constData(), whole.constData()); // no copy

    // A capacity of 2 is passed by the second chunk, so the order is checked across a growth of
    // the buffer.
    DecodedTelemetryBuffer chunks(2);
    chunks.add("ab");
    chunks.add("cde");
    chunks.addWhole("fg"); // not first: appended
    EXPECT_EQ(chunks.takeBytes(), QByteArray("abcdefg"));
    chunks.reset();
    chunks.add("z");
    EXPECT_EQ(chunks.takeBytes(), QByteArray("z"));

    // Writing after adoption leaves the sender's array alone.
    DecodedTelemetryBuffer appended;
    appended.addWhole(whole);
    // Both arrays share their bytes after adoption, so the append has to detach first or it would
    // change whole.
    appended.add("3,4\n");
    EXPECT_EQ(whole, QByteArray("plain,csv\n1,2\n"));
    EXPECT_EQ(appended.takeBytes(), whole + "3,4\n");
}

// What a watcher is told: each write with the whole length so far, before the bytes move as the
// buffer grows, a reset, and the buffer's end.
TEST(DecodedTelemetryBufferTest, TellsItsWatcherBeforeTheBytesMoveOrGo)
{
    struct Recording final : TelemetryBytesWatcher {
        void grew(const char *data, qsizetype length) override
        {
            events.push_back("grew " + std::to_string(length));
            // Takes a deep copy, since the pointer holds good just until the next moving or
            // discarded.
            seen = QByteArray(data, length);
        }
        void moving() override { events.push_back("moving"); }
        void discarded() override { events.push_back("discarded"); }
        std::vector<std::string> events;
        QByteArray seen;
    } watcher;
    {
        // The inner scope ends the buffer's life before the events are compared, which adds the
        // last "moving" to the list.
        DecodedTelemetryBuffer buffer(3, &watcher);
        buffer.add("ab");
        buffer.add("c");
        buffer.add("de"); // past the first capacity
        EXPECT_EQ(watcher.seen, QByteArray("abcde"));
        buffer.reset();
        buffer.addWhole("xyz");
        EXPECT_EQ(watcher.seen, QByteArray("xyz"));
    }
    // Lengths are totals, not chunk sizes: "ab" gives 2, "c" gives 3, and "de" outgrows the
    // capacity of 3, so "moving" comes before "grew 5". The reset gives the second "discarded",
    // and adopting "xyz" swaps the storage, so it too is announced by "moving".
    const std::vector<std::string> expected {
        "discarded", "grew 2", "grew 3", "moving", "grew 5", "discarded", "moving", "grew 3", "moving"};
    EXPECT_EQ(watcher.events, expected);
}

// Bytes written in place are the watcher's as far as grewTo says; whole, they are handed to a
// watcher that takes unchecked bytes, and stay as they were whatever the buffer does next.
TEST(DecodedTelemetryBufferTest, HandsBytesWrittenInPlaceOverWholeAndUnchanged)
{
    struct Whole final : TelemetryBytesWatcher {
        void grew(const char *, qsizetype length) override { lengths.push_back(length); }
        void moving() override {}
        void discarded() override { lengths.clear(); }
        void writtenUnchecked(const QByteArray &bytes) override { handed = bytes; }
        std::vector<qsizetype> lengths;
        QByteArray handed;
    } watcher;
    DecodedTelemetryBuffer buffer(0, &watcher);
    // Returns writable space for all 6 bytes, but none of them count until grewTo says so.
    char *room = buffer.roomFor(6);
    ASSERT_NE(room, nullptr);
    std::memcpy(room + 3, "def", 3); // out of order
    std::memcpy(room, "abc", 3);
    // All six bytes are in place, yet just the first 3 are announced. The watcher may rely on no
    // more than that.
    buffer.grewTo(3);
    buffer.written(); // not whole yet: nothing handed
    EXPECT_TRUE(watcher.handed.isNull());
    buffer.grewTo(6);
    EXPECT_EQ(buffer.roomFor(6), nullptr); // bytes are final now
    buffer.written();
    EXPECT_EQ(watcher.handed, QByteArray("abcdef"));
    EXPECT_EQ(watcher.lengths, (std::vector<qsizetype> {3, 6}));

    // The handed array must not change when the buffer is reset and filled again, so the new bytes
    // may not be written into storage it still shares.
    buffer.reset();
    buffer.add("xyz");
    EXPECT_EQ(watcher.handed, QByteArray("abcdef"));
    EXPECT_EQ(buffer.takeBytes(), QByteArray("xyz"));
}

TEST(DecodedTelemetryFileWriterTest, BuffersSmallChunksWritesLargeOnesAndResets)
{
    QTemporaryDir dir;
    QFile file(dir.filePath("gps.csv"));
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    DecodedTelemetryFileWriter writer(file);

    writer.add(QByteArray(DecodedTelemetryFileWriter::kBufferBytes, 'a'));
    EXPECT_EQ(file.size(), 0); // exactly one buffer: still buffered
    // One byte more than the buffer holds, so it bypasses the buffer. The waiting 'a' bytes must
    // be flushed first, or the file would have them in the wrong order.
    writer.add(QByteArray(DecodedTelemetryFileWriter::kBufferBytes + 1, 'b'));
    EXPECT_EQ(file.size(), 2 * DecodedTelemetryFileWriter::kBufferBytes + 1); // flushed, then written through
    writer.add("tail");
    writer.flush();
    // Adds the 4 bytes of "tail" to the 2 * kBufferBytes + 1 already written.
    EXPECT_EQ(writer.length(), 2 * DecodedTelemetryFileWriter::kBufferBytes + 5);
    file.seek(0);
    const QByteArray written = file.readAll();
    EXPECT_TRUE(written.endsWith("btail"));
    EXPECT_EQ(written.at(DecodedTelemetryFileWriter::kBufferBytes - 1), 'a');

    writer.add("partial");
    // Drops the buffered "partial" and also empties the file of what was flushed before, so the
    // next write starts at offset 0.
    writer.reset();
    EXPECT_EQ(writer.length(), 0);
    EXPECT_EQ(file.size(), 0);
    writer.add("raw");
    writer.flush();
    file.seek(0);
    EXPECT_EQ(file.readAll(), QByteArray("raw"));
}

TEST(DecodedTelemetryFileWriterTest, RefusesTheChunkThatPassesTheCeiling)
{
    // Takes the full 256 MiB without using disk space; the writer keeps the length itself.
    QFile sink("/dev/null");
    ASSERT_TRUE(sink.open(QIODevice::WriteOnly));
    DecodedTelemetryFileWriter writer(sink);
    const QByteArray chunk(16 * 1024 * 1024, 'x');
    // The ceiling divided by 16 MiB gives 16 rounds, which end exactly on it.
    for (qint64 i = 0; i < kDecodedTelemetryCeiling / chunk.size(); ++i) {
        writer.add(chunk);
    }
    EXPECT_THROW(writer.add("1"), TelemetryTooLargeError);
    EXPECT_EQ(writer.length(), kDecodedTelemetryCeiling);
}

TEST(HashingTelemetryOutputTest, DigestCoversExactlyTheBytesKeptAfterAReset)
{
    DecodedTelemetryBuffer buffer;
    HashingTelemetryOutput hashing(buffer, true);
    hashing.add("inflated part");
    // Has to reset the digest along with the wrapped buffer. Otherwise the hash would still cover
    // "inflated part", which is no longer in the output.
    hashing.reset();
    hashing.add("raw ");
    hashing.addWhole("bytes");
    EXPECT_EQ(buffer.takeBytes(), QByteArray("raw bytes"));
    EXPECT_EQ(hashing.finish(),
              QString::fromLatin1(QCryptographicHash::hash("raw bytes", QCryptographicHash::Sha256).toHex()));

    DecodedTelemetryBuffer plain;
    HashingTelemetryOutput notHashing(plain, false);
    notHashing.add("x");
    // With hashing off there is no digest, but the bytes still reach the wrapped buffer.
    EXPECT_EQ(notHashing.finish(), std::nullopt);
    EXPECT_EQ(plain.length(), 1);
}

} // namespace
} // namespace quintrel
