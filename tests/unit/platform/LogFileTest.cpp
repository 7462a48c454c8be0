// SPDX-License-Identifier: GPL-3.0-or-later
#include <gtest/gtest.h>

#include "platform/LogFile.h"
#include "platform/Logging.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

using namespace Qt::Literals::StringLiterals;
using qem::platform::TLogFile;

namespace {

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The log never holds more than its files: the newest lines in qem.log, older ones
// moved up to qem.log.1, .2, and the oldest dropped. The folder is made on open.
TEST(LogFile, RotatesBySizeKeepingTheNewestFiles)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"QemData/Log/qem.log"_s);
    TLogFile log(path, 100, 3);
    QString error;
    ASSERT_TRUE(log.Open(&error)) << error.toStdString();
    for (int i = 0; i < 20; ++i) log.Write(QtWarningMsg, "qem.net", u"line %1"_s.arg(i, 2, 10, QLatin1Char('0')));

    const QByteArray newest = ReadAll(path);
    EXPECT_TRUE(newest.contains("warning qem.net: line 19\n")) << newest.constData();
    EXPECT_LE(newest.size(), 100);
    EXPECT_FALSE(ReadAll(path + u".1"_s).isEmpty());
    EXPECT_FALSE(ReadAll(path + u".2"_s).isEmpty());
    EXPECT_FALSE(QFile::exists(path + u".3"_s));
    // Nothing is lost between the kept files: the lines run on from file to file.
    const QByteArray all = ReadAll(path + u".2"_s) + ReadAll(path + u".1"_s) + newest;
    const int first = all.indexOf("line ");
    const int firstNo = all.mid(first + 5, 2).toInt();
    for (int i = firstNo; i < 20; ++i)
        EXPECT_TRUE(all.contains(u"line %1\n"_s.arg(i, 2, 10, QLatin1Char('0')).toUtf8())) << i;
}

// Installed, the file takes the program's categories; debug lines only when verbose.
TEST(LogFile, TakesTheCategoriesAndDebugOnlyWhenVerbose)
{
    QTemporaryDir dir;
    for (const bool verbose : {false, true}) {
        const QString path = dir.filePath(verbose ? u"verbose.log"_s : u"quiet.log"_s);
        {
            TLogFile log(path);
            ASSERT_TRUE(log.Open());
            log.Install(verbose);
            qCWarning(lcStore) << "store failed";
            qCDebug(lcNet) << "peer seen";
        }
        qCWarning(lcCore) << "after the log is gone";
        const QByteArray text = ReadAll(path);
        EXPECT_TRUE(text.contains("warning qem.store: store failed")) << text.constData();
        EXPECT_EQ(text.contains("debug qem.net: peer seen"), verbose) << text.constData();
        EXPECT_FALSE(text.contains("after the log is gone"));
    }
}
