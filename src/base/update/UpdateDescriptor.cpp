// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/update/UpdateDescriptor.h"

#include "base/text/Gbk.h"

#include <QRegularExpression>

namespace qem {

TUpdateDescriptor ParseUpdateDescriptor(const QByteArray& text)
{
    TUpdateDescriptor d;
    QList<QByteArray> lines = text.split('\n');
    while (!lines.isEmpty() && lines.last().trimmed().isEmpty()) lines.removeLast();
    d.Lines = int(lines.size());
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        const qsizetype eq = line.indexOf('=');
        // -1 means there is no "=" and 0 means the name is empty; both lines are skipped. Only the
        // first "=" splits the line, so a value may itself contain "=". Unknown names are ignored,
        // and a later line with a known name overwrites an earlier one.
        if (eq <= 0) continue;
        const QByteArray name = line.left(eq).trimmed();
        const QByteArray value = line.mid(eq + 1).trimmed();
        if (name == "Version") d.Version = value;
        else if (name == "UpdateFileName") d.UpdateFileName = value;
        else if (name == "ExeFileName") d.ExeFileName = value;
        else if (name.compare("SHA256", Qt::CaseInsensitive) == 0 || name.compare("SHA-256", Qt::CaseInsensitive) == 0) {
            // The name matches "SHA256" or "SHA-256" in any letter case. A value that is not
            // exactly 64 hex digits is ignored, so Sha256 stays empty or keeps a valid digest from
            // an earlier line.
            static const QRegularExpression kHex(QStringLiteral("^[0-9A-Fa-f]{64}$"));
            // Stored lower-case, so values that differ only in letter case give the same result.
            if (kHex.match(QString::fromLatin1(value)).hasMatch()) d.Sha256 = value.toLower();
        }
    }
    return d;
}

bool IsPlainUpdateFileName(const QByteArray& name)
{
    // Rejects ".", "..", both slash kinds, a drive colon and an embedded NUL byte, so the name
    // cannot point outside the folder it is joined to.
    return !name.isEmpty() && name != "." && name != ".." && !name.contains('/') && !name.contains('\\')
        && !name.contains(':') && !name.contains('\0');
}

namespace {
QStringList WithCheck(QStringList args, const QByteArray& sha256)
{
    // With no digest the updater gets "--unchecked"; otherwise it gets "--sha256=" followed by the
    // lower-case hex that ParseUpdateDescriptor keeps.
    args << (sha256.isEmpty() ? QStringLiteral("--unchecked") : QStringLiteral("--sha256=") + QString::fromLatin1(sha256));
    return args;
}
} // namespace

QStringList WebUpdaterArguments(const QString& webFolder, const QByteArray& fileName, const QString& program,
                                const QString& startAfter, const QByteArray& sha256)
{
    // Mode "1" passes, in order: the web folder, the file name decoded from GBK, the program, the
    // program to start afterwards, then the check flag.
    return WithCheck({QStringLiteral("1"), webFolder, GbkToUnicode(fileName), program, startAfter}, sha256);
}

QStringList LanUpdaterArguments(const QString& peerIp, quint16 port, const QByteArray& fileName,
                                const QString& program, const QByteArray& sha256)
{
    // Mode "2" passes the peer address, the port as decimal text and the file's relative path
    // under .\QemData\Update\. The program is given twice, as the program and as the one to start
    // afterwards.
    return WithCheck({QStringLiteral("2"), peerIp, QString::number(port),
                      QStringLiteral(".\\QemData\\Update\\") + GbkToUnicode(fileName), program, program},
                     sha256);
}

} // namespace qem
