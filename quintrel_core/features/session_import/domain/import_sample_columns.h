#pragma once

#include "quintrel_core/features/session_import/domain/parsed_import_sample.h"

#include <QtCore/QList>

#include <cstddef>
#include <initializer_list>
#include <iterator>
#include <memory>
#include <vector>

namespace quintrel {

// A log's samples, one column per field: a field the log never has takes no memory, and one it
// has takes its value's size per sample (absent values stay NaN or the type's lowest value), not
// a whole row's. Reads like a list of samples; an indexed sample is made from the columns.
// Copies share the columns until one of them changes.
class ImportSampleColumns {
public:
    ImportSampleColumns() = default;
    ImportSampleColumns(std::initializer_list<ParsedImportSample> rows);
    ImportSampleColumns(const QList<ParsedImportSample> &rows);

    // The rows to expect, so that no column grows past them.
    void reserve(qsizetype rows);
    void append(const ParsedImportSample &sample);

    qsizetype size() const { return m_data ? qsizetype(m_data->elapsedMs.size()) : 0; }
    bool isEmpty() const { return size() == 0; }
    bool empty() const { return isEmpty(); }

    ParsedImportSample at(qsizetype i) const;
    // A value, not a reference: the sample is made from the columns.
    const ParsedImportSample operator[](qsizetype i) const { return at(i); }
    ParsedImportSample first() const { return at(0); }
    ParsedImportSample last() const { return at(size() - 1); }
    ParsedImportSample front() const { return first(); }
    ParsedImportSample back() const { return last(); }

    qint64 elapsedMs(qsizetype i) const { return m_data->elapsedMs[std::size_t(i)]; }
    // ParsedImportSample::hasGps and hasEngineField of sample i, without making it.
    bool hasGps(qsizetype i) const;
    bool hasEngineField(qsizetype i) const;

    // A field's values, one per sample; null when no sample has the field.
    template <typename T>
    const CompactOptional<T> *column(CompactOptional<T> ParsedImportSample::*field) const
    {
        if (!m_data)
            return nullptr;
        const auto &values = columnOf(*m_data, field);
        return values.empty() ? nullptr : values.data();
    }
    // The same, to change in place; copies shared columns first.
    template <typename T>
    CompactOptional<T> *mutableColumn(CompactOptional<T> ParsedImportSample::*field)
    {
        if (!column(field))
            return nullptr;
        return columnOf(mutableData(), field).data();
    }
    qint64 *mutableElapsedMs() { return isEmpty() ? nullptr : mutableData().elapsedMs.data(); }

    // Moves every sample later by `ms`.
    void shiftElapsed(qint64 ms);

    // The samples of parts read side by side, in the parts' order; each part is emptied as its
    // columns are copied, so that the parts and the whole are never held twice over.
    static ImportSampleColumns joined(std::vector<ImportSampleColumns> &parts);

    // The samples at the indices of `order`, each run of them made one sample: its time and, field
    // by field, the value of the run's last sample that has one. `runEnds` are the runs' ends in
    // `order` (exclusive, increasing, the last one order.size()).
    ImportSampleColumns gathered(const std::vector<qsizetype> &order, const std::vector<qsizetype> &runEnds) const;

    // Makes each sample as it is read.
    class const_iterator {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = ParsedImportSample;
        using difference_type = qsizetype;
        using reference = ParsedImportSample;
        struct pointer {
            ParsedImportSample sample;
            const ParsedImportSample *operator->() const { return &sample; }
        };

        const_iterator() = default;
        const_iterator(const ImportSampleColumns *samples, qsizetype i)
            : m_samples(samples)
            , m_i(i)
        {
        }

        ParsedImportSample operator*() const { return m_samples->at(m_i); }
        pointer operator->() const { return {m_samples->at(m_i)}; }
        const_iterator &operator++()
        {
            ++m_i;
            return *this;
        }
        const_iterator operator++(int)
        {
            const_iterator old = *this;
            ++m_i;
            return old;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) { return a.m_i == b.m_i; }

    private:
        const ImportSampleColumns *m_samples = nullptr;
        qsizetype m_i = 0;
    };
    using iterator = const_iterator;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

    // Sample by sample: a field no sample has equals one that is absent throughout.
    bool operator==(const ImportSampleColumns &other) const;

private:
    template <typename T>
    using Values = std::vector<CompactOptional<T>>;

    struct Data {
        qsizetype expected = 0;
        std::vector<qint64> elapsedMs;
        Values<double> doubles[14];
        Values<int> ints[5];
        Values<bool> differential;
    };

    using S = ParsedImportSample;
    static constexpr CompactOptional<double> S::*kDoubleFields[14]{
        &S::latitude, &S::longitude,     &S::speedKph,      &S::altitudeMetres,   &S::headingDegrees,
        &S::horizontalAccuracyMetres,    &S::hdop,          &S::accelerationX,    &S::accelerationY,
        &S::accelerationZ,               &S::throttlePlate, &S::acceleratorPedal, &S::brake,
        &S::engineLoad};
    static constexpr CompactOptional<int> S::*kIntFields[5]{&S::satelliteCount, &S::fixStatus, &S::rpm, &S::gear,
                                                            &S::coolant};

    // The engine fields' columns, for hasEngineField.
    static constexpr std::size_t kThrottlePlate = 10, kAcceleratorPedal = 11, kBrake = 12, kEngineLoad = 13;
    static constexpr std::size_t kRpm = 2, kGear = 3, kCoolant = 4;

    template <typename Field, std::size_t N>
    static constexpr std::size_t indexOf(Field const (&fields)[N], Field field)
    {
        std::size_t i = 0;
        while (i + 1 < N && fields[i] != field)
            ++i;
        return i;
    }
    template <typename D>
    static auto &columnOf(D &data, CompactOptional<double> S::*field)
    {
        return data.doubles[indexOf(kDoubleFields, field)];
    }
    template <typename D>
    static auto &columnOf(D &data, CompactOptional<int> S::*field)
    {
        return data.ints[indexOf(kIntFields, field)];
    }
    template <typename D>
    static auto &columnOf(D &data, CompactOptional<bool> S::*)
    {
        return data.differential;
    }

    // f(field, of) for every field but the time, where of(data) is the field's column of data.
    template <typename F>
    static void forEachField(F &&f)
    {
        for (std::size_t c = 0; c < std::size(kDoubleFields); ++c)
            f(kDoubleFields[c], [c](auto &data) -> auto & { return data.doubles[c]; });
        for (std::size_t c = 0; c < std::size(kIntFields); ++c)
            f(kIntFields[c], [c](auto &data) -> auto & { return data.ints[c]; });
        f(&S::differential, [](auto &data) -> auto & { return data.differential; });
    }

    Data &mutableData();

    std::shared_ptr<Data> m_data; // null while empty
};

} // namespace quintrel
