/*
 * Stores samples as one vector per field in a block that copies of the object share until one of
 * them writes. A field's vector stays empty until some sample has a value for it; from then on it
 * is as long as elapsedMs, with empty entries where a value is missing. Every writer goes through
 * mutableData(), which separates a shared block first, and readers must treat an empty vector as a
 * field absent from all rows. Parts read separately are put together by joined(), and gathered()
 * merges runs of rows into one each.
 */
#include "quintrel_core/features/session_import/domain/import_sample_columns.h"

#include <algorithm>
#include <utility>

namespace quintrel {

ImportSampleColumns::ImportSampleColumns(std::initializer_list<ParsedImportSample> rows)
{
    reserve(qsizetype(rows.size()));
    for (const auto &row : rows)
        append(row);
}

ImportSampleColumns::ImportSampleColumns(const QList<ParsedImportSample> &rows)
{
    reserve(rows.size());
    for (const auto &row : rows)
        append(row);
}

ImportSampleColumns::Data &ImportSampleColumns::mutableData()
{
    // The block is created on the first write. If another object holds it too, this one moves to
    // its own copy, so the other's rows do not change.
    if (!m_data)
        m_data = std::make_shared<Data>();
    else if (m_data.use_count() > 1)
        m_data = std::make_shared<Data>(*m_data);
    return *m_data;
}

void ImportSampleColumns::reserve(qsizetype rows)
{
    Data &data = mutableData();
    // The expected count is remembered for fields that turn up later; only the times take memory
    // now, so unused fields cost none.
    data.expected = std::max<qsizetype>(rows, 0);
    data.elapsedMs.reserve(std::size_t(data.expected));
}

void ImportSampleColumns::append(const ParsedImportSample &sample)
{
    Data &data = mutableData();
    const std::size_t n = data.elapsedMs.size();
    forEachField([&](auto field, auto of) {
        const auto &value = sample.*field;
        auto &values = of(data);
        // The first value of a field fills in the rows before it. If the fourth sample is the
        // first with a speed, three empty entries are added and then the value, so that index 3
        // fits the fourth time. Until then a missing value stores nothing.
        if (values.empty()) {
            if (!value)
                return;
            values.reserve(std::max(std::size_t(data.expected), n + 1));
            values.resize(n);
        }
        // Once the column exists, missing values are appended as well; skipping one would shift
        // every later row.
        values.push_back(value);
    });
    data.elapsedMs.push_back(sample.elapsedMs);
}

ParsedImportSample ImportSampleColumns::at(qsizetype i) const
{
    ParsedImportSample sample;
    // Needs a valid index into a list that is not empty, as neither the block nor the range is
    // checked.
    const Data &data = *m_data;
    sample.elapsedMs = data.elapsedMs[std::size_t(i)];
    forEachField([&](auto field, auto of) {
        const auto &values = of(data);
        if (!values.empty())
            sample.*field = values[std::size_t(i)];
    });
    return sample;
}

bool ImportSampleColumns::hasGps(qsizetype i) const
{
    const auto *latitudes = column(&S::latitude);
    const auto *longitudes = column(&S::longitude);
    return latitudes && longitudes && ParsedImportSample::isGpsPosition(latitudes[i], longitudes[i]);
}

bool ImportSampleColumns::hasEngineField(qsizetype i) const
{
    // Ties the index constants used below to the fields they stand for, so that reordering the
    // field tables stops the build instead of testing the wrong columns.
    static_assert(kDoubleFields[kThrottlePlate] == &S::throttlePlate && kDoubleFields[kAcceleratorPedal] == &S::acceleratorPedal
                  && kDoubleFields[kBrake] == &S::brake && kDoubleFields[kEngineLoad] == &S::engineLoad
                  && kIntFields[kRpm] == &S::rpm && kIntFields[kGear] == &S::gear && kIntFields[kCoolant] == &S::coolant);
    if (isEmpty())
        return false;
    const auto present = [i](const auto &values) { return !values.empty() && values[std::size_t(i)].has_value(); };
    const Data &data = *m_data;
    return present(data.doubles[kThrottlePlate]) || present(data.doubles[kAcceleratorPedal])
        || present(data.doubles[kBrake]) || present(data.doubles[kEngineLoad]) || present(data.ints[kRpm])
        || present(data.ints[kGear]) || present(data.ints[kCoolant]);
}

void ImportSampleColumns::shiftElapsed(qint64 ms)
{
    // Returns early so that an empty list does not create a block.
    if (isEmpty())
        return;
    for (qint64 &elapsed : mutableData().elapsedMs)
        elapsed += ms;
}

ImportSampleColumns ImportSampleColumns::joined(std::vector<ImportSampleColumns> &parts)
{
    // A single part is handed over without copying a column, leaving an empty entry in the vector;
    // with more parts the vector itself is cleared.
    if (parts.size() == 1)
        return std::exchange(parts.front(), {});
    // Noted before anything is copied, since the times of a part may be released in the first pass
    // while the padding further down still needs its row count.
    std::vector<std::size_t> sizes;
    std::size_t total = 0;
    for (const auto &part : parts) {
        sizes.push_back(std::size_t(part.size()));
        total += sizes.back();
    }
    ImportSampleColumns whole;
    if (total == 0) {
        parts.clear();
        return whole;
    }
    Data &data = whole.mutableData();
    // A part's column is released once copied, where no one else shares it.
    const auto release = [](const ImportSampleColumns &part, auto &values) {
        // A block that someone else holds must keep its contents. Releasing column by column
        // avoids holding all the text's values twice until the end.
        if (part.m_data.use_count() == 1)
            std::exchange(values, {});
    };
    data.elapsedMs.reserve(total);
    for (auto &part : parts) {
        if (!part.m_data)
            continue;
        data.elapsedMs.insert(data.elapsedMs.end(), part.m_data->elapsedMs.begin(), part.m_data->elapsedMs.end());
        release(part, part.m_data->elapsedMs);
    }
    forEachField([&](auto, auto of) {
        const auto has = [&of](const ImportSampleColumns &part) { return part.m_data && !of(*part.m_data).empty(); };
        // A field that no part has stays empty in the result too.
        if (std::none_of(parts.begin(), parts.end(), has))
            return;
        auto &values = of(data);
        values.reserve(total);
        for (std::size_t k = 0; k < parts.size(); ++k) {
            if (!has(parts[k])) {
                // Pads for a part without this field: with parts of 3 and 2 rows and the field
                // only in the second, three empty entries come first and the column ends with 5.
                values.resize(values.size() + sizes[k]);
                continue;
            }
            auto &own = of(*parts[k].m_data);
            values.insert(values.end(), own.begin(), own.end());
            release(parts[k], own);
        }
    });
    parts.clear();
    return whole;
}

ImportSampleColumns ImportSampleColumns::gathered(const std::vector<qsizetype> &order,
                                                  const std::vector<qsizetype> &runEnds) const
{
    ImportSampleColumns out;
    // Also keeps an object without a block from being read below.
    if (runEnds.empty())
        return out;
    const Data &from = *m_data;
    Data &to = out.mutableData();
    const std::size_t runs = runEnds.size();
    to.elapsedMs.resize(runs);
    // order lists row numbers, and runEnds holds the exclusive end of each run within it. Ends
    // must rise from at least 1, as each run needs a last row to take its time from.
    for (std::size_t r = 0; r < runs; ++r)
        to.elapsedMs[r] = from.elapsedMs[std::size_t(order[std::size_t(runEnds[r] - 1)])];
    forEachField([&](auto, auto of) {
        const auto &values = of(from);
        if (values.empty())
            return;
        auto &merged = of(to);
        merged.resize(runs);
        qsizetype begin = 0;
        for (std::size_t r = 0; r < runs; ++r) {
            // Walks the run backwards to the latest value present, separately for each field, so
            // one merged row can draw on several. With order 0, 1, 2 and ends 2, 3, the first row
            // takes the time of row 1, but the speed of row 0 if row 1 has none.
            for (qsizetype k = runEnds[r]; k-- > begin;) {
                if (const auto &value = values[std::size_t(order[std::size_t(k)])]) {
                    merged[r] = value;
                    break;
                }
            }
            begin = runEnds[r];
        }
    });
    return out;
}

bool ImportSampleColumns::operator==(const ImportSampleColumns &other) const
{
    if (size() != other.size())
        return false;
    // Sizes are equal here, so one empty side means both are, with or without a block.
    if (isEmpty() || m_data == other.m_data)
        return true;
    const Data &a = *m_data;
    const Data &b = *other.m_data;
    if (a.elapsedMs != b.elapsedMs)
        return false;
    bool equal = true;
    forEachField([&](auto, auto of) {
        const auto &x = of(a);
        const auto &y = of(b);
        const auto absent = [](const auto &value) { return !value; };
        // A return only leaves the current field, so the remaining ones are skipped through this
        // flag.
        if (!equal || (x.empty() && y.empty()))
            return;
        // A column of nothing but empty entries equals one that was never created, which
        // gathered() can produce when the chosen rows hold no value.
        if (x.empty())
            equal = std::all_of(y.begin(), y.end(), absent);
        else if (y.empty())
            equal = std::all_of(x.begin(), x.end(), absent);
        else
            equal = x == y;
    });
    return equal;
}

} // namespace quintrel
