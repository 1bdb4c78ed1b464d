/*
 * Works out a slip angle per GPS row: the heading integrated from a calibrated gyro yaw rate,
 * minus the GPS course, minus the drift seen on straights. resolve runs the steps in a fixed
 * order: course, row times and course rate first, then calibrate, which also marks the kind of
 * each row, then slipOf, which needs both the weights and those marks. The working arrays are
 * indexed by row, and threads write only the rows of their own part. The result keeps the finished
 * column and the row times, from which later queries are answered.
 */
#include "quintrel_core/features/gps/domain/session_slip_angle.h"

#include "quintrel_core/features/gps/domain/gps_fix_playback_timeline.h"
#include "quintrel_core/features/gps/domain/gps_sample_table.h"
#include "quintrel_core/features/samples/domain/sample_row_set.h"
#include "quintrel_core/platform/geo/geo_units.h"
#include "quintrel_core/platform/parallel_parts.h"

#include <array>
#include <cmath>
#include <limits>
#include <memory>

namespace quintrel {
namespace {

// NaN marks a missing course, rate or reading, so plain arrays of doubles need no flags beside
// them. Test for it with isnan, as NaN compares unequal even to itself.
constexpr double kNoCourse = std::numeric_limits<double>::quiet_NaN();

bool finite(const std::optional<double> &v) { return v && std::isfinite(*v); }

// Reads a GPS list through its table's columns when it is a table's row list. The columns are
// looked up once and read inline: a call per value was most of this pass's time.
struct GpsChannels {
    GpsChannels(const GpsSampleList &rows, const GpsSampleTable *table)
        : rows(rows), table(table), speed(column(GpsRealField::speedKph)), heading(column(GpsRealField::headingDegrees)),
          rx(column(GpsRealField::rotationRateXDegreesPerSecond)), ry(column(GpsRealField::rotationRateYDegreesPerSecond)),
          rz(column(GpsRealField::rotationRateZDegreesPerSecond))
    {
    }

    // Members are initialised in the order declared here, and column() reads table, so table must
    // stay above the column pointers. None of these is owned: the list and its table must outlive
    // the reader.
    const GpsSampleList &rows;
    const GpsSampleTable *table;
    // The table's columns; null without a table or where it has no such column.
    const SampleDoubleColumn *speed, *heading, *rx, *ry, *rz;

    const SampleDoubleColumn *column(GpsRealField f) const { return table ? table->realColumn(f).get() : nullptr; }
    // Sets out to the row's value, or NaN when it has none, and answers whether it has one:
    // doubles rather than optionals, which cost a stack round trip per value.
    [[gnu::always_inline]] bool read(const SampleDoubleColumn *c, GpsRealField f, int row, double &out) const
    {
        if (!table) {
            const auto v = rows[row].real(f);
            out = v.value_or(kNoCourse);
            return v.has_value();
        }
        if (c && c->tryRead(row, out))
            return true;
        // A missing column and a missing value end alike, with NaN in out, so callers may use out
        // without looking at the answer.
        out = kNoCourse;
        return false;
    }
    [[gnu::always_inline]] double valueAt(const SampleDoubleColumn *c, GpsRealField f, int row) const
    {
        double out;
        // The answer can be dropped because read sets out in each case.
        read(c, f, row, out);
        return out;
    }
    [[gnu::always_inline]] bool hasValueAt(const SampleDoubleColumn *c, GpsRealField f, int row) const
    {
        return table ? c && c->hasValueAt(row) : rows[row].real(f).has_value();
    }
    [[gnu::always_inline]] bool speedAt(int row, double &out) const { return read(speed, GpsRealField::speedKph, row, out); }
    [[gnu::always_inline]] double headingAt(int row) const { return valueAt(heading, GpsRealField::headingDegrees, row); }
    [[gnu::always_inline]] double rxAt(int row) const { return valueAt(rx, GpsRealField::rotationRateXDegreesPerSecond, row); }
    [[gnu::always_inline]] double ryAt(int row) const { return valueAt(ry, GpsRealField::rotationRateYDegreesPerSecond, row); }
    [[gnu::always_inline]] double rzAt(int row) const { return valueAt(rz, GpsRealField::rotationRateZDegreesPerSecond, row); }
    // GyroYawCalibration::yawRate over the row's readings: false without a finite Z rate.
    [[gnu::always_inline]] bool yawRateAt(const GyroYawCalibration &c, int row, double &out) const
    {
        const double z = rzAt(row);
        if (!std::isfinite(z))
            return false;
        const double x = rxAt(row), y = ryAt(row);
        // A missing X or Y rate counts as 0, while Z is required. The formula must stay in step
        // with GyroYawCalibration::yawRate, or callers would get another yaw rate than the one the
        // slip was built on.
        out = c.xWeight * (std::isfinite(x) ? x : 0.0) + c.yWeight * (std::isfinite(y) ? y : 0.0) + c.zWeight * z + c.offset;
        return true;
    }
};

// Rows a thread of the passes that read each row on its own takes at least.
constexpr long long kRowsPerPart = 8192;

int partCount(int count) { return parallelPartCount(count, kRowsPerPart); }
// The parts cover the rows without gap or overlap: 10 rows in 3 parts start at 0, 3 and 6, and
// part 3 gives the end, 10. The product is taken in 64 bits because count times part can exceed an
// int.
int firstRowOfPart(int count, int parts, int part) { return static_cast<int>(static_cast<long long>(count) * part / parts); }

// A row with a heading and a speed of at least 15 km/h has a course.
[[gnu::always_inline]] inline bool courseHeadingAt(const GpsChannels &gps, int row, double &heading)
{
    // heading is written even when the answer is false, so callers must test the answer before
    // using it.
    heading = gps.headingAt(row);
    double speed;
    return std::isfinite(heading) && gps.speedAt(row, speed) && !(speed < 15);
}

// Course without the jump at north, so that differences between rows are real turning. Headings
// 350, 10 and 30 become turns 350, 20 and 20, then the course 350, 370 and 390. Rows without a
// course stay NaN.
std::vector<double> unwrappedCourse(const GpsChannels &gps, int count)
{
    std::vector<double> course(static_cast<size_t>(count), kNoCourse);
    // Each course row's turn from the course row before it (the first's heading itself) reads
    // only those two rows, and is found for stretches of rows on several threads; the turns
    // are then added up in row order.
    const int parts = partCount(count);
    runParallelParts(parts, [&](int part) {
        const int first = firstRowOfPart(count, parts, part);
        double previous = 0;
        bool hasPrevious = false;
        // Looks back past the start of the part for the course row that a single pass would have
        // remembered. Without it each part would begin with a full heading instead of a turn, and
        // the sum would jump there.
        for (int row = first - 1; row >= 0 && !hasPrevious; --row)
            hasPrevious = courseHeadingAt(gps, row, previous);
        for (int row = first, end = firstRowOfPart(count, parts, part + 1); row < end; ++row) {
            double heading;
            if (!courseHeadingAt(gps, row, heading))
                continue;
            // Only the first course row of the whole list stores its heading. A later one stores
            // its turn since the last course row, however many rows without a course lie between.
            course[static_cast<size_t>(row)] = hasPrevious ? wrapSignedDegrees(heading - previous) : heading;
            previous = heading;
            hasPrevious = true;
        }
    });
    double running = 0;
    bool started = false;
    for (double &c : course) {
        if (std::isnan(c))
            continue;
        running = started ? running + c : c;
        started = true;
        c = running;
    }
    return course;
}

// The course rate over rows i - 2 to i + 2, in deg/s, computed where it is read: a whole row of
// rates would be one more block an hour-long session faults in page by page.
class CourseRate {
public:
    // Keeps references only, so both vectors must outlive this object and have one entry per row.
    CourseRate(const std::vector<double> &course, const std::vector<qint64> &times) : course_(course), times_(times) {}

    double operator[](int i) const
    {
        const int count = static_cast<int>(course_.size());
        // The first two and last two rows lack a neighbour on one side and have no rate.
        if (i < 2 || i > count - 3)
            return kNoCourse;
        const double before = course_[static_cast<size_t>(i - 2)];
        const double after = course_[static_cast<size_t>(i + 2)];
        const qint64 dt = times_[static_cast<size_t>(i + 2)] - times_[static_cast<size_t>(i - 2)];
        // A span of 0 would divide by zero, and one above a second is taken as a gap. A course of
        // 100 two rows before and 104 two rows after, 400 ms apart, gives 10 deg/s.
        if (std::isnan(before) || std::isnan(after) || dt <= 0 || dt > 1000)
            return kNoCourse;
        return (after - before) / (static_cast<double>(dt) / 1000.0);
    }

private:
    const std::vector<double> &course_;
    const std::vector<qint64> &times_;
};

// Gauss-Jordan elimination on a copy of four equations, with the right-hand side in column 4. Each
// pivot column is cleared above and below the diagonal, so at the end every unknown is its
// right-hand side over its diagonal entry.
std::optional<std::array<double, 4>> solve(std::array<std::array<double, 5>, 4> m)
{
    constexpr int n = 4;
    for (int i = 0; i < n; ++i) {
        int pivot = i;
        // The largest entry left in the column becomes the pivot, which keeps the factors at rows
        // below it at 1 or less and limits rounding errors.
        for (int r = i + 1; r < n; ++r)
            if (std::fabs(m[r][i]) > std::fabs(m[pivot][i]))
                pivot = r;
        // A pivot this small means the equations do not determine the unknown, so there is no
        // answer rather than a huge one.
        if (std::fabs(m[pivot][i]) < 1e-12)
            return std::nullopt;
        std::swap(m[i], m[pivot]);
        for (int j = 0; j < n; ++j) {
            if (j == i)
                continue;
            const double factor = m[j][i] / m[i][i];
            for (int c = i; c <= n; ++c)
                m[j][c] -= factor * m[i][c];
        }
    }
    std::array<double, 4> x{};
    for (int j = 0; j < n; ++j)
        x[static_cast<size_t>(j)] = m[j][n] / m[j][j];
    return x;
}

// What the calibration's first pass learns of each row, for the passes after it: a byte a row
// instead of reading the row's speed and course rate again in each.
enum RowKind : unsigned char { kStraight = 1, kFitted = 2 };
using RowKinds = std::vector<unsigned char>;

// A correction on top of the first calibration: corrected rate = scale * rate + offset.
struct ScaleFit {
    double scale;
    double offset;
};

// Compares whole stretches from one straight to a later one: the course change should equal scale
// times the integrated yaw rate plus offset times the elapsed seconds. The two unknowns come from
// least squares over the usable stretches.
std::optional<ScaleFit> straightToStraightScale(const GpsChannels &gps, const GyroYawCalibration &calibration,
                                                const std::vector<double> &course, const RowKinds &kinds,
                                                const std::vector<qint64> &times)
{
    const int count = static_cast<int>(course.size());
    int a = -1;
    double stt = 0, sabs = 0, sty = 0, shy = 0, sht = 0, shh = 0;
    int pairs = 0;
    for (int e = 0; e < count; ++e) {
        if (!(kinds[static_cast<size_t>(e)] & kStraight))
            continue;
        if (a < 0) {
            a = e;
            continue;
        }
        // The start stays put until a straight row lies at least 2 s later: straights at 0, 1 and
        // 2.1 s give one stretch, from 0 to 2.1 s.
        if (times[static_cast<size_t>(e)] - times[static_cast<size_t>(a)] < 2000)
            continue;
        double integral = 0;
        bool ok = true;
        // Each row's rate serves as the end of one step and the start of the next.
        double y0 = 0;
        bool has0 = gps.yawRateAt(calibration, a, y0);
        for (int j = a + 1; j <= e && ok; ++j) {
            double y1 = 0;
            const bool has1 = gps.yawRateAt(calibration, j, y1);
            const qint64 dt = times[static_cast<size_t>(j)] - times[static_cast<size_t>(j - 1)];
            // A missing yaw rate or course, time running backwards or a step above 500 ms spoils
            // the whole stretch. Otherwise the step adds its mean rate times its length: 10 and 14
            // deg/s over 100 ms add 1.2 degrees.
            if (!has0 || !has1 || std::isnan(course[static_cast<size_t>(j)]) || dt < 0 || dt > 500)
                ok = false;
            else
                integral += (y0 + y1) / 2 * (static_cast<double>(dt) / 1000.0);
            y0 = y1;
            has0 = has1;
        }
        if (ok) {
            const double y = course[static_cast<size_t>(e)] - course[static_cast<size_t>(a)];
            const double t = static_cast<double>(times[static_cast<size_t>(e)] - times[static_cast<size_t>(a)]) / 1000.0;
            // These sums are all the two equations need, so no stretch has to be stored. sabs
            // serves only the turning check below.
            stt += t * t;
            sabs += std::fabs(y);
            sty += t * y;
            shy += integral * y;
            sht += integral * t;
            shh += integral * integral;
            ++pairs;
        }
        // The next stretch starts here even if this one was rejected, so a gap costs only the
        // stretch it lies in.
        a = e;
    }
    // Turning is added up without its sign, so that left and right do not cancel: +90 and -90
    // count as 180 of the 360 degrees required.
    if (pairs < 8 || sabs < 360)
        return std::nullopt;
    const double det = shh * stt - sht * sht;
    // The determinant vanishes when the integral is proportional to the time in every stretch;
    // scale and offset then cannot be told apart.
    if (std::fabs(det) < 1e-9)
        return std::nullopt;
    const double s = (stt * shy - sht * sty) / det;
    const double o = (shh * sty - sht * shy) / det;
    // A correction outside 0.8 to 1.25 is not believed, and calibrate then keeps its first fit.
    if (!std::isfinite(s) || !std::isfinite(o) || s < 0.8 || s > 1.25)
        return std::nullopt;
    return ScaleFit{s, o};
}

// Fills kinds with each row's kind on the way.
std::optional<GyroYawCalibration> calibrate(const GpsChannels &gps, int count, const std::vector<double> &course,
                                            const CourseRate &rate, const std::vector<qint64> &times, int xCount,
                                            int yCount, int zCount, RowKinds &kinds)
{
    // X or Y takes part only with at least 90 % as many readings as Z, so 1000 Z readings call for
    // 900. A fitted row must have every axis that takes part, so a sparse one would cost many
    // rows.
    const bool useX = 10 * xCount >= 9 * zCount;
    const bool useY = 10 * yCount >= 9 * zCount;
    std::array<std::array<double, 5>, 4> m{};
    // Each row's kind, course rate and fitted readings read nothing but the row and its course,
    // and are found for stretches of rows on several threads; the sums then take them in row order.
    std::unique_ptr<double[]> rates(new double[static_cast<size_t>(count)]);
    // Neither array is initialised. Only rows marked kFitted are filled, so the mark must be
    // tested before either is read.
    std::unique_ptr<std::array<double, 3>[]> axes(new std::array<double, 3>[static_cast<size_t>(count)]);
    kinds.assign(static_cast<size_t>(count), 0);
    const int parts = partCount(count);
    std::vector<int> fittedInPart(static_cast<size_t>(parts), 0);
    runParallelParts(parts, [&](int part) {
        int fittedHere = 0;
        for (int row = firstRowOfPart(count, parts, part), end = firstRowOfPart(count, parts, part + 1); row < end; ++row) {
            const auto at = static_cast<size_t>(row);
            const double r = rate[row];
            double speed;
            const bool hasSpeed = gps.speedAt(row, speed);
            unsigned char kind = 0;
            // Straight means a course, at least 60 km/h and a course rate within 1 deg/s. Fitting
            // is wider, from 40 km/h and up to 120 deg/s, so a row at 70 km/h and 0.5 deg/s with
            // its readings present gets both bits.
            if (!std::isnan(course[at]) && hasSpeed && speed >= 60 && !std::isnan(r) && std::fabs(r) <= 1)
                kind = kStraight;
            if (!std::isnan(r) && std::fabs(r) <= 120 && hasSpeed && !(speed < 40)) {
                const double rx = gps.rxAt(row), ry = gps.ryAt(row), rz = gps.rzAt(row);
                if (std::isfinite(rz) && (!useX || std::isfinite(rx)) && (!useY || std::isfinite(ry))) {
                    kind |= kFitted;
                    rates[at] = r;
                    // An unused axis is stored as 0 even where it has a reading, so it adds
                    // nothing to the sums.
                    axes[at] = {useX ? rx : 0.0, useY ? ry : 0.0, rz};
                    ++fittedHere;
                }
            }
            kinds[at] = kind;
        }
        fittedInPart[static_cast<size_t>(part)] = fittedHere;
    });
    int fitted = 0;
    for (int n : fittedInPart)
        fitted += n;
    // A fitted row's readings, with the offset's 1.
    const auto readings = [&](size_t at) __attribute__((always_inline)) {
        const std::array<double, 3> &a = axes[at];
        return std::array<double, 4>{a[0], a[1], a[2], 1.0};
    };
    // Floating-point sums depend on the order of adding; one pass in row order gives the same
    // weights however many parts there were.
    for (int row = 0; row < count; ++row) {
        const auto at = static_cast<size_t>(row);
        if (!(kinds[at] & kFitted))
            continue;
        const double r = rates[at];
        const std::array<double, 4> v = readings(at);
        if (useX || useY) {
            for (int i = 0; i < 4; ++i) {
                for (int j = 0; j < 4; ++j)
                    m[i][j] += v[static_cast<size_t>(i)] * v[static_cast<size_t>(j)];
                m[i][4] += v[static_cast<size_t>(i)] * r;
            }
        } else {
            // The rows and columns of unused axes are set below whatever they sum to: only the
            // Z rate's and the offset's sums are kept.
            for (int i = 2; i < 4; ++i) {
                for (int j = 2; j < 4; ++j)
                    m[i][j] += v[static_cast<size_t>(i)] * v[static_cast<size_t>(j)];
                m[i][4] += v[static_cast<size_t>(i)] * r;
            }
        }
    }
    if (fitted < 250)
        return std::nullopt;
    // The equation of an unused axis becomes weight = 0, with 1 on the diagonal. Left at zero
    // sums, it could give solve no proper pivot and fail the whole fit.
    for (int k : {0, 1}) {
        if ((k == 0 && useX) || (k == 1 && useY))
            continue;
        for (int j = 0; j < 4; ++j) {
            m[k][j] = 0;
            m[j][k] = 0;
        }
        m[k][k] = 1;
        m[k][4] = 0;
    }
    // Adds a millionth of the mean diagonal to the three axis weights, so that axes which move
    // almost together still give a solution. The offset, at index 3, is left alone, and the clamp
    // keeps the addition above zero.
    const double lambda = std::clamp((m[0][0] + m[1][1] + m[2][2]) / 3, 1e-9, 1e18);
    for (int k = 0; k < 3; ++k)
        m[k][k] += lambda * 1e-6;
    const auto w = solve(m);
    if (!w)
        return std::nullopt;
    // A second pass over the same rows gathers the sums for the correlation between the fitted
    // rate g and the course rate y.
    double sg = 0, sy = 0, sgg = 0, syy = 0, sgy = 0;
    for (int row = 0; row < count; ++row) {
        const auto at = static_cast<size_t>(row);
        if (!(kinds[at] & kFitted))
            continue;
        const double y = rates[at];
        const std::array<double, 4> v = readings(at);
        const double g = v[0] * (*w)[0] + v[1] * (*w)[1] + v[2] * (*w)[2] + v[3] * (*w)[3];
        sg += g;
        sy += y;
        sgg += g * g;
        syy += y * y;
        sgy += g * y;
    }
    const double n = fitted;
    const double vg = sgg - sg * sg / n;
    const double vy = syy - sy * sy / n;
    // Without variation in either rate there is no correlation to compute. Written with a negation
    // so that NaN fails as well.
    if (!(vg > 0) || !(vy > 0))
        return std::nullopt;
    const double r = (sgy - sg * sy / n) / std::sqrt(vg * vy);
    // Below a correlation of 0.95 the gyro is not held to follow the course, and there is no
    // calibration.
    if (!std::isfinite(r) || r < 0.95)
        return std::nullopt;
    GyroYawCalibration calibration{(*w)[0], (*w)[1], (*w)[2], (*w)[3], r, fitted};
    if (const auto fit = straightToStraightScale(gps, calibration, course, kinds, times)) {
        calibration.xWeight *= fit->scale;
        calibration.yWeight *= fit->scale;
        calibration.zWeight *= fit->scale;
        // The old offset is scaled before the new one is added, as the correction applies to the
        // whole rate: offset 0.2, scale 1.1 and correction 0.05 give 0.27. The stored correlation
        // stays valid, since a positive scale and a shift do not change it.
        calibration.offset = calibration.offset * fit->scale + fit->offset;
    }
    return calibration;
}

// What the heading integration reads of each row, found for stretches of rows on several
// threads: whether the row starts or continues a run of rows where each step integrates (a
// course, a yaw rate and at most 500 ms since the previous row), and the step's turn.
enum StepKind : unsigned char { kIntegrates = 1, kContinues = 2 };

// A turn is set only where the row has kContinues; elsewhere its memory is uninitialised and must
// not be read.
struct HeadingSteps {
    std::vector<unsigned char> kinds;
    std::unique_ptr<double[]> turns;
};

HeadingSteps headingSteps(const GpsChannels &gps, const GyroYawCalibration &calibration, const std::vector<double> &course,
                          const std::vector<qint64> &times)
{
    const int count = static_cast<int>(course.size());
    HeadingSteps out{std::vector<unsigned char>(static_cast<size_t>(count), 0), std::unique_ptr<double[]>(new double[static_cast<size_t>(count)])};
    const int parts = partCount(count);
    runParallelParts(parts, [&](int part) {
        const int first = firstRowOfPart(count, parts, part);
        double previousYaw = 0;
        // Reads the last row of the part before again, so that a run can go on across the cut
        // between two threads.
        bool previousIntegrates = first > 0 && !std::isnan(course[static_cast<size_t>(first - 1)])
            && gps.yawRateAt(calibration, first - 1, previousYaw);
        for (int i = first, end = firstRowOfPart(count, parts, part + 1); i < end; ++i) {
            const auto at = static_cast<size_t>(i);
            double yaw = 0;
            const bool integrates = !std::isnan(course[at]) && gps.yawRateAt(calibration, i, yaw);
            if (integrates) {
                unsigned char kind = kIntegrates;
                if (previousIntegrates) {
                    const qint64 dt = times[at] - times[at - 1];
                    // Two rows with the same time continue the run with a turn of 0. After a
                    // longer gap or a step back in time the row still integrates, but begins a new
                    // run.
                    if (dt >= 0 && dt <= 500) {
                        kind |= kContinues;
                        out.turns[at] = (previousYaw + yaw) / 2 * (static_cast<double>(dt) / 1000.0);
                    }
                }
                out.kinds[at] = kind;
            }
            previousYaw = yaw;
            previousIntegrates = integrates;
        }
    });
    return out;
}

// The integrated heading minus the course, per run of rows from the course at its first row,
// less the drift: the value at the straights, where the drift is known, between them.
SampleDoubleColumnPtr slipOf(const GpsChannels &gps, const GyroYawCalibration &calibration, const std::vector<double> &course,
                             const RowKinds &kinds, const std::vector<qint64> &times)
{
    const int count = static_cast<int>(course.size());
    const HeadingSteps steps = headingSteps(gps, calibration, course, times);
    SampleDoubleColumnBuilder builder(count);
    // A straight row of the current run. Slip is taken as zero there, so its raw difference is all
    // drift.
    struct Anchor {
        int row;
        double raw;
    };
    std::vector<Anchor> anchors;
    std::vector<double> raws;
    int i = 0;
    while (i < count) {
        // Exactly one entry is added per row, null or value, which keeps the column's indices
        // equal to the row numbers.
        if (!(steps.kinds[static_cast<size_t>(i)] & kIntegrates)) {
            builder.addNull();
            ++i;
            continue;
        }
        anchors.clear();
        raws.clear();
        // Starting from the course makes the raw difference 0 at the first row of the run.
        double integrated = course[static_cast<size_t>(i)];
        int end = i;
        for (;;) {
            const auto at = static_cast<size_t>(end);
            const double raw = integrated - course[at];
            raws.push_back(raw);
            if (!std::isnan(raw) && (kinds[at] & kStraight))
                anchors.push_back({end, raw});
            // The row that does not continue is left for the next round of the outer loop, where
            // it may open a run of its own.
            if (end + 1 >= count || !(steps.kinds[at + 1] & kContinues))
                break;
            ++end;
            integrated += steps.turns[static_cast<size_t>(end)];
        }
        // From here end is one past the last row of the run.
        ++end;
        // Without a straight the drift of the run is unknown, so all its rows become null.
        if (anchors.empty()) {
            for (int j = i; j < end; ++j)
                builder.addNull();
            i = end;
            continue;
        }
        size_t next = 0;  // first anchor at or after j
        for (int j = i; j < end; ++j) {
            const double raw = raws[static_cast<size_t>(j - i)];
            // Rows and anchors both ascend, so next only moves forward and the run is covered in
            // one sweep.
            while (next < anchors.size() && anchors[next].row < j)
                ++next;
            double drift;
            // Before the first straight its drift is held flat, and likewise the last one's after
            // it.
            if (next == 0) {
                drift = anchors.front().raw;
            } else if (next == anchors.size()) {
                drift = anchors.back().raw;
            } else {
                const Anchor &before = anchors[next - 1];
                const Anchor &after = anchors[next];
                const double t0 = static_cast<double>(times[static_cast<size_t>(before.row)]);
                const double t1 = static_cast<double>(times[static_cast<size_t>(after.row)]);
                // Between two straights the drift changes evenly with time: 2 degrees at 10 s and
                // 4 at 20 s make 3 at 15 s, so a raw difference of 8 there is a slip of 5. Equal
                // times would divide by zero.
                drift = t1 == t0 ? before.raw
                                 : before.raw + (after.raw - before.raw) * (static_cast<double>(times[static_cast<size_t>(j)]) - t0) / (t1 - t0);
            }
            const double slip = raw - drift;
            if (std::isnan(slip))
                builder.addNull();
            else
                builder.addValue(slip);
        }
        i = end;
    }
    return builder.build();
}

} // namespace

std::optional<double> GyroYawCalibration::yawRate(std::optional<double> rx, std::optional<double> ry, std::optional<double> rz) const
{
    // Z alone is enough for a rate: with a Z weight of 1 and an offset of 0.5, a Z reading of 10
    // without X and Y gives 10.5.
    if (!finite(rz))
        return std::nullopt;
    return xWeight * (finite(rx) ? *rx : 0.0) + yWeight * (finite(ry) ? *ry : 0.0) + zWeight * *rz + offset;
}

double GyroYawCalibration::yawScale() const
{
    // The length of the weight vector, whatever its direction: weights 0.6, 0 and 0.8 give 1. The
    // offset plays no part.
    return std::sqrt(xWeight * xWeight + yWeight * yWeight + zWeight * zWeight);
}

// rowTimes must hold rowCount entries, as at() reads it without a null check. slip may be null,
// and each row then has none.
SessionSlipAngle::SessionSlipAngle(GyroYawCalibration calibration, SampleDoubleColumnPtr slip, int rowCount,
                                   std::shared_ptr<const std::vector<qint64>> rowTimes)
    : calibration_(calibration), slip_(std::move(slip)), rowCount_(rowCount), rowTimes_(std::move(rowTimes))
{
}

std::optional<SessionSlipAngle> SessionSlipAngle::resolve(const GpsSampleList &rows)
{
    const int count = rows.size();
    // The fit needs 250 fitted rows, so a shorter list is turned away before any work is done.
    if (count < 250)
        return std::nullopt;
    const GpsChannels gps(rows, gpsSampleTableOf(rows));
    if (gps.table && !gps.table->hasRotationRateZ())
        return std::nullopt;
    int xCount = 0, yCount = 0, zCount = 0;
    if (gps.table) {
        const auto values = [count](const SampleDoubleColumn *c) {
            if (!c)
                return 0;
            // The column's own count is usable only when it covers exactly these rows; otherwise
            // the rows are counted one by one.
            if (c->length() == count)
                return c->valueCount();
            int n = 0;
            for (int row = 0; row < count; ++row)
                n += c->hasValueAt(row) ? 1 : 0;
            return n;
        };
        xCount = values(gps.rx);
        yCount = values(gps.ry);
        zCount = values(gps.rz);
    } else {
        for (int row = 0; row < count; ++row) {
            xCount += gps.hasValueAt(gps.rx, GpsRealField::rotationRateXDegreesPerSecond, row) ? 1 : 0;
            yCount += gps.hasValueAt(gps.ry, GpsRealField::rotationRateYDegreesPerSecond, row) ? 1 : 0;
            zCount += gps.hasValueAt(gps.rz, GpsRealField::rotationRateZDegreesPerSecond, row) ? 1 : 0;
        }
    }
    if (zCount < 250)
        return std::nullopt;
    // rate and slipOf read these times through references, so the pointer is moved into the result
    // only in the last statement.
    auto times = gpsRowPlaybackTimes(rows);
    const auto course = unwrappedCourse(gps, count);
    const CourseRate rate(course, *times);
    RowKinds kinds;
    const auto calibration = calibrate(gps, count, course, rate, *times, xCount, yCount, zCount, kinds);
    if (!calibration)
        return std::nullopt;
    auto slip = slipOf(gps, *calibration, course, kinds, *times);
    return SessionSlipAngle(*calibration, std::move(slip), count, std::move(times));
}

std::optional<double> SessionSlipAngle::slipAtRow(int row) const
{
    checkRowIndex(row, rowCount_);
    return slip_ ? (*slip_)[row] : std::nullopt;
}

std::optional<double> SessionSlipAngle::at(std::chrono::microseconds sessionTime) const
{
    // Rounds towards zero to whole milliseconds, the unit of the row times: 1999 microseconds are
    // looked up as 1 ms.
    const qint64 t = std::chrono::duration_cast<std::chrono::milliseconds>(sessionTime).count();
    const auto &times = *rowTimes_;
    // The empty case is tested first, because front() and back() need at least one entry. Times
    // outside the rows have no slip; nothing is extrapolated.
    if (rowCount_ == 0 || t < times.front() || t > times.back())
        return std::nullopt;
    int lo = 0, hi = rowCount_ - 1;
    // Halves the range while keeping times[lo] <= t, which relies on ascending times. For times 0,
    // 100, 200, 300 and t = 150 it ends at rows 1 and 2. A single row leaves lo and hi both at 0.
    while (lo + 1 < hi) {
        const int mid = (lo + hi) / 2;
        if (t < times[static_cast<size_t>(mid)])
            hi = mid;
        else
            lo = mid;
    }
    const auto b = slipAtRow(lo);
    const auto c = slipAtRow(hi);
    // With a slip on one side only, that value is returned as it is; with none, the result is
    // null.
    if (!b || !c)
        return b ? b : c;
    const qint64 span = times[static_cast<size_t>(hi)] - times[static_cast<size_t>(lo)];
    if (span < 1)
        return b;
    // Linear in time between the two rows: slips of 2 at 100 ms and 6 at 200 ms give 3 at 125 ms.
    return *b + (*c - *b) * static_cast<double>(t - times[static_cast<size_t>(lo)]) / static_cast<double>(span);
}

// Rows from start up to but not including end, numbered from 0 again, so row 0 of slice(100, 200)
// is row 100 here. The calibration is carried over rather than fitted anew, and the times are
// copied without being shifted.
SessionSlipAngle SessionSlipAngle::slice(int start, int end) const
{
    checkSliceRange(start, end, rowCount_);
    auto times = std::make_shared<std::vector<qint64>>(rowTimes_->begin() + start, rowTimes_->begin() + end);
    return SessionSlipAngle(calibration_, slip_ ? slip_->slice(start, end) : nullptr, end - start, std::move(times));
}

} // namespace quintrel
