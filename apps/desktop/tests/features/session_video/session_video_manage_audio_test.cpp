/*
 * Checks the audio rows, notices and suggestions of the manage panel purely through its model. A
 * test fills a SessionVideoManageAudio, hands it to setAudio and then looks up child widgets by
 * object name, so the names form the contract between panel and tests. PanelRig holds
 * localization, panel and model together, and its callbacks write one string per call into a
 * shared list that shows which callback ran and for which item. After changing the model a test
 * calls setAudio again before it looks at the widgets.
 */
#include "apps/desktop/features/session_video/presentation/session_video_manage_audio.h"

#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>

#include <gtest/gtest.h>

namespace quintrel {
namespace {

// The fingerprint and label derive from the id, so "a" gives "fp-a" and "Helmet a", and tracks
// with different ids differ in both. The length is one minute in microseconds. Without a source
// the track counts as unsynced.
SessionAudioTrack recordingTrack(const QString &id, bool enabled = true, std::optional<QString> source = std::nullopt)
{
    SessionAudioTrackFields f;
    f.id = id;
    f.fingerprint = "fp-" + id;
    f.durationUs = 60'000'000;
    f.label = "Helmet " + id;
    f.enabled = enabled;
    f.syncSource = std::move(source);
    return SessionAudioTrack(f);
}

// Member order matters here: members are built top to bottom, so the localization exists first,
// then the locale is set, and then the panel receives its texts.
struct PanelRig {
    LocalizationService localization;
    // The comma expression runs setLocale and yields true. The flag's value is not used; it exists
    // so that the call happens before the panel is constructed.
    bool english = (localization.setLocale(AppLocale{"en", {}, {}}), true);
    SessionVideoManageAudioPanel panel{localization.l10n()};
    QStringList actions;
    SessionVideoManageAudio audio;

    PanelRig()
    {
        // The callbacks capture this, so they must not run after the rig is gone. The flag is the
        // state being asked for: clicking the toggle of an enabled track "a" logs "a:off".
        audio.setTrackEnabled = [this](const SessionAudioTrack &t, bool on) { actions.append(t.id() + (on ? ":on" : ":off")); };
        audio.removeTrack = [this](const SessionAudioTrack &t) { actions.append("remove:" + t.id()); };
        audio.openTrackSettings = [this](const SessionAudioTrack &t) { actions.append("settings:" + t.id()); };
        audio.acceptSuggestion = [this](const SessionVideoManageAudioSuggestion &s) { actions.append("add:" + s.id); };
        audio.dismissSuggestion = [this](const SessionVideoManageAudioSuggestion &s) { actions.append("dismiss:" + s.id); };
    }
    template <typename T>
    T *find(const QString &key) const
    {
        // The search goes through nested children and returns null when no child has both this
        // name and this type. Tests rely on that null to prove that something is not shown.
        return panel.findChild<T *>(key);
    }
    QString text(const QString &key) const
    {
        // The placeholder keeps a missing label apart from one with empty text, and avoids
        // dereferencing null.
        const auto *label = find<QLabel>(key);
        return label ? label->text() : QString("<none>");
    }
    // A recording's sync badge: its tone and its text.
    QString badge(const QString &id) const
    {
        // The text label has the same name in each badge, so it is looked up inside this
        // recording's badge. A search from the panel could return another row's text.
        const auto *shown = find<QWidget>("session-track-sync-" + id);
        if (!shown)
            return "<none>";
        const auto *label = shown->findChild<QLabel *>("session-video-clip-sync-text");
        return shown->property("status").toString() + ":" + (label ? label->text() : QString("<no text>"));
    }
};

// Four recordings take one state each: "a" is partly covered, "b" is missing, "c" is both missing
// and syncing, and "d" is switched off and covers nothing.
TEST(SessionVideoManageAudioPanel, RowsSayWhatIsMissingSyncingAndHowFarARecordingCovers)
{
    PanelRig rig;
    const auto &l10n = rig.localization.l10n();
    rig.audio.recordings = {recordingTrack("a", true, "manual"), recordingTrack("b"), recordingTrack("c"),
                            recordingTrack("d", false)};
    rig.audio.missing = {"b", "c"};
    rig.audio.syncingTrack = "c";
    SessionAudioCoverage coverage;
    // The range is in milliseconds: 5'000 reads 00:05 and 62'000 reads 01:02. An entry without a
    // range means the recording covers nothing, which is different from having no entry.
    coverage.partialRecordings.insert("a", SessionAudioCoverageRange{5'000, 62'000});
    // "b" gets an entry although it is missing, so the absent coverage label below is due to the
    // missing state and not to a lack of data.
    coverage.partialRecordings.insert("b", std::nullopt);
    coverage.partialRecordings.insert("d", std::nullopt);
    rig.audio.coverage = coverage;
    rig.panel.setAudio(rig.audio, true);

    EXPECT_EQ(rig.badge("a"), "muted:" + l10n.videoSyncStatusManual());
    EXPECT_EQ(rig.text("session-track-coverage-a"), l10n.sessionAudioCoverageRange(QString::fromUtf8("00:05–01:02")));
    // Missing: said so, no coverage, toggle off, settings and remove still there.
    EXPECT_EQ(rig.text("session-track-status-b"), l10n.sessionAudioMissing());
    EXPECT_EQ(rig.text("session-track-coverage-b"), "<none>");
    EXPECT_FALSE(rig.find<QToolButton>("session-track-audible-b")->isEnabled());
    EXPECT_TRUE(rig.find<QToolButton>("session-track-settings-b")->isEnabled());
    EXPECT_TRUE(rig.find<QToolButton>("session-track-delete-b")->isEnabled());
    // Syncing wins over missing.
    EXPECT_EQ(rig.text("session-track-status-c"), l10n.sessionAudioSyncing());
    EXPECT_EQ(rig.text("session-track-coverage-d"), l10n.sessionAudioCoverageNone());
    EXPECT_EQ(rig.badge("d"), "error:" + l10n.videoSyncStatusUnsynced());

    // click() does nothing on a disabled button, so the log also proves that these four controls
    // are enabled.
    rig.find<QToolButton>("session-track-audible-a")->click();
    rig.find<QToolButton>("session-track-audible-d")->click();
    rig.find<QToolButton>("session-track-settings-a")->click();
    rig.find<QToolButton>("session-track-delete-b")->click();
    EXPECT_EQ(rig.actions, (QStringList{"a:off", "d:on", "settings:a", "remove:b"}));
    // The callback only logs, so the model still has "a" enabled and the tooltip still offers to
    // mute it.
    EXPECT_EQ(rig.find<QToolButton>("session-track-audible-a")->toolTip(), l10n.sessionTrackMute());

    // Busy locks every audio control.
    rig.audio.busy = true;
    rig.panel.setAudio(rig.audio, true);
    EXPECT_FALSE(rig.find<QToolButton>("session-track-audible-a")->isEnabled());
    EXPECT_FALSE(rig.find<QToolButton>("session-track-delete-a")->isEnabled());
    // A second setAudio must not leave a duplicate behind. An old row that still waited for
    // deletion as a child of the panel would be counted here too.
    EXPECT_EQ(rig.panel.findChildren<QWidget *>("session-track-audio-a").size(), 1);
}

TEST(SessionVideoManageAudioPanel, ARecordingsSyncStatusIsTheClipTablesBadgeInItsStatusColour)
{
    PanelRig rig;
    const auto &l10n = rig.localization.l10n();
    // The expected string joins the status property and the text, so a right text in the wrong
    // tone fails too. "soundMatch" and "chirp" share one badge.
    const struct {
        const char *id;
        std::optional<QString> source;
        QString shown;
    } cases[] = {
        {"none", std::nullopt, "error:" + l10n.videoSyncStatusUnsynced()},
        {"manual", QStringLiteral("manual"), "muted:" + l10n.videoSyncStatusManual()},
        {"sound", QStringLiteral("soundMatch"), "primary:" + l10n.videoClipAutoSynced()},
        {"chirp", QStringLiteral("chirp"), "primary:" + l10n.videoClipAutoSynced()},
        {"other", QStringLiteral("fromFileName"), "tertiary:" + l10n.videoSyncStatusEstimated()},
    };
    // Five sources in two layouts make ten rows, built directly without a panel, so the badge is
    // proven not to depend on the layout.
    for (const SessionVideoManageLayout layout : {SessionVideoManageLayout::list, SessionVideoManageLayout::table}) {
        for (const auto &c : cases) {
            QWidget host;
            const QWidget *row = createSessionAudioRow(recordingTrack(c.id, true, c.source), rig.audio, true, layout,
                sessionVideoManageActionSlots(true), l10n, &host);
            const auto *shown = row->findChild<QWidget *>(QStringLiteral("session-track-sync-") + c.id);
            // ASSERT ends the test here, because the next lines dereference the pointer.
            ASSERT_NE(shown, nullptr) << c.id;
            const auto *text = shown->findChild<QLabel *>("session-video-clip-sync-text");
            ASSERT_NE(text, nullptr) << c.id;
            EXPECT_EQ(shown->property("status").toString() + ":" + text->text(), c.shown) << c.id << " in layout " << int(layout);
        }
    }
}

TEST(SessionVideoManageAudioPanel, NoticesActivityAndSuggestions)
{
    PanelRig rig;
    const auto &l10n = rig.localization.l10n();
    rig.audio.suggestions = {{"fp-0", "Phone memo"}};
    rig.audio.failure = SessionAudioFailure::missingFile;
    SessionAudioCoverage coverage;
    // Five stretches of two seconds, starting at 0, 10, 20, 30 and 40 seconds. That is more than
    // the text lists: it names three and ends with an ellipsis.
    for (int i = 0; i < 5; ++i)
        coverage.silent.append({i * 10'000, i * 10'000 + 2'000});
    rig.audio.coverage = coverage;
    rig.audio.activity = SessionAudioActivity::importing;
    rig.audio.progress = 0.456;
    rig.panel.setAudio(rig.audio, true);

    EXPECT_EQ(rig.text("session-video-manage-audio-error"), l10n.sessionAudioError());
    // Top to bottom: the suggestion, what runs, what failed, the silent stretches.
    QStringList order;
    // Spacers and nested layouts have no widget and are skipped, so the list holds just the
    // widgets in layout order.
    for (int i = 0; i < rig.panel.layout()->count(); ++i) {
        if (const QWidget *shown = rig.panel.layout()->itemAt(i)->widget())
            order.append(shown->objectName());
    }
    EXPECT_EQ(order.mid(0, 4), (QStringList {"session-audio-suggestion-fp-0", "session-video-manage-audio-activity",
                                   "session-video-manage-audio-error", "session-video-manage-audio-coverage"}));
    EXPECT_EQ(sessionAudioSilentStretches(coverage.silent),
              QString::fromUtf8("00:00–00:02, 00:10–00:12, 00:20–00:22, …"));
    EXPECT_TRUE(rig.find<QWidget>("session-video-manage-audio-coverage"));
    EXPECT_EQ(rig.text("session-video-manage-audio-percent"), "46%");
    rig.find<QPushButton>("session-audio-suggestion-add")->click();
    rig.find<QPushButton>("session-audio-suggestion-dismiss")->click();
    EXPECT_EQ(rig.actions, (QStringList{"add:fp-0", "dismiss:fp-0"}));

    rig.audio.failure = SessionAudioFailure::differentFile;
    rig.audio.progress = 0;
    rig.panel.setAudio(rig.audio, true);
    EXPECT_EQ(rig.text("session-video-manage-audio-error"), l10n.sessionAudioDifferentFile());
    // A maximum of 0 puts a QProgressBar into its busy state. With progress 0 there is no number
    // to show, so the percent label is absent as well.
    EXPECT_EQ(rig.find<QProgressBar>("session-video-manage-audio-progress")->maximum(), 0); // indeterminate
    EXPECT_FALSE(rig.find<QLabel>("session-video-manage-audio-percent"));
    // While a recording is syncing its row speaks instead of the activity line.
    rig.audio.syncingTrack = "x";
    // "x" matches no recording, and the activity is still importing: a set syncingTrack is enough
    // to hide the activity line. Passing false disables the add button.
    rig.panel.setAudio(rig.audio, false);
    EXPECT_FALSE(rig.find<QWidget>("session-video-manage-audio-activity"));
    EXPECT_FALSE(rig.find<QPushButton>("session-audio-suggestion-add")->isEnabled());

    // Zero and negative progress give no percentage, 0.456 rounds to 46, and 1.7 is capped at 100.
    const struct {
        double progress;
        std::optional<int> percent;
    } bars[] = {{0.0, std::nullopt}, {-1.0, std::nullopt}, {0.456, 46}, {1.7, 100}};
    for (const auto &bar : bars)
        EXPECT_EQ(sessionAudioActivityPercent(bar.progress), bar.percent) << bar.progress;
}

} // namespace
} // namespace quintrel
