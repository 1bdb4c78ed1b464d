/*
 * Checks what the linked video box says and offers for a session whose footage is missing, present
 * or being imported. Each test builds a resolution by hand, passes it to a box made by the
 * fixture, and reads labels and buttons back by object name. The box and the import activity
 * widget watch one shared import queue, so holding or failing a job there changes widgets that
 * already exist. The box is always built for session "s1", so a job has to name that session to
 * affect it. Expected texts come partly from the localization and partly from literal strings,
 * which pin the wording itself.
 */
#include "apps/desktop/features/media_import/presentation/desktop_linked_video_status.h"

#include "apps/desktop/features/media_import/desktop_session_import.h"
#include "apps/desktop/features/media_import/presentation/desktop_session_import_activity.h"
#include "quintrel_core/platform/fake_time.h"
#include "quintrel_core/tests/support/run_task.h"
#include "quintrel_l10n/l10n/app_locale.h"
#include "quintrel_l10n/l10n/domain_labels.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"
#include "quintrel_l10n/l10n/localization_service.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include <gtest/gtest.h>

#include <list>

namespace quintrel {
namespace {

using Reason = LinkedFootageUnavailableReason;

// Builds a resolution with the given groups missing and a number of clips that play. With {{"a",
// gone}} and 1 playable it has missing group "a", missing path "/card/a.MP4", and one clip
// "/here/playing-0.MP4". Without groups nothing is missing, which is how the tests describe
// footage that is all present.
SessionVideoResolution missing(QList<std::pair<QString, LinkedFootageUnavailability>> groups, int playable = 0)
{
    SessionVideoResolution resolution;
    for (const auto &[group, why] : groups) {
        resolution.missingGroups.append(group);
        resolution.groupUnavailability.insert(group, why);
        resolution.missingExternalPaths.insert("/card/" + group + ".MP4");
    }
    for (int i = 0; i < playable; ++i) {
        SessionVideoClip clip;
        clip.groupId = QStringLiteral("playing-%1").arg(i);
        clip.path = "/here/" + clip.groupId + ".MP4";
        resolution.clips.append(clip);
    }
    return resolution;
}

struct StatusFixture {
    explicit StatusFixture(const char *language = "en") { localization.setLocale(AppLocale::fromString(QString::fromLatin1(language))); }
    // Opens each gate so that jobs held by holdSession() can run on. The destructor body runs
    // before the members are destroyed, so the queue and the widgets still exist at that point.
    ~StatusFixture()
    {
        for (SharedPromise<> &gate : gates)
            gate.setValue();
    }

    // Queues a job that waits on a new gate and so keeps the session busy until the fixture is
    // destroyed. The job holds its own copy of the future, while the promise stays in the fixture.
    DesktopSessionImport::JobPtr holdSession(const QString &sessionId)
    {
        SharedFuture<> open = gates.emplace_back().future();
        SessionRecordingSummary session;
        session.id = sessionId;
        return queue.enqueue(DesktopImportActivityKind::session,
            [open](DesktopSessionImport::JobPtr) -> QCoro::Task<DesktopImportJobResult> {
                co_await open;
                co_return DesktopImportJobResult {0, 1, DesktopImportOutcomeKind::completed};
            },
            nullptr, {session}, DesktopImportSource::folder);
    }

    // Queues a job that records the error and ends as failed, then waits for the job to be done,
    // so a caller can check the widgets on the next line.
    void failImport(const QString &sessionId, DesktopImportError error)
    {
        SessionRecordingSummary session;
        session.id = sessionId;
        const auto job = queue.enqueue(DesktopImportActivityKind::session,
            [error](DesktopSessionImport::JobPtr job) -> QCoro::Task<DesktopImportJobResult> {
                job->error = error;
                co_return DesktopImportJobResult {1, 0, DesktopImportOutcomeKind::failed};
            },
            nullptr, {session}, DesktopImportSource::folder);
        // The future is passed as a parameter so that it lives in the coroutine's frame; a capture
        // would belong to the temporary lambda instead.
        testing::runTask([](SharedFuture<bool> done) -> QCoro::Task<bool> { co_return co_await done; }(job->done.future()));
    }

    // The box is a child of the host, which deletes it, so the pointer stays valid until the
    // fixture goes. Without an importer the box gets a null queue and cannot follow imports.
    DesktopLinkedVideoStatus *box(SessionVideoResolution resolution, bool withImporter, bool busy = false,
        SessionVideoLinkedFootageActions actions = {})
    {
        DesktopLinkedVideoStatus::Inputs inputs;
        inputs.importer = withImporter ? &queue : nullptr;
        inputs.session.id = QStringLiteral("s1");
        inputs.resolution = std::move(resolution);
        inputs.busy = busy;
        inputs.actions = std::move(actions);
        return new DesktopLinkedVideoStatus(std::move(inputs), localization, &host);
    }

    // The buttons the box offers, with " (off)" for a disabled one.
    static QStringList buttons(const QWidget &box)
    {
        QStringList shown;
        for (auto *button : box.findChildren<QPushButton *>()) {
            // Most tests never show the host, so isVisible() would be false for every button;
            // isHidden() tells whether the button itself was hidden. Hiding a row does not mark
            // its children as hidden, hence the check on the direct parent too.
            if (!button->isHidden() && button->parentWidget() && !button->parentWidget()->isHidden())
                shown << button->objectName() + (button->isEnabled() ? "" : " (off)");
        }
        return shown;
    }

    // Gives an empty string for a label that is absent, hidden or blank. A test that has to tell
    // these apart looks the label up itself.
    static QString text(const QWidget &box, const char *key)
    {
        const auto *label = box.findChild<QLabel *>(QString::fromLatin1(key));
        return label && !label->isHidden() ? label->text() : QString();
    }

    FakeTime time;
    // Member order matters: the queue keeps the address of the clock declared before it, and the
    // host comes after the queue and the localization, so its child widgets are destroyed while
    // both still exist.
    DesktopSessionImport queue {DesktopSessionImport::Collaborators {.clock = &time}};
    LocalizationService localization;
    QWidget host;
    // A list keeps each promise in place when further ones are added.
    std::list<SharedPromise<>> gates;
};

TEST(DesktopLinkedVideoStatus, TheLeadingReasonChoosesTheTextsAndPlayableClipsSaySomeFilesAreUnavailable)
{
    StatusFixture f;
    const AppLocalizations &l10n = f.localization.l10n();
    const LinkedFootageUnavailability gone {Reason::fileMissing, std::nullopt};
    const LinkedFootageUnavailability locked {Reason::permissionDenied, std::nullopt};
    const LinkedFootageUnavailability onCard {Reason::volumeMissing, QStringLiteral("CARD")};
    const LinkedFootageUnavailability onStick {Reason::volumeMissing, QStringLiteral("STICK")};
    struct Case {
        const char *name;
        SessionVideoResolution resolution;
        DesktopLinkedVideoStatusTexts expected;
    };
    // Lost access outranks a missing drive even when the drive's group comes first. A drive is
    // named only if the groups agree on it: CARD and CARD give the named text, CARD and STICK the
    // general one. With a clip that plays, the title stays and the description changes.
    const QList<Case> cases {
        {"moved", missing({{"a", gone}}), {l10n.desktopVideoFootageNotFound(), l10n.desktopVideoFootageNotFoundDescription(), "search_off"}},
        {"permission before drive", missing({{"a", onCard}, {"b", locked}}),
            {l10n.desktopVideoFootageAccessNeeded(), l10n.desktopVideoFootageInUseDescription(), "lock_outline"}},
        {"one named drive", missing({{"a", onCard}, {"b", onCard}}),
            {l10n.desktopVideoNamedDriveDisconnected(firstStrongIsolated("CARD")),
                l10n.desktopVideoNamedDriveDisconnectedDescription(), "usb_off"}},
        {"two drives", missing({{"a", onCard}, {"b", onStick}}),
            {l10n.desktopVideoDriveDisconnected(), l10n.desktopVideoDriveDisconnectedDescription(), "usb_off"}},
        {"some play", missing({{"a", gone}}, 1),
            {l10n.desktopVideoFootageNotFound(), QStringLiteral("Some linked video files are unavailable."), "search_off"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The same expectation is checked twice, on the function that picks the texts and on the
        // labels of a real box.
        EXPECT_EQ(desktopLinkedVideoStatusTexts(c.resolution, l10n), c.expected);
        const DesktopLinkedVideoStatus *box = f.box(c.resolution, false);
        EXPECT_EQ(StatusFixture::text(*box, "desktop-linked-video-title"), c.expected.title);
        EXPECT_EQ(StatusFixture::text(*box, "desktop-linked-video-description"), c.expected.description);
    }
    // Pins the finished English string, with the isolate characters inside the quotation marks,
    // since the cases above take their expected text from the same calls as the code.
    EXPECT_EQ(l10n.desktopVideoNamedDriveDisconnected(firstStrongIsolated("CARD")), QString::fromUtf8("“\u2068CARD\u2069” isn’t connected"));
}

// The box names the files it misses, whatever the reason, each isolated so a name keeps its own
// direction; a recording of many chapters names the first three and counts the rest.
TEST(DesktopLinkedVideoStatus, NamesTheFilesItMisses)
{
    const auto iso = [](const char *name) { return QChar(0x2068) + QString::fromLatin1(name) + QChar(0x2069); };
    // Groups are given in reverse while the expected names are sorted. Five missing files list a,
    // b and c, which leaves "and 2 more". The Arabic case uses the word for exactly two files and
    // the Arabic comma.
    const struct {
        const char *language;
        QStringList groups;
        Reason reason;
        QString files;
    } cases[] = {
        {"en", {"a"}, Reason::fileMissing, "File: " + iso("a.MP4")},
        {"en", {"b", "a"}, Reason::permissionDenied, "Files: " + iso("a.MP4") + ", " + iso("b.MP4")},
        {"en", {"e", "d", "c", "b", "a"}, Reason::volumeMissing,
            "Files: " + iso("a.MP4") + ", " + iso("b.MP4") + ", " + iso("c.MP4") + " and 2 more"},
        {"de", {"a"}, Reason::fileMissing, "Datei: " + iso("a.MP4")},
        {"ar", {"b", "a"}, Reason::fileMissing, QString::fromUtf8("الملفان: ") + iso("a.MP4") + QString::fromUtf8("، ") + iso("b.MP4")},
    };
    for (const auto &c : cases) {
        // The language is set when the fixture is constructed, so each case needs its own.
        StatusFixture f(c.language);
        QList<std::pair<QString, LinkedFootageUnavailability>> groups;
        for (const QString &group : c.groups)
            groups.append({group, {c.reason, std::nullopt}});
        EXPECT_EQ(StatusFixture::text(*f.box(missing(groups), true), "desktop-linked-video-files"), c.files) << c.files.toStdString();
    }
    StatusFixture f;
    SessionVideoResolution present;
    present.externalCount = 1;
    // With nothing missing the label is not created at all, which is stricter than an empty text.
    EXPECT_EQ(f.box(present, true)->findChild<QLabel *>("desktop-linked-video-files"), nullptr);
}

TEST(DesktopLinkedVideoStatus, OffersRetryAndLocateWithAnImporterAndShowsProgressWhileItWorksOnTheSession)
{
    StatusFixture f;
    const auto resolution = missing({{"a", {Reason::fileMissing, std::nullopt}}});
    int retried = 0;
    int located = 0;
    int removed = 0;
    // The order is retry, locate, remove, then copy, which is left out here. An empty function
    // means that the action is not on offer.
    const SessionVideoLinkedFootageActions actions {[&] { ++retried; }, [&] { ++located; }, [&] { ++removed; }};

    EXPECT_TRUE(StatusFixture::buttons(*f.box(resolution, false)).isEmpty());
    EXPECT_EQ(StatusFixture::buttons(*f.box(resolution, false, false, {actions.retry, actions.locate, {}})), QStringList {});
    // Without an importer locate is left out even though its action is given, and retry appears
    // here only together with remove; the line above, without remove, gets no buttons.
    EXPECT_EQ(StatusFixture::buttons(*f.box(resolution, false, false, actions)),
        (QStringList {"desktop-linked-video-retry", "desktop-linked-video-remove"}));
    DesktopLinkedVideoStatus *offered = f.box(resolution, true, false, {actions.retry, actions.locate, {}});
    EXPECT_EQ(StatusFixture::buttons(*offered), (QStringList {"desktop-linked-video-retry", "desktop-linked-video-locate"}));
    offered->findChild<QPushButton *>("desktop-linked-video-retry")->click();
    offered->findChild<QPushButton *>("desktop-linked-video-locate")->click();
    EXPECT_EQ(retried, 1);
    EXPECT_EQ(located, 1);
    EXPECT_EQ(offered->findChild<QPushButton *>("desktop-linked-video-locate")->text(), QStringLiteral("Locate footage"));

    // A footage change of the page in flight disables the buttons without hiding them.
    EXPECT_EQ(StatusFixture::buttons(*f.box(resolution, true, true, actions)),
        (QStringList {"desktop-linked-video-retry (off)", "desktop-linked-video-locate (off)", "desktop-linked-video-remove (off)"}));

    // An import holding the session replaces the buttons with its progress, and rebuilds the box
    // already shown.
    f.holdSession(QStringLiteral("s1"));
    EXPECT_TRUE(StatusFixture::buttons(*offered).isEmpty());
    EXPECT_NE(offered->findChild<QWidget *>("desktop-import-progress"), nullptr);
    EXPECT_EQ(removed, 0);
}

// With every linked file present the box has no heading, says where the files play from and
// offers the copy in place of retry and locate.
TEST(DesktopLinkedVideoStatus, WithEveryLinkedFilePresentItOffersTheCopyHere)
{
    StatusFixture f;
    const AppLocalizations &l10n = f.localization.l10n();
    const SessionVideoResolution present = missing({}, 2);
    EXPECT_EQ(desktopLinkedVideoStatusTexts(present, l10n),
        (DesktopLinkedVideoStatusTexts {{}, QStringLiteral("Using files from their original location. Keep the drive connected to review or export."),
            "link"}));
    int copied = 0;
    // Retry and locate are given on purpose: the box has to leave them out because no file is
    // missing.
    SessionVideoLinkedFootageActions actions {[] {}, [] {}, {}, [&] { ++copied; }};
    DesktopLinkedVideoStatus *box = f.box(present, true, false, actions);
    EXPECT_TRUE(StatusFixture::text(*box, "desktop-linked-video-title").isEmpty());
    // The visible title is empty, so the accessible name is what still gives the box a heading for
    // assistive technology.
    EXPECT_EQ(box->accessibleName(), l10n.desktopVideoExternalAvailable());
    EXPECT_EQ(StatusFixture::buttons(*box), QStringList {"desktop-linked-video-copy"});
    auto *copy = box->findChild<QPushButton *>("desktop-linked-video-copy");
    EXPECT_EQ(copy->text(), l10n.desktopVideoCopyToQuintrel());
    copy->click();
    EXPECT_EQ(copied, 1);
    EXPECT_EQ(StatusFixture::buttons(*f.box(present, true, true, actions)), QStringList {"desktop-linked-video-copy (off)"});
    // A missing file brings back the ways to find it; the copy is not among them.
    EXPECT_EQ(StatusFixture::buttons(*f.box(missing({{"a", {Reason::fileMissing, std::nullopt}}}, 1), true, false, actions)),
        (QStringList {"desktop-linked-video-retry", "desktop-linked-video-locate"}));
}

TEST(DesktopLinkedVideoStatus, TheSessionsLastImportErrorShowsBelowTheBoxAndUnderTheNoVideoMessage)
{
    StatusFixture f;
    DesktopLinkedVideoStatus *box = f.box(missing({{"a", {Reason::fileMissing, std::nullopt}}}), true);
    // Both widgets exist before the first failure, so the messages below can only reach them
    // through the queue.
    auto *status = new DesktopSessionImportActivity(f.queue, QStringLiteral("s1"), f.localization, &f.host,
        DesktopSessionImportActivity::Placement::underNoVideoMessage);
    EXPECT_TRUE(StatusFixture::text(*box, "desktop-linked-video-error").isEmpty());
    EXPECT_TRUE(status->isHidden());

    f.failImport(QStringLiteral("s1"), DesktopImportError::linkedFootageNotFound);
    EXPECT_EQ(StatusFixture::text(*box, "desktop-linked-video-error"), QStringLiteral("That folder does not contain the linked video files."));
    EXPECT_EQ(StatusFixture::text(*status, "desktop-import-error"), QStringLiteral("That folder does not contain the linked video files."));
    // A later failure replaces the message of the earlier one.
    f.failImport(QStringLiteral("s1"), DesktopImportError::unexpected);
    EXPECT_EQ(StatusFixture::text(*box, "desktop-linked-video-error"), QStringLiteral("Could not import footage from that folder."));

    // Picked files it could not read while footage plays: said once, under the player where they
    // were picked; a box with nothing playing still says it.
    DesktopLinkedVideoStatus *playing = f.box(missing({{"a", {Reason::fileMissing, std::nullopt}}}, 1), true);
    auto *underPlayer = new DesktopSessionImportActivity(
        f.queue, QStringLiteral("s1"), f.localization, &f.host, DesktopSessionImportActivity::Placement::underPlayer);
    f.failImport(QStringLiteral("s1"), DesktopImportError::pickedFileUnavailable);
    const QString refused = f.localization.l10n().desktopImportPickedFileUnavailable();
    EXPECT_TRUE(StatusFixture::text(*playing, "desktop-linked-video-error").isEmpty());
    EXPECT_EQ(StatusFixture::text(*underPlayer, "desktop-import-error"), refused);
    // This box was built with no playable clip, so it repeats the message that the box with one
    // leaves to the widget under the player.
    EXPECT_EQ(StatusFixture::text(*box, "desktop-linked-video-error"), refused);
}

TEST(DesktopLinkedVideoStatus, ReadsRightToLeftInArabic)
{
    StatusFixture f("ar");
    // Set on the host before the box is created, since a child widget takes its layout direction
    // from its parent.
    f.host.setLayoutDirection(Qt::RightToLeft);
    const AppLocalizations &l10n = f.localization.l10n();
    DesktopLinkedVideoStatus *box = f.box(missing({{"a", {Reason::volumeMissing, QStringLiteral("CARD")}}}), true, false,
        {[] {}, [] {}, {}});
    f.host.resize(600, 200);
    box->resize(600, 200);
    // Lets show() lay out the widgets without putting a window on the screen. The positions
    // compared at the end need that layout.
    f.host.setAttribute(Qt::WA_DontShowOnScreen);
    f.host.show();
    EXPECT_EQ(box->layoutDirection(), Qt::RightToLeft);
    EXPECT_EQ(StatusFixture::text(*box, "desktop-linked-video-title"), l10n.desktopVideoNamedDriveDisconnected(firstStrongIsolated("CARD")));
    // Makes sure that Arabic has its own text here; with an English fallback the comparison of the
    // button text below would pass unnoticed.
    EXPECT_NE(l10n.desktopVideoLocateFootage(), QStringLiteral("Locate footage"));
    auto *retry = box->findChild<QPushButton *>("desktop-linked-video-retry");
    auto *locate = box->findChild<QPushButton *>("desktop-linked-video-locate");
    // Stops the test here if a button is absent, since both pointers are dereferenced below.
    ASSERT_TRUE(retry && locate);
    EXPECT_EQ(locate->text(), l10n.desktopVideoLocateFootage());
    // The row starts on the right: the first button stands right of the second.
    EXPECT_GT(retry->mapTo(box, QPoint()).x(), locate->mapTo(box, QPoint()).x());
}

} // namespace
} // namespace quintrel
