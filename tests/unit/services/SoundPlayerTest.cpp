// SPDX-License-Identifier: GPL-3.0-or-later
// Sounds play in a child process; a fake player records what it was given.
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include "Wait.h"
#include "platform/TSoundPlayer.h"
#include "support/TestSupport.h"

using qem::platform::TSoundPlayer;
using qem::test::WaitUntil;

namespace {

// Copies the file it plays to copy-<pid>.wav in its folder, then "plays" until killed.
// The copy appears whole (written aside, then renamed): a test that sees it may read it.
struct FakePlayer {
    qem::test::TempHome dir;
    QString program;

    FakePlayer()
    {
        program = dir.file(QStringLiteral("player.sh"));
        QFile f(program);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n"
                "for last; do :; done\n"
                "echo \"$@\" > \"$(dirname \"$0\")/args-$$\"\n"
                "cp \"$last\" \"$(dirname \"$0\")/part-$$\"\n"
                "mv \"$(dirname \"$0\")/part-$$\" \"$(dirname \"$0\")/copy-$$.wav\"\n"
                "exec sleep 60\n");
        f.close();
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    }
    QStringList Copies() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("copy-*.wav")}, QDir::Files, QDir::Name);
    }
    static qint64 Pid(const QString& copy) { return copy.mid(5, copy.size() - 9).toLongLong(); }
    static bool Alive(qint64 pid) { return QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid)); }
    QByteArray Read(const QString& name) const
    {
        QFile f(dir.file(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

} // namespace

TEST(SoundPlayer, NewSoundStopsThePreviousOneWithoutWaiting)
{
    FakePlayer fake;
    TSoundPlayer player;
    player.SetPlayer(fake.program, {QStringLiteral("-q")});

    const QByteArray wave("RIFF\x24\0\0\0WAVEfmt built-in", 25);
    ASSERT_TRUE(player.PlayData(wave));
    EXPECT_TRUE(player.IsPlaying());
    ASSERT_TRUE(WaitUntil([&] { return fake.Copies().size() == 1; }));
    const QString first = fake.Copies().at(0);
    EXPECT_EQ(fake.Read(first), wave);
    const QByteArray args = fake.Read(QStringLiteral("args-%1").arg(FakePlayer::Pid(first)));
    EXPECT_TRUE(args.startsWith("-q /")) << args.constData();

    qem::test::TempHome sounds;
    const QString soundFile = sounds.file(QStringLiteral("msg.wav"));
    {
        QFile f(soundFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("RIFF from the settings");
    }
    ASSERT_TRUE(player.PlayFile(soundFile));
    ASSERT_TRUE(WaitUntil([&] { return fake.Copies().size() == 2; }));
    EXPECT_TRUE(WaitUntil([&] { return !FakePlayer::Alive(FakePlayer::Pid(first)); }))
        << "the first player still runs";
    QStringList copies = fake.Copies();
    copies.removeOne(first);
    EXPECT_EQ(fake.Read(copies.at(0)), "RIFF from the settings");
    EXPECT_TRUE(player.IsPlaying());

    player.Stop();
    EXPECT_FALSE(player.IsPlaying());
    EXPECT_TRUE(WaitUntil([&] { return !FakePlayer::Alive(FakePlayer::Pid(copies.at(0))); }));
}

TEST(SoundPlayer, NothingToPlayOrNoWayToPlayIsSilence)
{
    FakePlayer fake;
    TSoundPlayer player;
    player.SetPlayer(fake.program);
    EXPECT_FALSE(player.PlayFile(fake.dir.file(QStringLiteral("missing.wav"))));
    EXPECT_FALSE(player.PlayFile(QString()));
    EXPECT_FALSE(player.PlayData(QByteArray()));
    EXPECT_FALSE(player.IsPlaying());

    // No player installed.
    player.SetPlayer(QString());
    EXPECT_FALSE(player.PlayData("RIFF"));

    // A player that cannot start, or ends at once (no sound device), leaves no trace.
    for (const QString& program : {QStringLiteral("/nonexistent/player"), QStringLiteral("/bin/false")}) {
        player.SetPlayer(program);
        player.PlayData("RIFF");
        EXPECT_TRUE(WaitUntil([&] { return !player.IsPlaying(); })) << program.toStdString();
    }
    player.PlayData("RIFF");
    player.PlayData("RIFF"); // replacing a failed player is fine too
    EXPECT_TRUE(WaitUntil([&] { return !player.IsPlaying(); }));
}

TEST(SoundPlayer, PlayerEndsWithItsOwner)
{
    FakePlayer fake;
    {
        TSoundPlayer player;
        player.SetPlayer(fake.program);
        ASSERT_TRUE(player.PlayData("RIFF"));
        ASSERT_TRUE(WaitUntil([&] { return fake.Copies().size() == 1; }));
    }
    const qint64 pid = FakePlayer::Pid(fake.Copies().at(0));
    EXPECT_FALSE(FakePlayer::Alive(pid));
}
