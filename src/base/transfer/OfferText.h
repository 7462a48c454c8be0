// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Texts that file offers travel and rest in.
//
// The offer (text of a file offer message): per item "*Name*:" caption
// "*Type*:" type "*Path*:" full path on the sender's disk "*/*", items back to
// back. The saved file lists of a closed chat window: per row a quoted path and
// a quoted type, each followed by "|".
#include <QByteArray>
#include <QList>

namespace qem {

struct TOfferItem {
    QByteArray Name;   // caption: file name, or the folder's last component
    QByteArray Type;   // "文件" for a file, "目录" for a folder (GBK)
    QByteArray Path;   // on the sender's disk, wire form; a folder ends with '\'
    bool operator==(const TOfferItem&) const = default;
};

// The GBK type texts.
const QByteArray& OfferTypeFile();     // 文件
const QByteArray& OfferTypeFolder();   // 目录

// Items are written in the order given (the chat window passes its list from
// the last item to the first).
QByteArray BuildOfferText(const QList<TOfferItem>& items);
// Parses until the text runs out or a marker is missing.
QList<TOfferItem> ParseOfferText(const QByteArray& text);

struct TFileListRow {
    QByteArray Path;
    QByteArray Type;
    bool operator==(const TFileListRow&) const = default;
};
QByteArray BuildFileListText(const QList<TFileListRow>& rows);
QList<TFileListRow> ParseFileListText(const QByteArray& text);

} // namespace qem
