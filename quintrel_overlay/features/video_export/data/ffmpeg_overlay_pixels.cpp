/*
 * Turns a painted overlay picture into planar YUVA 4:2:0 samples, for the rectangles of a stack
 * only. A stack is built first: it cuts the given rectangles into disjoint even pieces and packs
 * them on shelves. The converters then lay out one buffer as Y, U, V and A planes and hand each
 * rectangle to convertOverlayRect, which chooses among clear fills, flat fills, a memo, AVX2
 * kernels and the scalar convertOverlayBlock, with the same samples from each. Further helpers
 * compare, convert or copy single parts, so that a caller can redo just what changed in a frame.
 */
#include "quintrel_overlay/features/video_export/data/ffmpeg_overlay_pixels.h"

#include <QtCore/QString>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

#include <immintrin.h>

#include <sys/mman.h>

namespace quintrel {

namespace {

// The most disjoint pieces a stack keeps as regions of their own; a 25th makes the constructor
// replace them all with their bounding box.
constexpr qsizetype kMaxOverlayRegions = 24;

// BT.709 with studio swing, in 16.16 fixed point
constexpr int kYr = 11966, kYg = 40254, kYb = 4064;
// The three weights of each chroma row sum to zero, so any grey gives exactly 128. Pure blue gives
// 128 + 28785 * 255 / 65536, which is 240, and its opposite 16, so chroma needs no clamp.
constexpr int kUr = -6596, kUg = -22189, kUb = 28785;
constexpr int kVr = 28785, kVg = -26145, kVb = -2640;

// 255 / a in 16.16 fixed point: a premultiplied value times this is the straight one, without
// a division per pixel.
constexpr std::array<quint32, 256> kUnpremultiply = [] {
    // Entry 0 stays 0, which avoids the division by zero. Adding a / 2 rounds to nearest: a = 128
    // gives (16711680 + 64) / 128 = 130560, or about 1.992 in 16.16.
    std::array<quint32, 256> table {};
    for (quint32 a = 1; a < 256; ++a)
        table[a] = ((255u << 16) + a / 2) / a;
    return table;
}();

// Where red and blue sit in a pixel's four bytes; green is at 1 and alpha at 3 in both orders.
struct OverlayByteOrder {
    // The defaults suit bytes stored as R, G, B, A. An ARGB32 word lies in little-endian memory as
    // B, G, R, A and takes {2, 0}.
    int red = 0;
    int blue = 2;
};

inline uchar overlayLumaOf(const uchar *px, bool premultiplied, OverlayByteOrder order)
{
    // The three channels are weighted first, so unpremultiplying costs one multiplication on the
    // sum rather than three. Opaque white sums to 56284 * 255 = 14352420, which is 219 in 16.16
    // and gives 235 with the offset of 16.
    const int weighted = kYr * px[order.red] + kYg * px[1] + kYb * px[order.blue];
    if (!premultiplied || px[3] == 255)
        return uchar(((16 << 16) + weighted + (1 << 15)) >> 16);
    // No colour can be recovered at alpha 0, so the colour bytes are ignored and the result is
    // studio black. A straight pixel does not get here and keeps the luma of its colour even when
    // clear.
    if (px[3] == 0)
        return 16;
    // The product passes 32 bits. Grey 64 at alpha 128 weighs 3602176, becomes 7176210 after the
    // table, and ends as luma 126. The clamp below matters for a colour byte larger than its
    // alpha, which would otherwise wrap round in the uchar.
    const qint64 straight = qint64((quint64(weighted) * kUnpremultiply[px[3]] + (1u << 15)) >> 16);
    return uchar(std::min<qint64>(255, ((16 << 16) + straight + (1 << 15)) >> 16));
}

inline uchar overlayChromaU(int r, int g, int b)
{
    // With channels from 0 to 255 the sum stays positive and within 16 to 240 after the shift, so
    // the cast loses nothing. The same holds for overlayChromaV.
    return uchar(((128 << 16) + kUr * r + kUg * g + kUb * b + (1 << 15)) >> 16);
}

inline uchar overlayChromaV(int r, int g, int b)
{
    return uchar(((128 << 16) + kVr * r + kVg * g + kVb * b + (1 << 15)) >> 16);
}

// How many 2x2 blocks from `from` on pass `keep` (given a block's top and bottom pixel pairs).
template <typename Keep> inline int blocksWhile(const uchar *row0, const uchar *row1, int from, int blocks, Keep keep)
{
    int block = from;
    for (; block < blocks; ++block) {
        quint64 top;
        quint64 bottom;
        // One row of a block is two pixels of four bytes, read as one 64-bit word. memcpy makes no
        // demand on the alignment of the row.
        std::memcpy(&top, row0 + qsizetype(block) * 8, 8);
        std::memcpy(&bottom, row1 + qsizetype(block) * 8, 8);
        if (!keep(top, bottom))
            break;
    }
    // Zero when `from` has already reached `blocks`. That is the case at the half block that ends
    // a row of odd width, which the callers then convert as a single block, since a 64-bit load
    // there would run past the rectangle.
    return block - from;
}

// How many 2 × 2 blocks from block `from` on (up to `blocks`) have no bit of `mask` set in
// either row. With the alpha bytes as the mask these are the clear premultiplied blocks: studio
// black with no chroma whatever their colour bytes.
inline int blocksWithout(quint64 mask, const uchar *row0, const uchar *row1, int from, int blocks)
{
    static_assert(std::endian::native == std::endian::little, "alpha is the high byte of each pixel word");
    return blocksWhile(
        row0, row1, from, blocks, [mask](quint64 top, quint64 bottom) { return ((top | bottom) & mask) == 0; });
}

// Selects the alpha bytes of the two pixels in one 64-bit load. Colour bytes under a zero alpha do
// not count with this mask, so such blocks still pass as clear.
constexpr quint64 kAlphaBytes = 0xFF000000FF000000ULL;

// How many blocks from `from` on have all four pixels equal to `pixels` (one pixel twice).
inline int sameBlocks(quint64 pixels, const uchar *row0, const uchar *row1, int from, int blocks)
{
    return blocksWhile(
        row0, row1, from, blocks, [pixels](quint64 top, quint64 bottom) { return top == pixels && bottom == pixels; });
}

// One 2 × 2 block (or a 1-wide or 1-high edge of one) into its luma, alpha and chroma samples.
void convertOverlayBlock(const uchar *const block[2], int rows, int cols, bool premultiplied, OverlayByteOrder order,
    uchar *const yOut[2], uchar *const aOut[2], uchar *u, uchar *v)
{
    // most of an overlay is clear: a clear block needs no colour at all
    bool clear = true;
    // The second pixel's alpha, at byte 7, is looked at only in a two-column block; in a
    // one-column edge block that byte lies outside the rectangle.
    for (int dy = 0; dy < rows && clear; ++dy)
        clear = block[dy][3] == 0 && (cols == 1 || block[dy][7] == 0);
    if (clear) {
        for (int dy = 0; dy < rows; ++dy) {
            for (int dx = 0; dx < cols; ++dx) {
                yOut[dy][dx] = overlayLumaOf(block[dy] + dx * 4, premultiplied, order);
                aOut[dy][dx] = 0;
            }
        }
        // Straight pixels keep their colour at alpha 0: each luma sample above came from its own
        // pixel, while the one chroma pair is taken from the block's first pixel. Premultiplied
        // pixels give black, the colour the clear fills write.
        const uchar *px = block[0];
        const int r = premultiplied ? 0 : px[order.red], g = premultiplied ? 0 : px[1],
                  b = premultiplied ? 0 : px[order.blue];
        *u = overlayChromaU(r, g, b);
        *v = overlayChromaV(r, g, b);
        return;
    }
    // Chroma is averaged by alpha, so clear neighbours do not darken an edge. One opaque red pixel
    // among three clear ones has sumR = 255 * 255 and weight 255, and the block's red is 255
    // rather than a quarter of it.
    qint64 weight = 0, sumR = 0, sumG = 0, sumB = 0;
    int plainR = 0, plainG = 0, plainB = 0;
    for (int dy = 0; dy < rows; ++dy) {
        for (int dx = 0; dx < cols; ++dx) {
            const uchar *px = block[dy] + dx * 4;
            const int a = px[3];
            aOut[dy][dx] = uchar(a);
            yOut[dy][dx] = overlayLumaOf(px, premultiplied, order);
            weight += a;
            if (premultiplied) {
                // a premultiplied colour is already the alpha-weighted one
                sumR += qint64(px[order.red]) * 255;
                // The factor 255 brings premultiplied sums to the scale of the straight ones,
                // alpha times colour. A stored 64 at alpha 128 gives 64 * 255 / 128 = 127.5,
                // rounded to 128.
                sumG += qint64(px[1]) * 255;
                sumB += qint64(px[order.blue]) * 255;
            } else {
                sumR += qint64(a) * px[order.red];
                sumG += qint64(a) * px[1];
                sumB += qint64(a) * px[order.blue];
                plainR += px[order.red];
                plainG += px[1];
                plainB += px[order.blue];
            }
        }
    }
    int r, g, b;
    if (weight > 0) {
        // one division for the block, not one per colour
        const double perWeight = 1.0 / double(weight);
        // The 0.5 rounds to nearest before the cast truncates. The clamp holds colours that exceed
        // their alpha. vectorBlockColour repeats these steps in this order in double, so a change
        // here has to be made there as well to keep both paths equal.
        r = std::min(255, int(double(sumR) * perWeight + 0.5));
        g = std::min(255, int(double(sumG) * perWeight + 0.5));
        b = std::min(255, int(double(sumB) * perWeight + 0.5));
    } else {
        const int n = rows * cols;
        r = (plainR + n / 2) / n;
        g = (plainG + n / 2) / n;
        b = (plainB + n / 2) / n;
    }
    *u = overlayChromaU(r, g, b);
    *v = overlayChromaV(r, g, b);
}

// Blocks converted at once where the processor has AVX2.
constexpr int kVectorBlocks = 4;

#define QUINTREL_AVX2 __attribute__((target("avx2")))

// Eight pixels with one 32-bit lane per pixel in each register, every lane holding a value from 0
// to 255. The wide lanes leave room for the 16.16 products without unpacking.
struct VectorChannels {
    __m256i b, g, r, a;
};

// byte 0 of each 32-bit lane, as eight bytes
QUINTREL_AVX2 inline void storeLowBytes(__m256i lanes, uchar *out)
{
    // The byte shuffle works within each 128-bit half, so it gathers four bytes at the start of
    // either half. The permutation then puts lanes 0 and 4 next to each other, and the eight bytes
    // come out in pixel order; -1 writes zero.
    const __m256i firstBytes = _mm256_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, 0, 4, 8,
        12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1);
    const __m256i packed = _mm256_permutevar8x32_epi32(
        _mm256_shuffle_epi8(lanes, firstBytes), _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7));
    std::memcpy(out, &packed, 8);
}

// Eight pixels of a row into luma and alpha.
QUINTREL_AVX2 inline VectorChannels convertVectorRow(const uchar *row, uchar *yOut, uchar *aOut)
{
    const __m256i byteMask = _mm256_set1_epi32(0xFF);
    const __m256i px = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row));
    const VectorChannels c {_mm256_and_si256(px, byteMask), _mm256_and_si256(_mm256_srli_epi32(px, 8), byteMask),
        _mm256_and_si256(_mm256_srli_epi32(px, 16), byteMask), _mm256_srli_epi32(px, 24)};
    const __m256i weighted = _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(c.r, _mm256_set1_epi32(kYr)),
                                                  _mm256_mullo_epi32(c.g, _mm256_set1_epi32(kYg))),
        _mm256_mullo_epi32(c.b, _mm256_set1_epi32(kYb)));
    // Eight table lookups at once, with alpha as the index and 4 as the size of an entry in bytes.
    // Alpha is masked to 0 to 255 by the shift above, so the table's bounds hold.
    const __m256i scale = _mm256_i32gather_epi32(reinterpret_cast<const int *>(kUnpremultiply.data()), c.a, 4);
    // 255 / 255 in 16.16 is exactly 1 and the entry for 0 is 0, so opaque and clear pixels
    // come out as overlayLumaOf's shortcuts give them
    const __m256i half = _mm256_set1_epi64x(1 << 15);
    // 2^24 is 256 in 16.16. With the offset of 16 it makes 272, which the minimum below cuts to
    // 255, and the sum is still a positive 32-bit lane.
    const __m256i limit = _mm256_set1_epi64x(1 << 24);
    // mul_epu32 multiplies only the even lanes, each into a 64-bit product. The odd lanes are
    // shifted down and multiplied separately, because these products do not fit in 32 bits.
    __m256i even = _mm256_srli_epi64(_mm256_add_epi64(_mm256_mul_epu32(weighted, scale), half), 16);
    __m256i odd = _mm256_srli_epi64(
        _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(weighted, 32), _mm256_srli_epi64(scale, 32)), half), 16);
    // anything past 2^24 ends at the 255 clamp, so it may be cut to 32 bits there
    even = _mm256_blendv_epi8(even, limit, _mm256_cmpgt_epi64(even, limit));
    odd = _mm256_blendv_epi8(odd, limit, _mm256_cmpgt_epi64(odd, limit));
    // Puts the two halves back in pixel order: the odd results move to the upper 32 bits of each
    // pair, and mask 0xAA picks lanes 1, 3, 5 and 7 from them.
    const __m256i straight = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xAA);
    const __m256i y = _mm256_min_epi32(
        _mm256_srai_epi32(_mm256_add_epi32(straight, _mm256_set1_epi32((16 << 16) + (1 << 15))), 16),
        _mm256_set1_epi32(255));
    storeLowBytes(y, yOut);
    storeLowBytes(c.a, aOut);
    // The split channels go back to the caller, which sums them for chroma without loading the row
    // again.
    return c;
}

// The four pixels of each of four blocks summed, block 0 first.
QUINTREL_AVX2 inline __m128i vectorBlockSums(__m256i top, __m256i bottom)
{
    // Adding the rows leaves eight column sums, and hadd joins neighbours within each 128-bit
    // half, followed by zeros. The permutation then takes 64-bit words 0 and 2, which are blocks
    // 0, 1 and blocks 2, 3. A sum is at most 4 * 255 = 1020.
    const __m256i pairs = _mm256_hadd_epi32(_mm256_add_epi32(top, bottom), _mm256_setzero_si256());
    return _mm256_castsi256_si128(_mm256_permute4x64_epi64(pairs, 0b1000));
}

// A block's colour as convertOverlayBlock averages it: multiplied by the reciprocal of the
// weight in double, without a fused multiply-add; a clear block's is black.
QUINTREL_AVX2 inline __m128i vectorBlockColour(__m256i top, __m256i bottom, __m256d perWeight, __m256d clear)
{
    // Multiplying by 255 after the sum gives what the scalar code adds up pixel by pixel, since
    // integers this small are exact in double.
    const __m256d sum = _mm256_mul_pd(_mm256_cvtepi32_pd(vectorBlockSums(top, bottom)), _mm256_set1_pd(255.0));
    const __m256d rounded = _mm256_add_pd(_mm256_mul_pd(sum, perWeight), _mm256_set1_pd(0.5));
    // A block of weight 0 has an infinite reciprocal, and its product is no usable number. The
    // mask is all ones there, so andnot turns the value into 0.0 before it is truncated to an
    // integer.
    return _mm_min_epi32(_mm256_cvttpd_epi32(_mm256_andnot_pd(clear, rounded)), _mm_set1_epi32(255));
}

QUINTREL_AVX2 inline void storeVectorChroma(__m128i r, __m128i g, __m128i b, int kr, int kg, int kb, uchar *out)
{
    const __m128i sum = _mm_add_epi32(
        _mm_add_epi32(_mm_mullo_epi32(r, _mm_set1_epi32(kr)), _mm_mullo_epi32(g, _mm_set1_epi32(kg))),
        _mm_mullo_epi32(b, _mm_set1_epi32(kb)));
    // Offset and rounding are those of overlayChromaU and overlayChromaV, and as there the result
    // lies within 16 to 240, so taking the low byte of each lane needs no clamp.
    const __m128i value = _mm_srai_epi32(_mm_add_epi32(sum, _mm_set1_epi32((128 << 16) + (1 << 15))), 16);
    const int packed = _mm_cvtsi128_si32(
        _mm_shuffle_epi8(value, _mm_setr_epi8(0, 4, 8, 12, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1)));
    std::memcpy(out, &packed, 4);
}

// Four whole 2 × 2 blocks of premultiplied ARGB32 words at once, with the arithmetic of
// overlayLumaOf and convertOverlayBlock lane by lane, so every sample is the same to the bit.
// Most covered blocks that are not clear are edges, text and gauges that the memo and the
// fills do not catch.
QUINTREL_AVX2 inline __attribute__((always_inline)) void convertPremultipliedArgb32Blocks(const uchar *row0,
    const uchar *row1, uchar *yRow0, uchar *yRow1, uchar *aRow0, uchar *aRow1, uchar *u, uchar *v)
{
    const VectorChannels top = convertVectorRow(row0, yRow0, aRow0);
    const VectorChannels bottom = convertVectorRow(row1, yRow1, aRow1);
    // Alpha sums are the weights of the four blocks, and one reciprocal per block serves all three
    // colours, as in the scalar code. Weight is tested for zero apart from the division, which
    // does not trap on it under the default floating-point settings.
    const __m256d weight = _mm256_cvtepi32_pd(vectorBlockSums(top.a, bottom.a));
    const __m256d perWeight = _mm256_div_pd(_mm256_set1_pd(1.0), weight);
    const __m256d clear = _mm256_cmp_pd(weight, _mm256_setzero_pd(), _CMP_EQ_OQ);
    const __m128i r = vectorBlockColour(top.r, bottom.r, perWeight, clear);
    const __m128i g = vectorBlockColour(top.g, bottom.g, perWeight, clear);
    const __m128i b = vectorBlockColour(top.b, bottom.b, perWeight, clear);
    storeVectorChroma(r, g, b, kUr, kUg, kUb, u);
    storeVectorChroma(r, g, b, kVr, kVg, kVb, v);
}

// The same where the caller is not compiled for AVX2.
QUINTREL_AVX2 void convertPremultipliedArgb32BlocksOutOfLine(const uchar *row0, const uchar *row1, uchar *yRow0,
    uchar *yRow1, uchar *aRow0, uchar *aRow1, uchar *u, uchar *v)
{
    convertPremultipliedArgb32Blocks(row0, row1, yRow0, yRow1, aRow0, aRow1, u, v);
}

// blocksWithout four blocks at a time: overlays are mostly clear, and scanning their clear
// stretches two pixels at a time cost more than converting what they do carry.
QUINTREL_AVX2 int vectorBlocksWithout(quint64 mask, const uchar *row0, const uchar *row1, int from, int blocks)
{
    const __m256i bits = _mm256_set1_epi64x(qint64(mask));
    int block = from;
    for (; block + kVectorBlocks <= blocks; block += kVectorBlocks) {
        const __m256i top = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row0 + qsizetype(block) * 8));
        const __m256i bottom = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row1 + qsizetype(block) * 8));
        if (!_mm256_testz_si256(_mm256_or_si256(top, bottom), bits))
            break;
    }
    // The loop stops before the first group of four with a set bit, and the scalar scan finds the
    // exact block from there. With the first set bit in block 6 the loop ends at 4 and
    // blocksWithout adds 2. The same call covers a tail of fewer than four blocks.
    return block - from + blocksWithout(mask, row0, row1, block, blocks);
}

// Blocks in one group of the row-pair kernel below: two rows of sixteen pixels, four vector loads.
constexpr int kGroupBlocks = 8;

// The last flat pixel a group was made of, and its samples.
struct FlatGroupMemo {
    // Lives as long as one convertOverlayRect call and spans its row pairs. A panel of one colour
    // is thus converted once, as long as no half group of another flat colour comes in between.
    quint32 pixel = 0;
    uchar y = 16;
    uchar a = 0;
    uchar u = 128;
    uchar v = 128;
    bool valid = false;
};

// Writes one sample value over the half group's eight pixels of each row and four chroma pairs.
inline __attribute__((always_inline)) void fillHalfGroup(uchar y, uchar a, uchar u, uchar v, uchar *yRow0,
    uchar *yRow1, uchar *aRow0, uchar *aRow1, uchar *uOut, uchar *vOut)
{
    // Multiplying by a word of ones copies the byte into each byte of the word: 16 becomes
    // 0x1010101010101010. Every store has a fixed size, so a fill takes no length and no loop.
    const quint64 ys = 0x0101010101010101ULL * y;
    const quint64 as = 0x0101010101010101ULL * a;
    const quint32 us = 0x01010101u * u;
    const quint32 vs = 0x01010101u * v;
    std::memcpy(yRow0, &ys, 8);
    std::memcpy(yRow1, &ys, 8);
    std::memcpy(aRow0, &as, 8);
    std::memcpy(aRow1, &as, 8);
    std::memcpy(uOut, &us, 4);
    std::memcpy(vOut, &vs, 4);
}

// Half a group (four blocks, eight pixels of each row, already loaded): clear, one flat pixel or
// converted lane by lane.
QUINTREL_AVX2 inline __attribute__((always_inline)) void convertArgb32HalfGroup(__m256i top, __m256i bottom,
    __m256i skipBits, const uchar *row0, const uchar *row1, uchar *yRow0, uchar *yRow1, uchar *aRow0, uchar *aRow1,
    uchar *u, uchar *v, FlatGroupMemo &memo)
{
    // Tested again for the half, since the group test fails when just one of its halves carries
    // something. With the all-ones mask of a canvas being cleared, pixels with colour bytes under
    // alpha 0 go on from here and still come out as studio black.
    if (_mm256_testz_si256(_mm256_or_si256(top, bottom), skipBits)) {
        fillHalfGroup(16, 0, 128, 128, yRow0, yRow1, aRow0, aRow1, u, v);
        return;
    }
    const quint32 first = quint32(_mm256_cvtsi256_si32(top));
    const __m256i flat = _mm256_set1_epi32(int(first));
    const __m256i same = _mm256_and_si256(_mm256_cmpeq_epi32(top, flat), _mm256_cmpeq_epi32(bottom, flat));
    // All 32 bytes are 0xFF only when each of the sixteen pixels equals the first one, and the
    // mask then reads as -1.
    if (_mm256_movemask_epi8(same) != -1) {
        convertPremultipliedArgb32Blocks(row0, row1, yRow0, yRow1, aRow0, aRow1, u, v);
        return;
    }
    if (!memo.valid || memo.pixel != first) {
        // Builds a 2 × 2 block from the one pixel, with both rows pointing at the same eight
        // bytes, and lets the scalar code convert it. Four equal pixels give four equal luma and
        // alpha samples, so the first of each is enough for the memo.
        uchar px[8];
        std::memcpy(px, &first, 4);
        std::memcpy(px + 4, &first, 4);
        const uchar *block[2] = {px, px};
        uchar ys[4], as[4];
        uchar *yOut[2] = {ys, ys + 2};
        uchar *aOut[2] = {as, as + 2};
        convertOverlayBlock(block, 2, 2, true, OverlayByteOrder {2, 0}, yOut, aOut, &memo.u, &memo.v);
        memo.pixel = first;
        memo.valid = true;
        memo.y = ys[0];
        memo.a = as[0];
    }
    fillHalfGroup(memo.y, memo.a, memo.u, memo.v, yRow0, yRow1, aRow0, aRow1, u, v);
}

// The first `groups` groups of a row pair of premultiplied ARGB32 words, with the same samples as
// the block loop gives them: a group is clear, one flat pixel (a panel) or converted lane by lane,
// all with vector stores and no call per block. With clear rows every pixel read is left zero.
QUINTREL_AVX2 void convertArgb32Groups(const uchar *row0, const uchar *row1, int groups, quint64 skipMask,
    uchar *yRow0, uchar *yRow1, uchar *aRow0, uchar *aRow1, uchar *uRow, uchar *vRow, uchar *clear0, uchar *clear1,
    FlatGroupMemo &memo)
{
    const __m256i skipBits = _mm256_set1_epi64x(qint64(skipMask));
    const __m128i clearLuma = _mm_set1_epi8(16);
    const __m128i zero128 = _mm_setzero_si128();
    const __m256i zero = _mm256_setzero_si256();
    for (int group = 0; group < groups; ++group) {
        // Three units for one group: `at` is in bytes, x0 in pixels and cx in chroma samples.
        // Group 2 starts at byte 128, pixel 32 and chroma sample 16.
        const qsizetype at = qsizetype(group) * kGroupBlocks * 8;
        const int x0 = group * kGroupBlocks * 2;
        const int cx = group * kGroupBlocks;
        const __m256i t0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row0 + at));
        const __m256i t1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row0 + at + 32));
        const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row1 + at));
        const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(row1 + at + 32));
        const __m256i any = _mm256_or_si256(_mm256_or_si256(t0, t1), _mm256_or_si256(b0, b1));
        // Going on without clearing the source is right here: when a canvas is being cleared the
        // mask covers every bit, so a group that passes is already zero.
        if (_mm256_testz_si256(any, skipBits)) {
            _mm_storeu_si128(reinterpret_cast<__m128i *>(yRow0 + x0), clearLuma);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(yRow1 + x0), clearLuma);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(aRow0 + x0), zero128);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(aRow1 + x0), zero128);
            const quint64 clearChroma = 0x8080808080808080ULL;
            std::memcpy(uRow + cx, &clearChroma, 8);
            std::memcpy(vRow + cx, &clearChroma, 8);
            continue;
        }
        convertArgb32HalfGroup(t0, b0, skipBits, row0 + at, row1 + at, yRow0 + x0, yRow1 + x0, aRow0 + x0,
            aRow1 + x0, uRow + cx, vRow + cx, memo);
        convertArgb32HalfGroup(t1, b1, skipBits, row0 + at + 32, row1 + at + 32, yRow0 + x0 + 8, yRow1 + x0 + 8,
            aRow0 + x0 + 8, aRow1 + x0 + 8, uRow + cx + 4, vRow + cx + 4, memo);
        // Done after both halves, because clear0 and clear1 point at the very rows being read and
        // the block converter loads them a second time. clear1 is set whenever clear0 is, as the
        // caller passes pairs of two rows only.
        if (clear0) {
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(clear0 + at), zero);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(clear0 + at + 32), zero);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(clear1 + at), zero);
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(clear1 + at + 32), zero);
        }
    }
}

// markDifferingColumns with AVX2, for the whole sixteen-pixel columns.
QUINTREL_AVX2 void vectorMarkDifferingColumns(const uchar *a, const uchar *b, qsizetype stride, int columns, int rows,
    const quint8 *clearInB, quint8 *changed)
{
    for (int row = 0; row < rows; ++row) {
        const uchar *left = a + row * stride;
        const uchar *right = b + row * stride;
        for (int column = 0; column < columns; ++column) {
            // Marks are only ever added, so a column found different in one row costs nothing in
            // the rows below it. It also means that the caller sets the entries to zero before the
            // first call.
            if (changed[column])
                continue;
            const qsizetype at = qsizetype(column) * 64;
            __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(left + at));
            __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(left + at + 32));
            // against a clear column only one picture need be read
            if (!clearInB[column]) {
                // XOR leaves zero bits where the two pictures agree. A column flagged in clearInB
                // skips this and is tested as it is, which is the same as comparing with zeros;
                // the flag must therefore mean zero in every byte, not just in alpha.
                low = _mm256_xor_si256(low, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(right + at)));
                high = _mm256_xor_si256(high, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(right + at + 32)));
            }
            const __m256i any = _mm256_or_si256(low, high);
            changed[column] = _mm256_testz_si256(any, any) ? 0 : 1;
        }
    }
}

#undef QUINTREL_AVX2

bool hasVectorBlocks()
{
    // The processor is asked once; initialisation of a local static is guarded, so several
    // converting threads may arrive here together.
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
}

// The pointers give the first sample of the rectangle at hand, not of the whole buffer, while the
// strides are those of the full planes. Alpha shares the luma stride, as it has one sample per
// pixel too.
struct OverlayPlanes {
    uchar *y;
    uchar *u;
    uchar *v;
    uchar *a;
    qsizetype lumaStride;
    qsizetype chromaStride;
};

// One rectangle of width × height source pixels into the planes at their origin. With
// clearSource (the same pixels as src, writable) every pixel read is left zero, so a canvas
// comes back clear for the next paint without a pass of its own.
void convertOverlayRect(const uchar *src, qsizetype srcStride, int width, int height, bool premultiplied,
    OverlayByteOrder order, const OverlayPlanes &out, uchar *clearSource = nullptr)
{
    // Chroma rounds up and whole blocks round down: a width of 5 has 3 chroma columns but 2 whole
    // blocks, and the third column is a block one pixel wide.
    const int chromaWidth = (width + 1) / 2;
    const int chromaHeight = (height + 1) / 2;
    const int wholeBlocks = width / 2;
    // a canvas being cleared must skip only blocks that are zero through and through
    const quint64 skipMask = clearSource ? ~quint64(0) : kAlphaBytes;
    // The last whole block the scalar path converted, keyed by its sixteen pixel bytes. `valid` is
    // needed because a key of zeros is also a real block among straight pixels, and the zero
    // samples set here are not its result.
    struct {
        quint64 top = 0;
        quint64 bottom = 0;
        uchar y[4] = {};
        uchar a[4] = {};
        uchar u = 0;
        uchar v = 0;
        bool valid = false;
    } memo;
    quint64 memoTop = 0;
    quint64 memoBottom = 0;
    // The kernels take blue from byte 0 and red from byte 2, so they serve the ARGB32 order alone.
    // The clear scan needs only the alpha position, which both orders share, and so may run for
    // either.
    const bool vectorBlocks = premultiplied && order.red == 2 && order.blue == 0 && hasVectorBlocks();
    const bool vectorScan = premultiplied && hasVectorBlocks();
    FlatGroupMemo flatMemo;
    for (int cy = 0; cy < chromaHeight; ++cy) {
        const int y0 = cy * 2;
        const int rows = y0 + 1 < height ? 2 : 1;
        const uchar *row0 = src + qsizetype(y0) * srcStride;
        // The last row of an odd height stands in for its missing partner, so the scans can read
        // two rows without leaving the picture. Nothing is written through the second output row
        // in that case, as the rows == 1 paths leave it out.
        const uchar *row1 = rows == 2 ? row0 + srcStride : row0;
        uchar *clear0 = clearSource ? clearSource + qsizetype(y0) * srcStride : nullptr;
        uchar *clear1 = clear0 && rows == 2 ? clear0 + srcStride : nullptr;
        uchar *yRow0 = out.y + qsizetype(y0) * out.lumaStride;
        uchar *yRow1 = yRow0 + out.lumaStride;
        uchar *aRow0 = out.a + qsizetype(y0) * out.lumaStride;
        uchar *aRow1 = aRow0 + out.lumaStride;
        uchar *uRow = out.u + qsizetype(cy) * out.chromaStride;
        uchar *vRow = out.v + qsizetype(cy) * out.chromaStride;
        // Zeroes pixels of the source once they are converted. It has to follow the conversion of
        // the same pixels, since the cleared rows and the read rows are one memory.
        const auto clearRead = [&](int x0, int pixels) {
            if (!clear0)
                return;
            std::memset(clear0 + qsizetype(x0) * 4, 0, size_t(pixels) * 4);
            if (clear1)
                std::memset(clear1 + qsizetype(x0) * 4, 0, size_t(pixels) * 4);
        };
        int firstBlock = 0;
        if (vectorBlocks && rows == 2) {
            // Groups take the front of the row pair and the loop below takes what remains. A width
            // of 70 has 35 whole blocks, which makes 4 groups, and the loop starts at block 32.
            const int groups = wholeBlocks / kGroupBlocks;
            convertArgb32Groups(row0, row1, groups, skipMask, yRow0, yRow1, aRow0, aRow1, uRow, vRow, clear0, clear1,
                flatMemo);
            firstBlock = groups * kGroupBlocks;
        }
        for (int cx = firstBlock; cx < chromaWidth; ++cx) {
            const int x0 = cx * 2;
            if (premultiplied) {
                // painted overlays are mostly clear: whole runs of clear blocks become fills
                const int run = vectorScan ? vectorBlocksWithout(skipMask, row0, row1, cx, wholeBlocks)
                                           : blocksWithout(skipMask, row0, row1, cx, wholeBlocks);
                // The run counts whole blocks only, so a last column one pixel wide still goes
                // through the block code. The source needs no clearing: when that is asked for,
                // the mask admits only pixels that are zero already.
                if (run > 0) {
                    const size_t pixels = size_t(run) * 2;
                    std::memset(yRow0 + x0, 16, pixels);
                    std::memset(aRow0 + x0, 0, pixels);
                    if (rows == 2) {
                        std::memset(yRow1 + x0, 16, pixels);
                        std::memset(aRow1 + x0, 0, pixels);
                    }
                    std::memset(uRow + cx, 128, size_t(run));
                    std::memset(vRow + cx, 128, size_t(run));
                    // One less than the run, because the loop's own step adds the last block.
                    cx += run - 1;
                    continue;
                }
            }
            // Four blocks need two full rows and eight pixels ahead, so the kernel stops short of
            // the right edge and leaves up to three blocks to the code below.
            if (vectorBlocks && rows == 2 && cx + kVectorBlocks <= wholeBlocks) {
                std::memcpy(&memoTop, row0 + qsizetype(x0) * 4, 8);
                std::memcpy(&memoBottom, row1 + qsizetype(x0) * 4, 8);
                // a flat panel is left to the fills below
                if (memoTop != memoBottom || quint32(memoTop) != quint32(memoTop >> 32)) {
                    convertPremultipliedArgb32BlocksOutOfLine(row0 + qsizetype(x0) * 4, row1 + qsizetype(x0) * 4,
                        yRow0 + x0, yRow1 + x0, aRow0 + x0, aRow1 + x0, uRow + cx, vRow + cx);
                    // Both the pixels zeroed and the step match the four blocks just converted,
                    // eight pixels wide; the loop adds the fourth block itself.
                    clearRead(x0, kVectorBlocks * 2);
                    cx += kVectorBlocks - 1;
                    continue;
                }
            }
            const int cols = x0 + 1 < width ? 2 : 1;
            const uchar *block[2] = {row0 + qsizetype(x0) * 4, row1 + qsizetype(x0) * 4};
            uchar *yOut[2] = {yRow0 + x0, yRow1 + x0};
            uchar *aOut[2] = {aRow0 + x0, aRow1 + x0};
            // a block is a function of its four pixels alone, and panels repeat one block along a row
            const bool whole = rows == 2 && cols == 2;
            // Edge blocks have fewer than four pixels, so they neither look up nor fill the memo.
            // The 64-bit loads would also read past the rectangle in a column one pixel wide.
            if (whole) {
                std::memcpy(&memoTop, block[0], 8);
                std::memcpy(&memoBottom, block[1], 8);
            }
            if (whole && memo.valid && memo.top == memoTop && memo.bottom == memoBottom) {
                std::memcpy(yOut[0], memo.y, 2);
                std::memcpy(yOut[1], memo.y + 2, 2);
                std::memcpy(aOut[0], memo.a, 2);
                std::memcpy(aOut[1], memo.a + 2, 2);
                uRow[cx] = memo.u;
                vRow[cx] = memo.v;
            } else {
                convertOverlayBlock(block, rows, cols, premultiplied, order, yOut, aOut, uRow + cx, vRow + cx);
                if (whole)
                    memo = {memoTop, memoBottom, {yOut[0][0], yOut[0][1], yOut[1][0], yOut[1][1]},
                        {aOut[0][0], aOut[0][1], aOut[1][0], aOut[1][1]}, uRow[cx], vRow[cx], true};
            }
            int pixels = cols;
            // a flat panel is one pixel over and over: the blocks after it are fills
            if (whole && memoTop == memoBottom && quint32(memoTop) == quint32(memoTop >> 32)) {
                // The search starts at the next block, as this one already has its samples. All
                // four pixels are equal here, so the first luma and alpha sample stand for both
                // rows.
                const int run = sameBlocks(memoTop, row0, row1, cx + 1, wholeBlocks);
                if (run > 0) {
                    const size_t more = size_t(run) * 2;
                    std::memset(yRow0 + x0 + 2, yOut[0][0], more);
                    std::memset(yRow1 + x0 + 2, yOut[0][0], more);
                    std::memset(aRow0 + x0 + 2, aOut[0][0], more);
                    std::memset(aRow1 + x0 + 2, aOut[0][0], more);
                    std::memset(uRow + cx + 1, uRow[cx], size_t(run));
                    std::memset(vRow + cx + 1, vRow[cx], size_t(run));
                    pixels += int(more);
                    // The full run this time, since the loop's step accounts for the block
                    // converted before it. `pixels` grew by the same stretch, so clearRead zeroes
                    // the filled blocks as well.
                    cx += run;
                }
            }
            clearRead(x0, pixels);
        }
    }
}

// A clear stretch of the planes (the right of a narrower region); even position and size.
void clearOverlayRect(const OverlayPlanes &out, int x, int y, int width, int height)
{
    // Writes what a clear premultiplied pixel converts to: luma 16, alpha 0 and, below, chroma
    // 128. Zero bytes in every plane would not be black, as zero chroma is a strong green.
    for (int row = y; row < y + height; ++row) {
        std::memset(out.y + qsizetype(row) * out.lumaStride + x, 16, size_t(width));
        std::memset(out.a + qsizetype(row) * out.lumaStride + x, 0, size_t(width));
    }
    for (int row = y / 2; row < (y + height) / 2; ++row) {
        std::memset(out.u + qsizetype(row) * out.chromaStride + x / 2, 128, size_t(width / 2));
        std::memset(out.v + qsizetype(row) * out.chromaStride + x / 2, 128, size_t(width / 2));
    }
}

QRect evenOverlayRect(const QRect &rect, int frameWidth, int frameHeight)
{
    const QRect clipped = rect.intersected(QRect(0, 0, frameWidth, frameHeight));
    if (clipped.isEmpty())
        return {};
    // A chroma sample belongs to 2 × 2 pixels, so a piece has to start and end on even positions.
    // Pixels 5 to 8 become 4 to 9. In a frame 101 wide, pixels 98 to 100 become 98 and 99, and a
    // rectangle on column 100 alone comes back empty.
    const int left = clipped.left() & ~1;
    const int top = clipped.top() & ~1;
    // the edges round outwards, but never past an odd frame's last even edge
    const int right = std::min((clipped.left() + clipped.width() + 1) & ~1, frameWidth & ~1);
    const int bottom = std::min((clipped.top() + clipped.height() + 1) & ~1, frameHeight & ~1);
    if (right <= left || bottom <= top)
        return {};
    return QRect(left, top, right - left, bottom - top);
}

// What of b lies outside a, as up to four rectangles.
QList<QRect> overlayRectMinus(const QRect &b, const QRect &a)
{
    // Strips above and below the cut take the full width, those beside it only its height, so the
    // pieces do not overlap. A 10 × 10 square less a 2 × 2 hole inside gives areas 40 + 40 + 8 + 8
    // = 96. Even edges going in stay even.
    const QRect cut = b.intersected(a);
    // Without an overlap b comes back whole. When a covers b entirely, none of the four tests
    // below holds and the list is empty.
    if (cut.isEmpty())
        return {b};
    const int bRight = b.left() + b.width(), bBottom = b.top() + b.height();
    const int cRight = cut.left() + cut.width(), cBottom = cut.top() + cut.height();
    QList<QRect> rest;
    if (cut.top() > b.top())
        rest << QRect(b.left(), b.top(), b.width(), cut.top() - b.top());
    if (bBottom > cBottom)
        rest << QRect(b.left(), cBottom, b.width(), bBottom - cBottom);
    if (cut.left() > b.left())
        rest << QRect(b.left(), cut.top(), cut.left() - b.left(), cut.height());
    if (bRight > cRight)
        rest << QRect(cRight, cut.top(), bRight - cRight, cut.height());
    return rest;
}

} // namespace

// Takes the frame at its exact size, odd or not, whereas the constructor from rectangles rounds to
// even edges. The region is also the covered area, so the converters read every pixel.
FfmpegOverlayStack::FfmpegOverlayStack(int frameWidth, int frameHeight)
    : m_frameWidth(frameWidth)
    , m_frameHeight(frameHeight)
    , m_regions {QRect(0, 0, frameWidth, frameHeight)}
    , m_covered(m_regions)
{
    measure();
}

FfmpegOverlayStack::FfmpegOverlayStack(int frameWidth, int frameHeight, const QList<QRect> &rects)
    : m_frameWidth(frameWidth)
    , m_frameHeight(frameHeight)
{
    // disjoint pieces: an overlap blended twice would double its alpha
    QList<QRect> merged;
    // Each rectangle is cut by the pieces gathered so far, and only what is new of it is added. A
    // duplicate or a rectangle inside an earlier one adds nothing.
    for (const QRect &rect : rects) {
        const QRect even = evenOverlayRect(rect, frameWidth, frameHeight);
        if (even.isEmpty())
            continue;
        QList<QRect> pieces {even};
        for (const QRect &taken : merged) {
            QList<QRect> rest;
            for (const QRect &piece : pieces)
                rest << overlayRectMinus(piece, taken);
            pieces = rest;
        }
        merged << pieces;
    }
    // every piece is one more blend in ffmpeg; past a handful one box is cheaper
    if (merged.size() > kMaxOverlayRegions) {
        // The box takes in the gaps between the pieces. It becomes the covered area too, so all of
        // it is converted, unlike the box of boundingBox.
        QRect box;
        for (const QRect &piece : merged)
            box = box.united(piece);
        merged = {box};
    }
    std::sort(merged.begin(), merged.end(),
        [](const QRect &a, const QRect &b) { return std::pair(a.top(), a.left()) < std::pair(b.top(), b.left()); });
    // With nothing to show the stack still has one small region in the corner, so regions() is not
    // empty and a frame of positive size gives a stack of positive size.
    if (merged.isEmpty())
        merged << QRect(0, 0, std::min(2, frameWidth), std::min(2, frameHeight));
    m_regions = merged;
    m_covered = merged;
    measure();
}

FfmpegOverlayStack FfmpegOverlayStack::boundingBox(int frameWidth, int frameHeight, const QList<QRect> &rects)
{
    // Only the regions are replaced. m_covered keeps the disjoint pieces, so the covered
    // converters fill one box while reading just the painted parts of it. The second measure is
    // needed because positions and size were those of the separate pieces.
    FfmpegOverlayStack stack(frameWidth, frameHeight, rects);
    QRect box;
    for (const QRect &piece : stack.m_regions)
        box = box.united(piece);
    stack.m_regions = {box};
    stack.measure();
    return stack;
}

void FfmpegOverlayStack::measure()
{
    // shelves no wider than the frame, the tallest regions first
    QList<qsizetype> order;
    for (qsizetype i = 0; i < m_regions.size(); ++i)
        order << i;
    // Stable, so regions of equal height keep their order and equal input gives equal positions.
    // With the tallest first, the first region on a shelf sets its height.
    std::stable_sort(order.begin(), order.end(),
        [this](qsizetype a, qsizetype b) { return m_regions[a].height() > m_regions[b].height(); });
    m_lefts = QList<int>(m_regions.size(), 0);
    m_tops = QList<int>(m_regions.size(), 0);
    m_width = 0;
    m_height = 0;
    int shelfTop = 0, shelfHeight = 0, x = 0;
    for (const qsizetype i : order) {
        const QRect &region = m_regions[i];
        // Testing x > 0 keeps a region from opening a new shelf above an empty one. In a frame 100
        // wide, regions of 60 × 40, 50 × 30 and 30 × 20 land at (0, 0), (0, 40) and (50, 40), and
        // the stack measures 80 × 70.
        if (x > 0 && x + region.width() > m_frameWidth) {
            shelfTop += shelfHeight;
            shelfHeight = 0;
            x = 0;
        }
        // Stored under the region's own index rather than its place in the sorted order, so
        // regions()[i], stackedLeft(i) and stackedTop(i) belong together.
        m_lefts[i] = x;
        m_tops[i] = shelfTop;
        x += region.width();
        shelfHeight = std::max(shelfHeight, region.height());
        m_width = std::max(m_width, x);
    }
    m_height = shelfTop + shelfHeight;
}

bool FfmpegOverlayStack::isWholeFrame() const
{
    // Goes by the region and not by the constructor used: rectangles that together round to a
    // single piece of the frame's size count as well.
    return m_regions.size() == 1 && m_regions.first() == QRect(0, 0, m_frameWidth, m_frameHeight);
}

QByteArray rgbaToYuva420p(
    const uchar *rgba, qsizetype bytesPerLine, FfmpegRgbaAlpha alpha, const FfmpegOverlayStack &stack)
{
    QByteArray out;
    rgbaToYuva420pInto(rgba, bytesPerLine, alpha, stack, out);
    return out;
}

void rgbaToYuva420pInto(
    const uchar *rgba, qsizetype bytesPerLine, FfmpegRgbaAlpha alpha, const FfmpegOverlayStack &stack, QByteArray &out)
{
    const int width = stack.width();
    const int height = stack.height();
    const qsizetype area = qsizetype(width) * height;
    const int chromaWidth = (width + 1) / 2;
    const qsizetype chromaArea = qsizetype(chromaWidth) * ((height + 1) / 2);
    // The planes follow each other without gaps as Y, U, V, A. A 4 × 2 stack has 8 luma, 2 + 2
    // chroma and 8 alpha samples, 20 bytes in all, with alpha starting at 12.
    out.resize(area * 2 + chromaArea * 2);
    auto *base = reinterpret_cast<uchar *>(out.data());
    const OverlayPlanes planes {
        base, base + area, base + area + chromaArea, base + area + 2 * chromaArea, width, chromaWidth};
    const bool premultiplied = alpha != FfmpegRgbaAlpha::straight;
    const OverlayByteOrder order = alpha == FfmpegRgbaAlpha::premultipliedArgb32 ? OverlayByteOrder {2, 0}
                                                                                : OverlayByteOrder {};
    // Shelves leave gaps beside shorter or narrower regions, and a reused buffer still holds old
    // samples there. The fill runs on every call; a whole frame has no gaps and goes without.
    if (!stack.isWholeFrame())
        clearOverlayRect(planes, 0, 0, width & ~1, height & ~1);
    for (qsizetype i = 0; i < stack.regions().size(); ++i) {
        const QRect &region = stack.regions()[i];
        const int left = stack.stackedLeft(i);
        const int top = stack.stackedTop(i);
        // Moves each plane to the region's place in the stack. Halving the offsets is exact
        // because stacked positions are sums of even widths and heights.
        const OverlayPlanes at {planes.y + qsizetype(top) * width + left,
            planes.u + qsizetype(top / 2) * chromaWidth + left / 2,
            planes.v + qsizetype(top / 2) * chromaWidth + left / 2, planes.a + qsizetype(top) * width + left, width,
            chromaWidth};
        convertOverlayRect(rgba + qsizetype(region.top()) * bytesPerLine + qsizetype(region.left()) * 4, bytesPerLine,
            region.width(), region.height(), premultiplied, order, at);
    }
}

namespace {

void convertCoveredInto(const uchar *rgba, qsizetype bytesPerLine, FfmpegRgbaAlpha alpha,
    const FfmpegOverlayStack &stack, QByteArray &out, uchar *clearSource)
{
    const int width = stack.width();
    const int height = stack.height();
    const qsizetype area = qsizetype(width) * height;
    const int chromaWidth = (width + 1) / 2;
    const qsizetype chromaArea = qsizetype(chromaWidth) * ((height + 1) / 2);
    const qsizetype bytes = area * 2 + chromaArea * 2;
    // The size alone tells a new buffer from a used one. Samples outside the covered parts are
    // written only for a new one, so a buffer has to stay with one stack: one of equal size filled
    // for another layout would keep its old samples.
    const bool fresh = out.size() != bytes;
    out.resize(bytes);
    auto *base = reinterpret_cast<uchar *>(out.data());
    const OverlayPlanes planes {
        base, base + area, base + area + chromaArea, base + area + 2 * chromaArea, width, chromaWidth};
    if (fresh) {
        // Asked for ahead of the fills, which write the whole buffer, so that pages first touched
        // there can already be huge ones.
        adviseOverlayHugePages(base, size_t(bytes));
        std::memset(planes.y, 16, size_t(area));
        // U and V lie next to each other, so one fill of twice the size sets both.
        std::memset(planes.u, 128, size_t(chromaArea) * 2);
        std::memset(planes.a, 0, size_t(area));
    }
    const bool premultiplied = alpha != FfmpegRgbaAlpha::straight;
    const OverlayByteOrder order = alpha == FfmpegRgbaAlpha::premultipliedArgb32 ? OverlayByteOrder {2, 0}
                                                                                : OverlayByteOrder {};
    for (qsizetype i = 0; i < stack.regions().size(); ++i) {
        const QRect &region = stack.regions()[i];
        // In a stack of separate pieces each region meets just its own covered rectangle. In a
        // bounding box stack the single region meets all the pieces in turn.
        for (const QRect &covered : stack.covered()) {
            // both have even edges (or are the whole frame), so the chroma blocks are the region's own
            const QRect part = covered.intersected(region);
            if (part.isEmpty())
                continue;
            const int left = stack.stackedLeft(i) + part.left() - region.left();
            const int top = stack.stackedTop(i) + part.top() - region.top();
            const OverlayPlanes at {planes.y + qsizetype(top) * width + left,
                planes.u + qsizetype(top / 2) * chromaWidth + left / 2,
                planes.v + qsizetype(top / 2) * chromaWidth + left / 2, planes.a + qsizetype(top) * width + left,
                width, chromaWidth};
            // The covered pieces are disjoint, so when the source is cleared along the way no part
            // reads pixels that another one has zeroed.
            convertOverlayRect(rgba + qsizetype(part.top()) * bytesPerLine + qsizetype(part.left()) * 4, bytesPerLine,
                part.width(), part.height(), premultiplied, order, at,
                clearSource ? clearSource + qsizetype(part.top()) * bytesPerLine + qsizetype(part.left()) * 4
                            : nullptr);
        }
    }
}

} // namespace

void rgbaToYuva420pCoveredInto(
    const uchar *rgba, qsizetype bytesPerLine, FfmpegRgbaAlpha alpha, const FfmpegOverlayStack &stack, QByteArray &out)
{
    convertCoveredInto(rgba, bytesPerLine, alpha, stack, out, nullptr);
}

void rgbaToYuva420pCoveredClearingInto(
    uchar *rgba, qsizetype bytesPerLine, FfmpegRgbaAlpha alpha, const FfmpegOverlayStack &stack, QByteArray &out)
{
    // The same memory is read and cleared. Just the covered pixels come back zero; anything
    // painted outside them is neither converted nor removed and would still be there at the next
    // paint.
    convertCoveredInto(rgba, bytesPerLine, alpha, stack, out, rgba);
}

namespace {

// Repeats the plane layout of the converters above and has to agree with yuva420pFrameBytes, which
// gives the size that `base` must have.
OverlayPlanes stackPlanes(const FfmpegOverlayStack &stack, uchar *base)
{
    const int width = stack.width();
    const qsizetype area = qsizetype(width) * stack.height();
    const int chromaWidth = (width + 1) / 2;
    const qsizetype chromaArea = qsizetype(chromaWidth) * ((stack.height() + 1) / 2);
    return {base, base + area, base + area + chromaArea, base + area + 2 * chromaArea, width, chromaWidth};
}

OverlayPlanes partPlanes(const FfmpegOverlayStack &stack, const OverlayPlanes &planes, qsizetype region, const QRect &part)
{
    const QRect &box = stack.regions()[region];
    // `part` is in frame coordinates and inside the region, at an even distance from its corner so
    // that the halved chroma offsets are exact. With the region at (100, 40) stacked at (0, 60), a
    // part at (116, 48) starts at luma (16, 68) and chroma (8, 34).
    const int left = stack.stackedLeft(region) + part.left() - box.left();
    const int top = stack.stackedTop(region) + part.top() - box.top();
    return {planes.y + qsizetype(top) * planes.lumaStride + left, planes.u + qsizetype(top / 2) * planes.chromaStride + left / 2,
        planes.v + qsizetype(top / 2) * planes.chromaStride + left / 2, planes.a + qsizetype(top) * planes.lumaStride + left,
        planes.lumaStride, planes.chromaStride};
}

} // namespace

void markDifferingColumns(const uchar *a, const uchar *b, qsizetype bytesPerLine, int width, int height,
    const quint8 *clearInB, quint8 *changed)
{
    // row after row, so each picture is read as one stream
    const int whole = width / 16;
    if (hasVectorBlocks()) {
        vectorMarkDifferingColumns(a, b, bytesPerLine, whole, height, clearInB, changed);
    } else {
        for (int row = 0; row < height; ++row) {
            for (int column = 0; column < whole; ++column) {
                const qsizetype at = row * bytesPerLine + qsizetype(column) * 64;
                // clearInB is just a shortcut for the vector path; comparing with a column of
                // zeros gives the same mark, so it is not consulted here.
                changed[column] = changed[column] || std::memcmp(a + at, b + at, 64) != 0 ? 1 : 0;
            }
        }
    }
    if (whole * 16 == width)
        return;
    // The narrower last column has an entry of its own after the whole ones. A width of 40 has two
    // whole columns, and the remaining 8 pixels, 32 bytes per row, go into changed[2].
    const size_t rest = size_t(width - whole * 16) * 4;
    for (int row = 0; row < height && !changed[whole]; ++row) {
        const qsizetype at = row * bytesPerLine + qsizetype(whole) * 64;
        changed[whole] = std::memcmp(a + at, b + at, rest) != 0 ? 1 : 0;
    }
}

bool argb32PixelsClear(const uchar *pixels, qsizetype bytesPerLine, int width, int height)
{
    for (int row = 0; row < height; ++row) {
        const uchar *line = pixels + row * bytesPerLine;
        // Looks at every byte and not at alpha alone. That is what markDifferingColumns expects of
        // a clear column, which it treats as zeros without reading it.
        if (std::any_of(line, line + qsizetype(width) * 4, [](uchar byte) { return byte != 0; }))
            return false;
    }
    return true;
}

qsizetype yuva420pFrameBytes(const FfmpegOverlayStack &stack)
{
    // Two full planes and two quarter planes make 2.5 bytes per pixel: 1920 × 1080 needs 5184000
    // bytes. Odd sizes round up in chroma, as in the converters.
    const qsizetype area = qsizetype(stack.width()) * stack.height();
    const qsizetype chromaArea = qsizetype((stack.width() + 1) / 2) * ((stack.height() + 1) / 2);
    return area * 2 + chromaArea * 2;
}

void rgbaToYuva420pPartInto(const uchar *rgba, qsizetype bytesPerLine, FfmpegRgbaAlpha alpha,
    const FfmpegOverlayStack &stack, qsizetype region, const QRect &part, uchar *out)
{
    const OverlayByteOrder order = alpha == FfmpegRgbaAlpha::premultipliedArgb32 ? OverlayByteOrder {2, 0}
                                                                                : OverlayByteOrder {};
    // Writes only the samples of this part, into a buffer that already has the full frame size;
    // nothing is resized or filled around it. On even positions the part has the same 2 × 2 blocks
    // as its region, so its samples equal those of a full conversion.
    convertOverlayRect(rgba + qsizetype(part.top()) * bytesPerLine + qsizetype(part.left()) * 4, bytesPerLine,
        part.width(), part.height(), alpha != FfmpegRgbaAlpha::straight, order,
        partPlanes(stack, stackPlanes(stack, out), region, part));
}

void copyYuva420pPart(const FfmpegOverlayStack &stack, qsizetype region, const QRect &part, const uchar *from, uchar *to)
{
    // The const_cast is there because OverlayPlanes holds writable pointers; the source planes are
    // only read. Both buffers must be laid out for the same stack, as one set of offsets serves
    // the two.
    const OverlayPlanes src = partPlanes(stack, stackPlanes(stack, const_cast<uchar *>(from)), region, part);
    const OverlayPlanes dst = partPlanes(stack, stackPlanes(stack, to), region, part);
    for (int row = 0; row < part.height(); ++row) {
        std::memcpy(dst.y + row * dst.lumaStride, src.y + row * src.lumaStride, size_t(part.width()));
        std::memcpy(dst.a + row * dst.lumaStride, src.a + row * src.lumaStride, size_t(part.width()));
    }
    for (int row = 0; row < part.height() / 2; ++row) {
        std::memcpy(dst.u + row * dst.chromaStride, src.u + row * src.chromaStride, size_t(part.width() / 2));
        std::memcpy(dst.v + row * dst.chromaStride, src.v + row * src.chromaStride, size_t(part.width() / 2));
    }
}

void adviseOverlayHugePages(void *data, std::size_t bytes)
{
#ifdef MADV_HUGEPAGE
    constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // The start rounds up and the end rounds down to 2 MiB, so the advice stays within the buffer
    // and does not reach neighbouring memory. A buffer of 5 MiB starting at 1 MiB gives the range
    // from 2 to 6 MiB; one that contains no whole huge page gives none.
    const std::uintptr_t first = (begin + kHugePage - 1) & ~(kHugePage - 1);
    const std::uintptr_t last = (begin + bytes) & ~(kHugePage - 1);
    // advice only: memory that cannot take it stays as it is
    if (last > first)
        ::madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
#else
    (void)data;
    (void)bytes;
#endif
}

QByteArray rgbaToYuva420p(const QByteArray &rgba, int width, int height)
{
    const qsizetype area = qsizetype(width) * height;
    // Checked before any pixel is read, since the conversion trusts the sizes it is given. The
    // area is computed in qsizetype, so large dimensions do not overflow an int on a 64-bit build.
    if (width <= 0 || height <= 0 || rgba.size() != area * 4) {
        throw std::invalid_argument(QStringLiteral("Overlay frame is %1 bytes; %2x%3 RGBA needs exactly %4.")
                                        .arg(rgba.size())
                                        .arg(width)
                                        .arg(height)
                                        .arg(area * 4)
                                        .toStdString());
    }
    // The rows are tightly packed, so the stride is width * 4. The whole-frame stack keeps odd
    // sizes as they are and skips the clearing pass.
    return rgbaToYuva420p(reinterpret_cast<const uchar *>(rgba.constData()), qsizetype(width) * 4,
        FfmpegRgbaAlpha::straight, FfmpegOverlayStack(width, height));
}

} // namespace quintrel
