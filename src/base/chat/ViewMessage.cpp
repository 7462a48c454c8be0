// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chat/ViewMessage.h"

#include "base/app/RecordRows.h"
#include "base/text/StoredText.h"

namespace qem {

// Turns a stored talk row into the message input a view renders. The font is rebuilt through
// TStoreFont and the time is written as "yyyy-MM-dd HH:mm:ss". IsSend 0 marks a received row and 2
// a notice, and the stored text is decoded. Local is set for history rows and for every row that
// was not received.
TMessageInput RowToViewMessage(const TTalkRow& row, TRowPlace place)
{
    TStoreFont font;
    font.FontColor = row.FontColor;
    font.FontSize = row.FontSize;
    font.FontName = row.FontName;
    font.SetStyleBits(row.FontStyle);
    TMessageInput m;
    m.Name = row.SendName;
    m.TimeText = row.SendDate.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    m.Font = ToFontInfo(font);
    m.Received = row.IsSend == 0;
    m.Notice = row.IsSend == 2;
    m.Local = place == TRowPlace::History || !m.Received;
    m.ChatText = DecodeStoredText(row.SendMsg);
    return m;
}

} // namespace qem
