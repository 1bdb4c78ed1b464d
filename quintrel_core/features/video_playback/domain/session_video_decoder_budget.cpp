/*
 * Shares out a limited number of video decoders among requests, strictly in the order they are
 * given. evaluate() first subtracts what is already held from three allowances: decoders, decoders
 * with a picture, and pixels. It then walks the new requests, and each admitted one reduces what
 * is left for those after it.
 */
#include "quintrel_core/features/video_playback/domain/session_video_decoder_budget.h"

#include <algorithm>

namespace quintrel {

// An unknown or invalid size gives none rather than 0, so that evaluate() does not take it for a
// picture that costs nothing. Widening before the multiplication matters: 65536 × 65536 does not
// fit in an int.
std::optional<qint64> SessionVideoDecoderRequest::pixels() const
{
    if (!width || !height || *width < 1 || *height < 1)
        return std::nullopt;
    return qint64(*width) * *height;
}

size_t qHash(const SessionVideoDecoderRequest &request, size_t seed) noexcept
{
    // Hashing has_value() next to the fallback keeps an unset field apart from a stored -1.
    return qHashMulti(seed, request.key, request.sizeBytes.value_or(-1), request.sizeBytes.has_value(),
                      request.durationMs.value_or(-1), request.durationMs.has_value(), request.width.value_or(-1),
                      request.width.has_value(), request.height.value_or(-1), request.height.has_value(),
                      request.needsPicture);
}

QString nameOf(SessionVideoDecoderDecline decline)
{
    switch (decline) {
    case SessionVideoDecoderDecline::unknown: return QStringLiteral("unknown");
    case SessionVideoDecoderDecline::decoderInstances: return QStringLiteral("decoderInstances");
    case SessionVideoDecoderDecline::pixels: return QStringLiteral("pixels");
    case SessionVideoDecoderDecline::heap: return QStringLiteral("heap");
    }
    return {};
}

QList<SessionVideoDecoderGrant> SessionVideoDecoderBudget::evaluate(const SessionVideoDecoderFacts &facts,
                                                                    const QList<SessionVideoDecoderRequest> &held,
                                                                    const QList<SessionVideoDecoderRequest> &requests) const
{
    QList<SessionVideoDecoderGrant> grants;
    if (requests.isEmpty())
        return grants;
    // One decoder of the machine stays back for the stage's own player, which no owner holds.
    qint64 slots = 0;
    // With 4 decoders and 1 held, 4 - 1 - 1 leaves 2; with 5 held the result would be -2 and
    // becomes 0.
    if (facts.maxDecoders)
        slots = std::clamp<qint64>(qint64(*facts.maxDecoders) - 1 - held.size(), 0, *facts.maxDecoders);
    qint64 pictureSlots = maxPictureDecoders;
    qint64 pixelsLeft = pixelBudget;
    for (const auto &h : held) {
        if (h.needsPicture) {
            --pictureSlots;
            // A held picture of unknown size takes a picture slot but no pixels.
            pixelsLeft -= h.pixels().value_or(0);
        }
    }
    grants.reserve(requests.size());
    for (const auto &request : requests) {
        const std::optional<qint64> need = request.needsPicture ? request.pixels() : std::optional<qint64>(0);
        // The order of these tests decides which reason is reported when several apply.
        if (!facts.maxDecoders) {
            grants.append({request.key, SessionVideoDecoderDecline::unknown});
        } else if (slots < 1 || (request.needsPicture && pictureSlots < 1)) {
            grants.append({request.key, SessionVideoDecoderDecline::decoderInstances});
        } else if (!need || *need > pixelsLeft) {
            grants.append({request.key, SessionVideoDecoderDecline::pixels});
        } else {
            pixelsLeft -= *need;
            --slots;
            if (request.needsPicture)
                --pictureSlots;
            grants.append({request.key, std::nullopt});
        }
    }
    return grants;
}

} // namespace quintrel
