/*
 * Lets the user pick recordings, asks whether to copy them or use them where they are, and imports
 * them one after another. The page starts a detached coroutine that awaits the picker, keeps the
 * audio paths and opens the question; a click there starts a second detached coroutine for the
 * imports. Since the page can go during any of these waits, it is held in a QPointer and checked
 * before the raw controller pointer is used.
 */
#include "apps/desktop/features/session_video/presentation/session_audio_import.h"

#include "apps/desktop/features/session_video/session_audio_controller.h"
#include "apps/desktop/theme/desktop_theme.h"
#include "apps/desktop/widgets/desktop_icon.h"
#include "quintrel_core/features/session_audio_runtime/domain/session_audio_coverage.h"
#include "quintrel_core/platform/logging/app_log.h"
#include "quintrel_core/platform/native_file_panel_hang_guard.h"
#include "quintrel_core/platform/start_detached.h"
#include "quintrel_l10n/l10n/generated/app_localizations.h"

#include <QtCore/QFile>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

namespace quintrel {

namespace {

QLabel *wrapped(const QString &text, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    // Plain text keeps Qt from reading a text with angle brackets as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

QCoro::Task<> importEach(QPointer<QWidget> page, SessionAudioController *controller, QStringList files, bool copy)
{
    int imported = 0;
    for (const QString &file : files) {
        // Checked before each file, as the page may go while the previous import is awaited; the
        // remaining files are then skipped and no summary is logged.
        if (!page)
            co_return; // the page, and its controller, went
        auto importing = controller->importRecording(file, copy);
        // A file whose import gives false doesn't stop the rest: three files with one such result
        // log files 3, imported 2.
        if (co_await importing)
            ++imported;
    }
    AppLog::of("session_audio").info(QStringLiteral("Recordings imported from the video page"),
                                     Json{{"files", files.size()}, {"imported", imported}, {"copy", copy}});
}

// The question's texts, read before the open panel so that no catalogue is held meanwhile.
struct ImportTexts {
    QString title;
    QString inPlace;
    QString inPlaceDescription;
    QString copy;
    QString copyDescription;
};

// Copy or keep in place, under the audio import title; the answer starts the imports.
void askWhereToKeep(QWidget *page, SessionAudioController *controller, const ImportTexts &l10n, QStringList files)
{
    auto *dialog = new QDialog(page);
    dialog->setObjectName(QStringLiteral("session-audio-import"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(l10n.title);
    auto *column = new QVBoxLayout(dialog);
    auto *title = wrapped(l10n.title, dialog);
    title->setObjectName(QStringLiteral("session-audio-import-title"));
    title->setFont(DesktopTheme::font(DesktopTextRole::titleLarge));
    column->addWidget(title);
    const QPointer<QWidget> owner(page);
    // Capturing by reference is fine here because this helper only runs below, before the function
    // returns. The click handler inside outlives the function, so it captures by value.
    const auto choice = [&](const QString &label, const QString &description, const QString &key, bool copy) {
        auto *button = new QPushButton(label, dialog);
        button->setObjectName(key);
        setDesktopButtonVariant(button, copy ? "" : "tonal");
        column->addWidget(button);
        column->addWidget(wrapped(description, dialog));
        QObject::connect(button, &QPushButton::clicked, dialog, [dialog, owner, controller, files, copy] {
            // With WA_DeleteOnClose the dialog is deleted later from the event loop, so the
            // handler's captures still hold for the next line.
            dialog->accept();
            startDetached(importEach(owner, controller, files, copy));
        });
    };
    choice(l10n.inPlace, l10n.inPlaceDescription, QStringLiteral("session-audio-import-use-in-place"), false);
    choice(l10n.copy, l10n.copyDescription, QStringLiteral("session-audio-import-copy"), true);
    // open() returns at once; the dialog lives on as a child of the page and goes with it.
    dialog->open();
}

} // namespace

QString sessionAudioFileFilter(const QString &label)
{
    QStringList patterns;
    // Each extension is listed in both cases, for matchers that tell them apart: the label "Audio"
    // gives "Audio (*.wav *.WAV *.m4a *.M4A *.mp3 *.MP3 *.aac *.AAC)".
    for (const char *extension : {"wav", "m4a", "mp3", "aac"})
        patterns.append(QStringLiteral("*.%1 *.%2").arg(QLatin1String(extension), QString::fromLatin1(extension).toUpper()));
    return label + QStringLiteral(" (") + patterns.join(u' ') + u')';
}

SessionAudioFilesPicker systemSessionAudioFilesPicker()
{
    // Read once when the picker is made, so a later change of the variable doesn't reach an
    // existing picker.
    const QString answers = qEnvironmentVariable(kAutomationAudioFilesVariable);
    return [answers](QWidget *parent, QString title, QString filter) -> QCoro::Task<QStringList> {
        QPointer<QWidget> owner = parent;
        std::function<QCoro::Task<QStringList>()> panel = [owner, title, filter, answers]() -> QCoro::Task<QStringList> {
            // A set variable names a UTF-8 file with one path per line, which replaces the panel.
            // Blank lines are skipped, and a file that can't be opened gives an empty list, just
            // like a cancelled panel.
            if (!answers.isEmpty()) {
                QFile list(answers);
                co_return list.open(QIODevice::ReadOnly) ? QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts)
                                                         : QStringList();
            }
            co_return QFileDialog::getOpenFileNames(owner, title, QString(), filter);
        };
        auto opening = openNativeFilePanel<QStringList>(std::move(panel));
        co_return co_await std::move(opening);
    };
}

void importSessionAudioFromPage(QWidget *page, SessionAudioController &controller, const AppLocalizations &l10n,
                                SessionAudioFilesPicker pick)
{
    // The texts are read now: the catalogue is not kept while the panel is open.
    const ImportTexts texts{l10n.sessionAudioImport(), l10n.desktopVideoUseInPlace(),
                            l10n.desktopVideoUseInPlaceDescription(), l10n.desktopVideoCopyToQuintrel(),
                            l10n.desktopVideoCopyToQuintrelDescription()};
    const QString filter = sessionAudioFileFilter(l10n.sessionAudioTitle());
    // The lambda captures nothing: a coroutine's frame keeps its parameters across a suspension,
    // while captures would die with this temporary closure. The picker is a parameter too and so
    // outlives its own wait.
    startDetached([](QPointer<QWidget> page, SessionAudioController *controller, ImportTexts texts,
                     SessionAudioFilesPicker pick, QString filter) -> QCoro::Task<> {
        auto picking = pick(page, texts.title, filter);
        const QStringList files = co_await picking;
        // The page may have closed while the panel was open; the dialog needs it as parent.
        if (!page)
            co_return;
        // Paths not sorted as audio are dropped here; if none remain, as after a cancel, it ends
        // without a question.
        const QStringList audio = partitionSessionMediaPaths(files).audio;
        if (audio.isEmpty())
            co_return;
        askWhereToKeep(page, controller, texts, audio);
    }(QPointer<QWidget>(page), &controller, texts, std::move(pick), filter));
}

} // namespace quintrel
