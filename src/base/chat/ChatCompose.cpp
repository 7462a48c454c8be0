// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chat/ChatCompose.h"

#include "base/chat/ChatText.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace qem {

// Plain characters collect in run and are converted to GBK a whole run at a time, at each picture
// and at the end. For example, "a\rb" followed by one U+FFFC with pictures {12} gives "a\r\nb",
// then NUL "12" NUL.
QByteArray ComposeChatText(const QString& text, const QList<int>& pictures)
{
    QByteArray out;
    QString run;
    auto flush = [&] {
        if (run.isEmpty()) return;
        out += UnicodeToGbk(run);
        run.clear();
    };
    qsizetype picture = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = text[i].unicode();
        switch (c) {
        case '\r':
            // A CR followed by an LF is consumed as a pair, so it yields one CR LF rather than
            // two.
            if (i + 1 < n && text[i + 1] == QLatin1Char('\n')) ++i;
            run += QLatin1String("\r\n");
            break;
        case '\n':
        case 0x2028:
        case 0x2029:
            run += QLatin1String("\r\n");
            break;
        case 0xFFFC:
            if (picture < pictures.size()) {
                flush();
                out += '\0';
                out += QByteArray::number(pictures[picture]);
                out += '\0';
            }
            // The counter advances even for a U+FFFC that has no number, keeping the i-th U+FFFC
            // paired with pictures[i].
            ++picture;
            break;
        default:
            run += QChar(c);
        }
    }
    flush();
    return out;
}

// The name is the key, then the 15-character timestamp, then the number, then "." and the suffix;
// for example, number 100003 from "x.png" ends in "100003.png". A source without a suffix gets no
// dot.
QString SentPictureFileName(const QByteArray& ownKey, const QDateTime& now, int number, const QString& sourcePath)
{
    QString name = QString::fromLatin1(ownKey) + now.toString(QStringLiteral("yyMMddHHmmsszzz")) +
                   QString::number(number);
    const QString suffix = QFileInfo(sourcePath).suffix();
    if (!suffix.isEmpty()) name += QLatin1Char('.') + suffix;
    return name;
}

namespace {

// Copies source to target (overwriting unless keepExisting); true when target is there.
bool CopyInto(const QString& source, const QString& target, bool keepExisting)
{
    // QFile::copy does not overwrite an existing file, so the target is removed first when it is
    // to be replaced.
    if (QFileInfo::exists(target)) {
        if (keepExisting) return true;
        QFile::remove(target);
    }
    return QFileInfo(source).isFile() && QFile::copy(source, target);
}

} // namespace

// SendFace is created only when the first custom or inserted picture needs it. A failed mkpath
// leaves folderReady false, so creation is tried again at the next such picture.
QByteArray RewritePictureReferences(const QByteArray& chatText, const TSendPictures& pictures)
{
    QByteArray out;
    const QString folder = QDir::cleanPath(pictures.SendFaceFolder);
    bool folderReady = false;
    auto ensureFolder = [&] {
        if (!folderReady) folderReady = QDir().mkpath(folder);
        return folderReady;
    };
    for (const TChatPart& part : SplitChatText(chatText)) {
        if (!part.IsReference) {
            out += part.Text;
            continue;
        }
        bool isNumber = !part.Text.isEmpty();
        for (char c : part.Text) isNumber = isNumber && c >= '0' && c <= '9';
        // Empty or non-digit references are dropped, and more than 9 digits is rejected before
        // toInt so the value fits in an int.
        if (!isNumber || part.Text.size() > 9) continue;
        const int number = part.Text.toInt();
        // Every number below 10000, including 0, is re-emitted unchanged between its NULs.
        if (number < kFirstCustomFaceNumber) {
            out += '\0' + part.Text + '\0';
            continue;
        }
        const QString source = pictures.PathOf ? pictures.PathOf(number) : QString();
        if (source.isEmpty() || !ensureFolder()) continue;
        QString target;
        bool copied = false;
        // A custom emoticon keeps its file name and reuses an existing copy, so repeated sends
        // copy it once. An inserted picture gets a new time-stamped name and overwrites.
        if (number < kFirstInsertedPictureNumber) {
            const QString name = FileNameOf(source);
            if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) continue;
            target = folder + QLatin1Char('/') + name;
            copied = CopyInto(source, target, true);
        } else {
            target = folder + QLatin1Char('/') + SentPictureFileName(pictures.OwnKey, pictures.Now, number, source);
            copied = CopyInto(source, target, false);
        }
        if (!copied) continue;
        out += '\0' + ToWirePath(target) + '\0';
    }
    return out;
}

} // namespace qem
