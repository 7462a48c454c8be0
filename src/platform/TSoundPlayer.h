// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Notification sounds: a wave file or a wave held in memory, played by the
// desktop's sound player in a child process, so nothing ever waits on the sound
// device. A new sound stops the one before. A machine without a player or
// without a sound device simply stays silent.
#include <QObject>
#include <QStringList>

#include <memory>

class QProcess;
class QTemporaryFile;

namespace qem::platform {

class TSoundPlayer : public QObject {
    Q_OBJECT
public:
    // Uses the first player found on the PATH (FindSystemPlayer).
    explicit TSoundPlayer(QObject* parent = nullptr);
    ~TSoundPlayer() override;

    // Starts playing and returns at once. False when nothing was started: the
    // file is missing, the data is empty, or there is no player.
    bool PlayFile(const QString& path);
    bool PlayData(const QByteArray& wave);

    // Stops the sound that is playing, if any.
    void Stop();
    bool IsPlaying() const;

    // The player program and the arguments put before the file name. An empty
    // program turns sound off.
    void SetPlayer(const QString& program, const QStringList& argumentsBeforeFile = {});
    QString Player() const { return program_; }

    // paplay, pw-play or aplay (in that order), with the arguments each needs;
    // empty when none is installed.
    static QString FindSystemPlayer(QStringList* argumentsBeforeFile);

private:
    bool Start(const QString& file);

    QString program_;
    QStringList arguments_;
    QProcess* process_ = nullptr;
    std::unique_ptr<QTemporaryFile> dataFile_;
};

} // namespace qem::platform
