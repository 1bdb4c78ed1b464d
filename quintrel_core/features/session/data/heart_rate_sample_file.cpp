#include "quintrel_core/features/session/data/heart_rate_sample_file.h"

#include "quintrel_core/features/session/data/csv_line_reader.h"
#include "quintrel_core/features/session/data/sample_number_text.h"

#include <memory>
#include <vector>

namespace quintrel {

const char kHeartRateCsvHeader[] = "elapsedMs,timestampUs,heartRateBpm,sensorContactDetected";

namespace {

class HeartRateCsvDecoder : public CsvRowSink {
public:
    void header(const QStringList &, qint64 expectedRows) override
    {
        builder_ = HeartRateSampleTableBuilder(static_cast<int>(expectedRows));
    }

    void row(const CsvCells &cells) override
    {
        if (cells.count() < 4)
            return;
        const auto elapsed = cells.integer(0);
        const auto timestamp = cells.integer(1);
        const auto bpm = cells.integer(2);
        if (!elapsed || !timestamp || !bpm)
            return;
        builder_.add(HeartRateSampleRecord{*elapsed, SampleInstant{cells.checkedMicros(*timestamp), true}, *bpm,
                                           cells.boolean(3)});
    }

    HeartRateSampleList finish() { return builder_.build()->rows(); }

private:
    HeartRateSampleTableBuilder builder_;
};

struct CanBusReadings {
    std::vector<qint64> elapsed;
    std::vector<double> values;
};

class CanBusCsvDecoder : public CsvRowSink {
public:
    void header(const QStringList &names, qint64) override
    {
        if (names.size() < 3 || names[0] != QLatin1String("elapsedMs") || names[1] != QLatin1String("timestampUs"))
            return;
        valid_ = true;
        for (qsizetype i = 2; i < names.size(); ++i) {
            const auto [key, unit] = splitCanBusChannelName(names[i]);
            result_.channelNames.append(key);
            if (!unit.isEmpty())
                result_.unitByChannel.insert(key, unit);
            auto &readings = byKey_[key];
            if (!readings) {
                readings = std::make_shared<CanBusReadings>();
                readings->elapsed.reserve(64);
                readings->values.reserve(64);
                order_.append(key);
            }
            columns_.push_back(readings.get());
        }
    }

    void row(const CsvCells &cells) override
    {
        if (!valid_ || cells.count() < 2)
            return;
        const auto elapsed = cells.integer(0);
        if (!elapsed)
            return;
        for (std::size_t i = 0; i < columns_.size() && static_cast<int>(i) + 2 < cells.count(); ++i) {
            if (const auto value = cells.decimal(static_cast<int>(i) + 2)) {
                columns_[i]->elapsed.push_back(*elapsed);
                columns_[i]->values.push_back(*value);
            }
        }
    }

    SessionCanBusChannelData finish()
    {
        if (!valid_)
            return {};
        for (const auto &key : order_) {
            const auto &r = *byKey_[key];
            result_.timesMsByChannel.insert(key, QList<qint64>(r.elapsed.begin(), r.elapsed.end()));
            result_.valuesByChannel.insert(key, QList<double>(r.values.begin(), r.values.end()));
        }
        return std::move(result_);
    }

private:
    bool valid_ = false;
    SessionCanBusChannelData result_;
    QHash<QString, std::shared_ptr<CanBusReadings>> byKey_;
    QStringList order_;
    std::vector<CanBusReadings *> columns_;
};

} // namespace

void appendHeartRateSampleLine(std::string &out, const SessionHeartRateSample &s)
{
    appendIntegerCell(out, s.elapsedMs());
    out += ',';
    appendIntegerCell(out, s.timestamp().micros);
    out += ',';
    appendIntegerCell(out, s.heartRateBpm());
    out += ',';
    if (const auto contact = s.sensorContactDetected())
        out += *contact ? "true" : "false";
}

HeartRateSampleList decodeHeartRateSamplesCsvBytes(const QByteArray &bytes)
{
    return decodeCsvBytes(bytes, HeartRateCsvDecoder());
}

HeartRateSampleList decodeHeartRateSamplesCsvFile(const QString &path)
{
    return decodeCsvFile(path, HeartRateCsvDecoder());
}

CanBusChannelName splitCanBusChannelName(const QString &name)
{
    const qsizetype open = name.lastIndexOf(QLatin1Char('('));
    if (open > 0 && name.endsWith(QLatin1Char(')')))
        return {name.left(open), name.mid(open + 1, name.size() - open - 2)};
    return {name, QString()};
}

std::string canBusCsvHeader(const QStringList &channelNames)
{
    std::string header = "elapsedMs,timestampUs";
    // appended in place: a temporary "," + name made g++ -O2 see a bogus overflow
    for (const auto &name : channelNames) {
        const QByteArray utf8 = name.toUtf8();
        header.push_back(',');
        header.append(utf8.constData(), std::size_t(utf8.size()));
    }
    return header;
}

void appendCanBusSampleLine(std::string &out, const SessionCanBusSample &sample, const QStringList &channelNames)
{
    appendIntegerCell(out, sample.elapsedMs);
    out += ',';
    appendIntegerCell(out, sample.timestamp.micros);
    for (const auto &key : channelNames) {
        out += ',';
        const auto it = sample.values.constFind(key);
        if (it != sample.values.constEnd())
            appendShortestCell(out, *it);
    }
}

SessionCanBusChannelData decodeCanBusChannelsCsvBytes(const QByteArray &bytes)
{
    return decodeCsvBytes(bytes, CanBusCsvDecoder());
}

SessionCanBusChannelData decodeCanBusChannelsCsvFile(const QString &path)
{
    return decodeCsvFile(path, CanBusCsvDecoder());
}

} // namespace quintrel
