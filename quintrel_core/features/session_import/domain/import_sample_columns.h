#pragma once

#include "quintrel_core/features/session_import/domain/parsed_import_sample.h"

#include <QtCore/QList>

#include <algorithm>
#include <utility>
#include <vector>

namespace quintrel {

// A reader's samples as one column per field while the log's text is still held: a field the
// log never has takes no memory, and one it has takes its value's size, not a whole row's.
class ImportSampleColumns {
public:
    // The rows to expect, so that no column grows past them.
    void reserve(qsizetype rows)
    {
        m_expected = std::max<qsizetype>(rows, 0);
        m_elapsedMs.reserve(size_t(m_expected));
    }

    void append(const ParsedImportSample &sample)
    {
        for (auto &column : m_doubles)
            appendTo(column, sample);
        for (auto &column : m_ints)
            appendTo(column, sample);
        appendTo(m_differential, sample);
        m_elapsedMs.push_back(sample.elapsedMs);
    }

    qsizetype size() const { return qsizetype(m_elapsedMs.size()); }
    // Moves every sample later by `ms`.
    void shiftElapsed(qint64 ms)
    {
        for (qint64 &elapsed : m_elapsedMs)
            elapsed += ms;
    }
    bool isEmpty() const { return m_elapsedMs.empty(); }

    // The samples in the order appended; each column is released once copied out.
    QList<ParsedImportSample> takeSamples()
    {
        QList<ParsedImportSample> samples(size());
        ParsedImportSample *rows = samples.data();
        for (size_t i = 0; i < m_elapsedMs.size(); ++i)
            rows[i].elapsedMs = m_elapsedMs[i];
        std::exchange(m_elapsedMs, {});
        for (auto &column : m_doubles)
            copyOut(column, rows);
        for (auto &column : m_ints)
            copyOut(column, rows);
        copyOut(m_differential, rows);
        m_expected = 0;
        return samples;
    }

    // The samples of parts read side by side, in the parts' order; each part is emptied.
    static QList<ParsedImportSample> takeSamples(std::vector<ImportSampleColumns> &parts)
    {
        qsizetype total = 0;
        for (const auto &part : parts)
            total += part.size();
        QList<ParsedImportSample> samples(total);
        ParsedImportSample *rows = samples.data();
        for (auto &part : parts) {
            for (size_t i = 0; i < part.m_elapsedMs.size(); ++i)
                rows[i].elapsedMs = part.m_elapsedMs[i];
            const qsizetype n = part.size();
            std::exchange(part.m_elapsedMs, {});
            for (auto &column : part.m_doubles)
                copyOut(column, rows);
            for (auto &column : part.m_ints)
                copyOut(column, rows);
            copyOut(part.m_differential, rows);
            part.m_expected = 0;
            rows += n;
        }
        return samples;
    }

private:
    template <typename T>
    struct Column {
        CompactOptional<T> ParsedImportSample::*field;
        std::vector<CompactOptional<T>> values; // empty until the field first has a value
    };

    template <typename T>
    void appendTo(Column<T> &column, const ParsedImportSample &sample)
    {
        const CompactOptional<T> &value = sample.*column.field;
        if (column.values.empty()) {
            if (!value)
                return;
            column.values.reserve(size_t(std::max(m_expected, size() + 1)));
            column.values.resize(size_t(size()));
        }
        column.values.push_back(value);
    }

    template <typename T>
    static void copyOut(Column<T> &column, ParsedImportSample *rows)
    {
        for (size_t i = 0; i < column.values.size(); ++i)
            rows[i].*column.field = column.values[i];
        std::exchange(column.values, {});
    }

    using S = ParsedImportSample;
    qsizetype m_expected = 0;
    std::vector<qint64> m_elapsedMs;
    Column<double> m_doubles[14]{
        {&S::latitude, {}},      {&S::longitude, {}},        {&S::speedKph, {}},
        {&S::altitudeMetres, {}}, {&S::headingDegrees, {}},  {&S::horizontalAccuracyMetres, {}},
        {&S::hdop, {}},          {&S::accelerationX, {}},    {&S::accelerationY, {}},
        {&S::accelerationZ, {}}, {&S::throttlePlate, {}},    {&S::acceleratorPedal, {}},
        {&S::brake, {}},         {&S::engineLoad, {}}};
    Column<int> m_ints[5]{
        {&S::satelliteCount, {}}, {&S::fixStatus, {}}, {&S::rpm, {}}, {&S::gear, {}}, {&S::coolant, {}}};
    Column<bool> m_differential{&S::differential, {}};
};

} // namespace quintrel
