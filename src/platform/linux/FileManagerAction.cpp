// SPDX-License-Identifier: GPL-3.0-or-later
#include "platform/FileManagerAction.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace qem::platform {

TFileManagerAction::TFileManagerAction(QString entryName, QString program, QString programFolder, QString caption)
    : entryName_(std::move(entryName)), program_(std::move(program)), programFolder_(std::move(programFolder)),
      caption_(std::move(caption))
{
}

TFileManagerAction::~TFileManagerAction() { Remove(); }

QString TFileManagerAction::EntryPath() const
{
    return QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation) + QLatin1Char('/') + entryName_
        + QStringLiteral(".desktop");
}

QString TFileManagerAction::QuoteExecArgument(const QString& argument)
{
    // Inside double quotes, " ` $ and \ take a backslash; then the value itself
    // doubles every backslash, and % is written %%.
    QString quoted;
    for (QChar c : argument) {
        if (c == QLatin1Char('"') || c == QLatin1Char('`') || c == QLatin1Char('$') || c == QLatin1Char('\\'))
            quoted += QLatin1Char('\\');
        quoted += c;
    }
    quoted.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    quoted.replace(QLatin1Char('%'), QStringLiteral("%%"));
    return QLatin1Char('"') + quoted + QLatin1Char('"');
}

QString TFileManagerAction::EntryText() const
{
    return QStringLiteral("[Desktop Entry]\n"
                          "Type=Application\n"
                          "Name=%1\n"
                          "Icon=qem\n"
                          "Exec=%2 --home %3 %f\n"
                          "MimeType=application/octet-stream;text/plain;inode/directory;all/all;all/allfiles;\n"
                          "NoDisplay=true\n"
                          "Terminal=false\n")
        .arg(caption_, QuoteExecArgument(program_), QuoteExecArgument(programFolder_));
}

bool TFileManagerAction::Install()
{
    const QFileInfo program(program_);
    if (!program.isFile() || !program.isExecutable()) return false;
    for (const QString& s : {program_, programFolder_, caption_})
        if (s.contains(QLatin1Char('\n')) || s.contains(QLatin1Char('\r')) || s.contains(QChar(0))) return false;
    const QString path = EntryPath();
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return false;
    file.write(EntryText().toUtf8());
    if (!file.commit()) return false;
    installed_ = true;
    return true;
}

void TFileManagerAction::Remove()
{
    if (!installed_) return;
    QFile::remove(EntryPath());
    installed_ = false;
}

} // namespace qem::platform
