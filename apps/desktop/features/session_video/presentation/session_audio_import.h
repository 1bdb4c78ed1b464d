#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QWidget;

namespace quintrel {

class AppLocalizations;
class SessionAudioController;

// Names a text file of paths, one per line, that answers every audio file panel in place of
// the user. For automated runs of the real program only.
inline constexpr const char *kAutomationAudioFilesVariable = "QUINTREL_AUTOMATION_AUDIO_FILES";

// Asks for the files to add to a session; empty when the member chose nothing. The system one
// is the native open panel, or the automation answer when it is set.
using SessionAudioFilesPicker = std::function<QCoro::Task<QStringList>(QWidget *parent, QString title, QString filter)>;
SessionAudioFilesPicker systemSessionAudioFilesPicker();

// "Audio (*.wav *.m4a ...)" over the audio files a session takes.
QString sessionAudioFileFilter(const QString &label);

// Imports the recordings the member picks on the video page: of the picked files the audio
// ones, after one question, under the audio import title, whether to copy them into Quintrel or
// use them where they are ("session-audio-import"). Each is then lined up and turned on.
void importSessionAudioFromPage(QWidget *page, SessionAudioController &controller, const AppLocalizations &l10n,
                                SessionAudioFilesPicker pick = systemSessionAudioFilesPicker());

} // namespace quintrel
