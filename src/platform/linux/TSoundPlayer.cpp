// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/TSoundPlayer.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryFile>

namespace qem::platform {

// Tries paplay, then pw-play, then aplay on the search path and returns the first one found. The
// arguments it needs before the file name go back through argumentsBeforeFile. With none
// installed, the path is empty and the arguments are cleared.
QString TSoundPlayer::FindSystemPlayer(QStringList* argumentsBeforeFile)
{
    struct Candidate { const char* program; QStringList arguments; };
    const Candidate candidates[] = {
        {"paplay", {}},
        {"pw-play", {}},
        {"aplay", {QStringLiteral("-q")}},
    };
    for (const Candidate& c : candidates) {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(c.program));
        if (!path.isEmpty()) {
            // argumentsBeforeFile may be null when the caller wants only the path.
            if (argumentsBeforeFile) *argumentsBeforeFile = c.arguments;
            return path;
        }
    }
    if (argumentsBeforeFile) argumentsBeforeFile->clear();
    return {};
}

TSoundPlayer::TSoundPlayer(QObject* parent) : QObject(parent)
{
    // An empty program_ here makes Start and PlayData refuse, so nothing plays until SetPlayer
    // names a program.
    program_ = FindSystemPlayer(&arguments_);
}

TSoundPlayer::~TSoundPlayer()
{
    // Children still playing are ended here so none outlives the player.
    const auto children = findChildren<QProcess*>(Qt::FindDirectChildrenOnly);
    for (QProcess* p : children) {
        if (p->state() != QProcess::NotRunning) {
            p->kill();
            // The wait is bounded to one second per child, so destruction cannot hang on a player
            // that does not end.
            p->waitForFinished(1000);
        }
    }
}

void TSoundPlayer::SetPlayer(const QString& program, const QStringList& argumentsBeforeFile)
{
    program_ = program;
    arguments_ = argumentsBeforeFile;
}

bool TSoundPlayer::IsPlaying() const
{
    return process_ && process_->state() != QProcess::NotRunning;
}

void TSoundPlayer::Stop()
{
    if (!process_) return;
    // process_ is cleared before the kill. The finished handler set up in Start then sees process_
    // != p and leaves deletion to the connection made below.
    QProcess* p = process_;
    process_ = nullptr;
    if (p->state() == QProcess::NotRunning) {
        p->deleteLater();
        return;
    }
    // The killed child is reaped when it reports its end; nobody waits for it here.
    connect(p, &QProcess::finished, p, &QObject::deleteLater);
    p->kill();
}

bool TSoundPlayer::PlayFile(const QString& path)
{
    Stop();
    // Only the file's existence is checked; whether its content plays is the player's business.
    if (path.isEmpty() || !QFileInfo(path).isFile()) return false;
    return Start(path);
}

bool TSoundPlayer::PlayData(const QByteArray& wave)
{
    Stop();
    if (wave.isEmpty() || program_.isEmpty()) return false;
    // The player reads a file; the previous copy may go now that its player is stopped.
    auto file = std::make_unique<QTemporaryFile>(QDir::tempPath() + QStringLiteral("/qem-sound-XXXXXX.wav"));
    // On a short write or a failed flush the new temporary file is dropped with its unique_ptr.
    // dataFile_ still holds the previous one.
    if (!file->open() || file->write(wave) != wave.size() || !file->flush()) return false;
    file->close();
    const QString path = file->fileName();
    // Assigning dataFile_ destroys the previous QTemporaryFile, which by default removes its file.
    // Holding this one keeps the new file on disk while the player reads it.
    dataFile_ = std::move(file);
    return Start(path);
}

bool TSoundPlayer::Start(const QString& file)
{
    if (program_.isEmpty()) return false;
    auto* p = new QProcess(this);
    p->setProgram(program_);
    p->setArguments(QStringList(arguments_) << file);
    p->setStandardInputFile(QProcess::nullDevice());
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardErrorFile(QProcess::nullDevice());
    // A player that fails (no device, no server, unreadable file) just ends: that is silence.
    connect(p, &QProcess::errorOccurred, p, [this, p](QProcess::ProcessError error) {
        // Only a failure to start deletes here, since no finished signal follows it. Other errors
        // are left to the finished handler below.
        if (error != QProcess::FailedToStart) return;
        if (process_ == p) process_ = nullptr;
        p->deleteLater();
    });
    connect(p, &QProcess::finished, p, [this, p] {
        if (process_ == p) {
            process_ = nullptr;
            p->deleteLater();
        }
    });
    process_ = p;
    p->start();
    // True means the start was requested; a program that cannot run is noticed later through
    // errorOccurred, so true does not promise sound.
    return true;
}

} // namespace qem::platform
