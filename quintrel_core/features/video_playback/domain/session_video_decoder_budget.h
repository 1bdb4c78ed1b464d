#pragma once

#include <QtCore/QHashFunctions>
#include <QtCore/QList>
#include <QtCore/QString>

#include <optional>

namespace quintrel {

// One owner's wish for one decoder.
struct SessionVideoDecoderRequest {
    QString key;
    std::optional<qint64> sizeBytes;
    std::optional<qint64> durationMs;
    std::optional<int> width;
    std::optional<int> height;
    bool needsPicture = true;

    // width × height when both are at least 1.
    std::optional<qint64> pixels() const;
    bool operator==(const SessionVideoDecoderRequest &) const = default;
};
size_t qHash(const SessionVideoDecoderRequest &request, size_t seed = 0) noexcept;

// What the machine affords; none when it cannot say.
struct SessionVideoDecoderFacts {
    std::optional<int> maxDecoders;
    bool operator==(const SessionVideoDecoderFacts &) const = default;
};

// heap is known to screens and logs; this budget never produces it.
enum class SessionVideoDecoderDecline { unknown, decoderInstances, pixels, heap };
QString nameOf(SessionVideoDecoderDecline decline);

struct SessionVideoDecoderGrant {
    QString key;
    std::optional<SessionVideoDecoderDecline> decline; // none: admitted
    bool operator==(const SessionVideoDecoderGrant &) const = default;
};

// Decides which new requests fit beside what others hold; keeps no state.
struct SessionVideoDecoderBudget {
    int maxPictureDecoders = 3;
    qint64 pixelBudget = 99'532'800; // twelve 3840 × 2160 frames

    // One grant per request, in request order; earlier requests win, declines consume nothing.
    QList<SessionVideoDecoderGrant> evaluate(const SessionVideoDecoderFacts &facts,
                                             const QList<SessionVideoDecoderRequest> &held,
                                             const QList<SessionVideoDecoderRequest> &requests) const;
};

} // namespace quintrel
