/*
 * Checks how the channels of an imported session are assigned to targets. describeImportChannels
 * turns a session into an inventory, an ImportChannelMapping holds the decisions per target, and
 * the inventory resolves those decisions to effective sources; applyImportChannelMapping then
 * builds the mapped session. The previews computed from the inventory must agree with what
 * applying really does. bindRecognisedHeartRate is tested last and takes a session without a
 * mapping. Both functions hand back the pointer they were given when nothing has to change, so
 * comparisons between session pointers here test identity, not content.
 */
#include "quintrel_core/features/session_import/domain/heart_rate_binding.h"
#include "quintrel_core/features/session_import/domain/import_channel_inventory.h"
#include "quintrel_core/features/session_import/domain/import_channel_mapping_apply.h"
#include "quintrel_core/tests/support/logging_test_scope.h"
#include "quintrel_core/tests/support/run_task.h"

#include <gtest/gtest.h>

#include <cmath>

namespace quintrel {
namespace {

using T = ImportChannelTarget;
ImportChannelSourceRef canonicalRef(ImportChannelTarget t) { return ImportCanonicalChannelRef{t}; }
ImportChannelSourceRef extraRef(const QString &id) { return ImportExtraChannelRef{id}; }

// Readings left out stay absent, which differs from a reading of zero: sample(0) has a time but
// neither rpm nor coolant.
ParsedImportSample sample(qint64 ms, std::optional<int> rpm = {}, std::optional<int> coolant = {})
{
    ParsedImportSample s;
    s.elapsedMs = ms;
    s.rpm = rpm;
    s.coolant = coolant;
    return s;
}

// The lists are taken by value and moved in, so a test can pass temporaries or keep its own list
// and change it for a second session.
ParsedImportSessionPtr session(QList<ParsedImportSample> samples, QList<ParsedImportExtraChannel> extras = {},
                               QList<ParsedImportExtraChannel> canonical = {})
{
    auto s = std::make_shared<ParsedImportSession>();
    s->samples = std::move(samples);
    s->extraChannels = std::move(extras);
    s->canonicalSeries = std::move(canonical);
    // The label is set even for sessions without rpm readings, so a test can tell whether applying
    // a mapping cleared the labels.
    s->channelSourceLabels = {{"rpm", "Engine RPM"}};
    return s;
}

// Channels without readings are left out: the empty oil_temperature series and the extra named
// "empty" do not appear, which leaves four of the six. The ids of extras are normalised, so "Oil
// (F)" is found as oil_f, and an extra carries no source label.
TEST(ImportChannelInventoryTest, DescribesCanonicalThenExtraChannels)
{
    const auto s = session({sample(0, 3000, 80), sample(100, 3500), sample(200, 2500)},
                           {{"Oil (F)", "F", {0, 100}, {200, 210}}, {"empty", "", {}, {}}},
                           {{"oil_temperature", "°C", {}, {}}, {"fuel_level", "%", {0}, {50}}});
    const auto inventory = describeImportChannels(*s);
    ASSERT_EQ(inventory.channels.size(), 4);
    // The fields after the unit are the reading count, the minimum and the maximum: 3000, 3500 and
    // 2500 give 3, 2500, 3500.
    EXPECT_EQ(inventory.channels[0], (ImportBindableChannel{canonicalRef(T::rpm), "rpm", 3, 2500, 3500, QString("Engine RPM")}));
    EXPECT_EQ(inventory.channels[1].source, canonicalRef(T::coolant));
    EXPECT_EQ(inventory.channels[2].source, canonicalRef(T::fuelLevel));
    EXPECT_EQ(inventory.channels[3], (ImportBindableChannel{extraRef("oil_f"), "F", 2, 200, 210, std::nullopt}));
    EXPECT_TRUE(describeImportChannels(ParsedImportSession{}).channels.isEmpty());

    const ImportChannelMapping automatic;
    // Without a decision a target takes its own canonical channel if that has readings. Oil
    // temperature has none here, and a decision for a source the inventory does not know resolves
    // to nothing as well.
    EXPECT_EQ(inventory.effectiveSourceFor(T::rpm, automatic), canonicalRef(T::rpm));
    EXPECT_EQ(inventory.effectiveSourceFor(T::oilTemperature, automatic), std::nullopt);
    EXPECT_EQ(inventory.effectiveSourceFor(T::oilTemperature, automatic.withAssignment(T::oilTemperature, extraRef("nope"))),
              std::nullopt);
}

TEST(ImportChannelMappingTest, ExclusiveAndAutomaticEdits)
{
    const auto s = session({sample(0, 3000, 80)});
    const auto inventory = describeImportChannels(*s);
    // Coolant's own data taken for rpm: coolant stays automatic but ends with nothing.
    const auto taken = ImportChannelMapping().withExclusiveAssignment(T::rpm, canonicalRef(T::coolant));
    EXPECT_FALSE(taken.hasDecisionFor(T::coolant));
    EXPECT_EQ(inventory.effectiveSourceFor(T::coolant, taken), std::nullopt);
    EXPECT_EQ(inventory.effectiveSourceFor(T::rpm, taken), canonicalRef(T::coolant));
    // Giving coolant its own data back must also take it away from rpm. Rpm does not return to
    // automatic; it keeps an explicit decision for no source, hence "rpm=none".
    const auto back = taken.withAutomaticSource(T::coolant);
    EXPECT_TRUE(back.hasDecisionFor(T::rpm));
    EXPECT_EQ(back.sourceFor(T::rpm), std::nullopt);
    EXPECT_EQ(inventory.effectiveSourceFor(T::coolant, back), canonicalRef(T::coolant));
    EXPECT_EQ(back.debugDescription(), "rpm=none");
    EXPECT_EQ(ImportChannelMapping().debugDescription(), "auto");
    // Assigning no source takes nothing from other targets, so the exclusive and the plain edit
    // must give equal mappings.
    EXPECT_EQ(ImportChannelMapping().withExclusiveAssignment(T::gear, std::nullopt),
              ImportChannelMapping().withAssignment(T::gear, std::nullopt));

    // withAssignment leaves other targets alone, so coolant and rpm both hold x for a moment. The
    // exclusive edit for gear then clears both. The description lists rpm, gear, coolant although
    // the edits came as coolant, rpm, gear, so its order does not depend on that of the edits.
    const auto two = ImportChannelMapping()
                         .withAssignment(T::coolant, extraRef("x"))
                         .withAssignment(T::rpm, extraRef("x"))
                         .withExclusiveAssignment(T::gear, extraRef("x"));
    EXPECT_EQ(two.debugDescription(), "rpm=none,gear=extra:x,coolant=none");
    // A decision naming a source the file lacks leaves the target unmapped and displaces its data.
    const auto plan = inventory.plan(ImportChannelMapping().withAssignment(T::rpm, extraRef("missing")));
    EXPECT_TRUE(plan.assignments.isEmpty());
    EXPECT_EQ(plan.displacedTargets, QList<T>{T::rpm});
}

// With no decisions, 65 extras meet a cap of 64: one is dropped and 64 count as effective. Taking
// one away lands exactly on the cap, where nothing is dropped.
TEST(ImportChannelMappingTest, ExtraChannelCap)
{
    QList<ParsedImportExtraChannel> extras;
    for (int i = 0; i < 65; ++i)
        extras.append({QString("c%1").arg(i), "", {0}, {1}});
    // The session is a temporary that is gone after this statement, so the inventory has to answer
    // the next calls from data of its own.
    const auto inventory = describeImportChannels(*session({}, extras));
    EXPECT_EQ(inventory.droppedExtraChannelCount(ImportChannelMapping()), 1);
    EXPECT_EQ(inventory.effectiveExtraChannelCount(ImportChannelMapping()), 64);
    extras.removeLast();
    EXPECT_EQ(describeImportChannels(*session({}, extras)).droppedExtraChannelCount(ImportChannelMapping()), 0);
}

TEST(ApplyImportChannelMappingTest, EmptyMappingIsIdentityAndAnyDecisionClearsLabels)
{
    const auto s = session({sample(0, 3000)});
    EXPECT_EQ(applyImportChannelMapping(s, ImportChannelMapping()), s);
    // Deciding on the source that automatic would pick changes no sample, yet it counts as a
    // decision: the result is a new session and its labels are cleared. The same holds below for a
    // source the file lacks, which adds no series either.
    const auto own = applyImportChannelMapping(s, ImportChannelMapping().withAssignment(T::rpm, canonicalRef(T::rpm)));
    EXPECT_NE(own, s);
    EXPECT_TRUE(own->channelSourceLabels.isEmpty());
    EXPECT_EQ(own->samples, s->samples);
    const auto missing = applyImportChannelMapping(s, ImportChannelMapping().withAssignment(T::oilTemperature, extraRef("nope")));
    EXPECT_TRUE(missing->channelSourceLabels.isEmpty());
    EXPECT_TRUE(missing->canonicalSeries.isEmpty());
}

// The readings in Fahrenheit are converted before the range check: 212 becomes 100, 122 becomes
// 50, and 2000 becomes about 1093, which is out of range for oil temperature. That reading goes
// together with its time, so the times kept are 0 and 200 and the warning counts 1.
TEST(ApplyImportChannelMappingTest, ConvertsFiltersAndCountsExtraSources)
{
    testing::LoggingTestScope logging;
    // Verbosity is set before the first mapping is applied, because the end of the test reads the
    // conversion entries back from the log.
    testing::runTask(logging.log.setVerbosity(DiagnosticLogVerbosity::trace));
    const auto s = session({sample(0), sample(100)}, {{"Oil (F)", "deg F", {0, 100, 200}, {212, 2000, 122}}});
    const auto mapping = ImportChannelMapping().withAssignment(T::oilTemperature, extraRef("oil_f"));
    const auto mapped = applyImportChannelMapping(s, mapping);
    ASSERT_EQ(mapped->canonicalSeries.size(), 1);
    EXPECT_EQ(mapped->canonicalSeries[0].id, "oil_temperature");
    EXPECT_EQ(mapped->canonicalSeries[0].values, (QList<double>{100, 50}));
    EXPECT_EQ(mapped->canonicalSeries[0].elapsedMs, (QList<qint64>{0, 200}));
    EXPECT_TRUE(mapped->extraChannels.isEmpty());
    EXPECT_EQ(mapped->warnings, QList<ImportWarning>{ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, 1)});

    const auto inventory = describeImportChannels(*s);
    // The preview counts without building a session. Its warnings must equal those of the applied
    // mapping, or a user would be told one thing before the import and another after it.
    const auto counts = mappedReadingsOutOfRange(*s, inventory, mapping);
    EXPECT_EQ(counts, (ImportOutOfRangeCounts{{T::oilTemperature, 1}}));
    EXPECT_EQ(previewImportChannelMappingWarnings(inventory, mapping, counts), mapped->warnings);

    // A sample-field target converts but is never range-checked; new times become new samples.
    const auto coolant = applyImportChannelMapping(s, ImportChannelMapping().withAssignment(T::coolant, extraRef("oil_f")));
    // The session has samples at 0 and 100 ms and the source has readings at 0, 100 and 200 ms, so
    // the last reading needs a third sample. Coolant holds whole numbers, so 1093.33 is stored as
    // 1093.
    ASSERT_EQ(coolant->samples.size(), 3);
    EXPECT_EQ(coolant->samples[0].coolant, 100);
    EXPECT_EQ(coolant->samples[1].coolant, 1093);
    EXPECT_EQ(coolant->samples[2].coolant, 50);
    EXPECT_TRUE(coolant->warnings.isEmpty());

    // Each applied conversion is logged by its id; the previews' counts log nothing.
    QList<Json> converted;
    for (const auto &entry : logging.entries())
        if (entry.message == QStringLiteral("Converted a mapped channel to its target's unit"))
            converted.append(*entry.fields);
    // Two mappings were applied, one to oil temperature and one to coolant. A third entry would
    // mean that the count between them had logged too.
    ASSERT_EQ(converted.size(), 2);
    EXPECT_EQ(converted[0]["target"], "oil_temperature");
    EXPECT_EQ(converted[0]["unit"], "deg F");
    EXPECT_EQ(converted[0]["conversion"], "f_to_c");
    EXPECT_EQ(converted[1]["target"], "coolant");
    EXPECT_EQ(converted[1]["conversion"], "f_to_c");
}

TEST(ApplyImportChannelMappingTest, UnmappedDataSurvivesAsAnExtraChannel)
{
    // An extra channel already has the id rpm, so the rpm readings displaced from the samples must
    // get another one, rpm_2. Sharing an id would make the two channels impossible to tell apart.
    const auto s = session({sample(0, 3000, 80), sample(100, 3100, 81)}, {{"rpm", "", {0}, {1}}},
                           {{"oil_temperature", "°C", {0, 100}, {90, 95}}});
    const auto unmapped = applyImportChannelMapping(s, ImportChannelMapping().withAssignment(T::rpm, std::nullopt));
    EXPECT_FALSE(unmapped->samples[0].rpm);
    ASSERT_EQ(unmapped->extraChannels.size(), 2);
    EXPECT_EQ(unmapped->extraChannels[1].id, "rpm_2");
    EXPECT_EQ(unmapped->extraChannels[1].unit, "rpm");
    EXPECT_EQ(unmapped->extraChannels[1].values, (QList<double>{3000, 3100}));
    EXPECT_EQ(unmapped->canonicalSeries.size(), 1);
    EXPECT_EQ(unmapped->canonicalSeries[0].values, s->canonicalSeries[0].values);

    // Oil temperature feeds coolant: the series moves, coolant's own readings are kept aside.
    const auto moved = applyImportChannelMapping(s, ImportChannelMapping().withAssignment(T::coolant, canonicalRef(T::oilTemperature)));
    // The oil temperature series has 95 at 100 ms, which lands in the sample of that time in place
    // of 81. The source is used up by the move, so no canonical series is left.
    EXPECT_EQ(moved->samples[1].coolant, 95);
    EXPECT_TRUE(moved->canonicalSeries.isEmpty());
    EXPECT_EQ(moved->extraChannels.last().id, "coolant");
    EXPECT_EQ(moved->extraChannels.last().values, (QList<double>{80, 81}));
}

// Sixty extras and five displaced channels make 65, one over the cap. The displaced ones keep
// their places and the file's last extra, c59, goes: c0 to c58 fill indexes 0 to 58 and the
// displaced channels 59 to 63.
TEST(ApplyImportChannelMappingTest, DisplacedChannelsWinTheCap)
{
    QList<ParsedImportExtraChannel> extras;
    for (int i = 0; i < 60; ++i)
        extras.append({QString("c%1").arg(i), "", {0}, {1}});
    QList<ParsedImportExtraChannel> canonical;
    for (const char *id : {"oil_temperature", "fuel_level", "battery_voltage", "fuel_rate"})
        canonical.append({id, "", {0}, {10}});
    const auto s = session({sample(0, 3000)}, extras, canonical);
    auto mapping = ImportChannelMapping().withAssignment(T::rpm, std::nullopt);
    for (T t : {T::oilTemperature, T::fuelLevel, T::batteryVoltage, T::fuelRate})
        mapping = mapping.withAssignment(t, std::nullopt);
    const auto mapped = applyImportChannelMapping(s, mapping);
    EXPECT_EQ(mapped->extraChannels.size(), 64);
    EXPECT_EQ(mapped->extraChannels.last().id, "battery_voltage"); // displaced in target order
    EXPECT_EQ(mapped->extraChannels[58].id, "c58");
    EXPECT_EQ(mapped->warnings.last(), ImportWarning::counted(ImportWarningKind::extraChannelsDropped, 1));
    EXPECT_EQ(describeImportChannels(*s).droppedExtraChannelCount(mapping), 1);
}

TEST(HeartRateBindingTest, PromotesTheOneRecognisedChannel)
{
    const auto gpx = session({sample(0)}, {{"hr", "bpm", {0, 1000}, {120, 130}}});
    const auto bound = bindRecognisedHeartRate(gpx);
    EXPECT_TRUE(bound->extraChannels.isEmpty());
    ASSERT_EQ(bound->canonicalSeries.size(), 1);
    EXPECT_EQ(bound->canonicalSeries[0], (ParsedImportExtraChannel{"heart_rate", "bpm", {0, 1000}, {120, 130}}));
    EXPECT_EQ(channelSourceLabel(bound->channelSourceLabels, "heart_rate"), QString("hr"));

    // Two recognised channels leave no single choice, so neither is promoted and the session comes
    // back untouched.
    const auto two = session({}, {{"heart_rate_bpm", "", {0}, {120}}, {"driver_hr", "", {0}, {120}}});
    EXPECT_EQ(bindRecognisedHeartRate(two), two);

    // A unit is enough without a telling id, and its case and outer spaces do not matter. An id
    // can be enough without a unit, but it has to match as a whole: hr_bpm passes and hr2 does
    // not.
    ParsedImportExtraChannel unitOnly{"x", "BPM ", {0}, {100}};
    EXPECT_TRUE(isRecognisedHeartRateChannel(unitOnly));
    EXPECT_TRUE(isRecognisedHeartRateChannel({"hr_bpm", "", {}, {}}));
    EXPECT_FALSE(isRecognisedHeartRateChannel({"hr2", "", {}, {}}));
}

// Zeros do not weigh in the share of plausible readings. In the first session 2 of the 3 others
// are plausible, about 67 percent, so nothing is bound. In the second it is 9 of 10, exactly the
// 90 percent needed; counted with its two zeros it would be 9 of 12 and fail.
TEST(HeartRateBindingTest, NeedsNinetyPercentPlausibleReadings)
{
    const auto low = session({}, {{"hr", "", {0, 1, 2, 3, 4, 5}, {0, 0, 0, 100, 110, 900}}});
    EXPECT_EQ(bindRecognisedHeartRate(low), low);

    QList<qint64> times{0, 1};
    QList<double> values{0, 0};
    for (int i = 0; i < 9; ++i) {
        times.append(10 + i);
        values.append(100 + i);
    }
    times.append(30);
    values.append(900);
    const auto enough = bindRecognisedHeartRate(session({}, {{"pulse", "", times, values}}));
    ASSERT_EQ(enough->canonicalSeries.size(), 1);
    EXPECT_EQ(enough->canonicalSeries[0].values.size(), 9);
    // The three readings dropped are the two zeros and the 900, so zeros are counted here although
    // they do not weigh in the share.
    EXPECT_EQ(enough->warnings, QList<ImportWarning>{ImportWarning::counted(ImportWarningKind::mappedValuesOutOfRange, 3)});
}

// A series already bound as heart_rate is filtered in place and stays bound with a single reading
// left of two. It is removed once no reading survives, and a series with nothing to filter returns
// the same session.
TEST(HeartRateBindingTest, FiltersAReaderBoundSeries)
{
    const auto clean = session({}, {}, {{"heart_rate", "bpm", {0, 1}, {90, 95}}});
    EXPECT_EQ(bindRecognisedHeartRate(clean), clean);
    const auto noisy = bindRecognisedHeartRate(session({}, {}, {{"heart_rate", "bpm", {0, 1}, {90, std::nan("")}}}));
    EXPECT_EQ(noisy->canonicalSeries[0].values, QList<double>{90});
    const auto hopeless = bindRecognisedHeartRate(session({}, {}, {{"heart_rate", "bpm", {0}, {2000}}}));
    EXPECT_TRUE(hopeless->canonicalSeries.isEmpty());
}

} // namespace
} // namespace quintrel
