#pragma once

#include <QCoro/QCoroTask>

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>

class QWidget;

namespace quintrel {

class AppLocalizations;
class SessionAudioController;

// Asks for the files to add to a session; empty when the member chose nothing.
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
