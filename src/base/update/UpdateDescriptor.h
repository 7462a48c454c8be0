// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The update descriptor on the web: lines "name=value". Version and
// UpdateFileName name the update; ExeFileName (optional) the program to start
// afterwards, relative to the program folder; SHA256 (optional) the digest of the
// update file as 64 hexadecimal digits.
#include <QByteArray>
#include <QStringList>

namespace qem {

struct TUpdateDescriptor {
    int Lines = 0;
    QByteArray Version;
    QByteArray UpdateFileName;
    QByteArray ExeFileName;
    QByteArray Sha256;   // lower-case hex; empty when the descriptor gives none or a malformed one
};

TUpdateDescriptor ParseUpdateDescriptor(const QByteArray& text);

// A name that stays inside the folder it is joined to: not empty, no folder
// separators, not "." or "..".
bool IsPlainUpdateFileName(const QByteArray& name);

// Arguments of the updater program (qem-updater). The first ones are those of the
// two modes; a digest ("--sha256=HEX") or the user's consent to an unchecked file
// ("--unchecked") follows.
QStringList WebUpdaterArguments(const QString& webFolder, const QByteArray& fileName, const QString& program,
                                const QString& startAfter, const QByteArray& sha256);
QStringList LanUpdaterArguments(const QString& peerIp, quint16 port, const QByteArray& fileName,
                                const QString& program, const QByteArray& sha256);

} // namespace qem
