// SPDX-License-Identifier: GPL-3.0-or-later
// A whole conversation between two running copies in this process, each with its
// chat windows: 李明 on 127.255.255.2 and 张三 on 127.255.255.3 find each other by
// their announcements (127.255.255.255 is a broadcast route on loopback), then
// exchange text, emoticons, a pasted picture (fetched from the sender's file
// server into ReceiveFace) and a shake.
#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPainter>

#include "ChatTestSupport.h"
#include "base/chat/ChatText.h"
#include "base/net/WirePath.h"
#include "base/text/StoredText.h"
#include "gui/chat/TChatWindows.h"
#include "gui/chat/TComposeEdit.h"
#include "gui/chat/TViewScheme.h"
#include "gui/chat/TfrmTalk.h"

using namespace qem;
using namespace qem::test;

namespace {

const QByteArray kKeyA = "0A0000000002";
const QByteArray kKeyB = "0A0000000003";

bool Online(TCopy& copy, const QByteArray& key)
{
    TUserObject* u = copy.Core->Users().Find(key);
    return u && u->Online;
}

std::vector<TTalkRow> Rows(TCopy& copy, const QByteArray& partner)
{
    THistoryFilter filter;
    filter.Owner = partner;
    std::vector<TTalkRow> rows;
    EXPECT_TRUE(copy.Core->Store().FindUserMessages(filter, rows));
    return rows;
}

// Rows not yet shown (the history queries return read rows only).
std::vector<TTalkRow> UnreadRows(TCopy& copy, const QByteArray& partner)
{
    std::vector<TTalkRow> rows;
    EXPECT_TRUE(copy.Core->Store().LoadUnreadUserMessages(partner, rows));
    return rows;
}

QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QImage Chart()
{
    QImage image(120, 80, QImage::Format_RGB32);
    image.fill(QColor(0xF4, 0xF8, 0xFE));
    QPainter p(&image);
    const int bars[] = {30, 45, 38, 60, 52};
    for (int i = 0; i < 5; ++i) p.fillRect(10 + i * 22, 75 - bars[i], 14, bars[i], QColor(0x3B, 0x78, 0xC8));
    return image;
}

} // namespace

TEST(Conversation, TextEmoticonsPictureAndShakeBetweenTwoCopies)
{
    TCopy a(QStringLiteral("127.255.255.2"), kKeyA, QStringLiteral("李明"), true);
    TCopy b(QStringLiteral("127.255.255.3"), kKeyB, QStringLiteral("张三"), true);
    ASSERT_TRUE(a.started) << a.startError.toStdString();
    ASSERT_TRUE(b.started) << b.startError.toStdString();
    a.Core->Settings().IsShake = true;
    SetViewProgramFolder(b.Home.path());   // the views read 张三's folders
    ASSERT_TRUE(WaitUntil([&] { return Online(a, kKeyB) && Online(b, kKeyA); }, 30000));

    TChatWindows windowsA(*a.Core);
    TChatWindows windowsB(*b.Core);

    // 张三's window exists but is not showing: arrivals are queued, rows stay unread.
    TfrmTalk* atB = windowsB.Open(kKeyA);
    ASSERT_NE(atB, nullptr);
    EXPECT_FALSE(windowsB.IsShowing(kKeyA));

    TfrmTalk* atA = windowsA.Show(kKeyB);
    ASSERT_TRUE(WaitUntil([&] { return atA->IsLoaded(); }));
    TComposeEdit* box = atA->ComposeBox();
    Type(box, QStringLiteral("下午三点开会 /ciya 看图："));
    QApplication::clipboard()->setImage(Chart());
    Press(box, Qt::Key_V, Qt::ControlModifier);
    Press(box, Qt::Key_Return, Qt::ControlModifier);
    ASSERT_EQ(box->CharacterCount(), 0);

    const std::vector<TTalkRow> sent = Rows(a, kKeyB);
    ASSERT_EQ(sent.size(), 1u);
    const QList<TChatPart> sentParts = SplitChatText(DecodeStoredText(sent[0].SendMsg));
    ASSERT_EQ(sentParts.size(), 4);
    EXPECT_EQ(sentParts[1].Text, QByteArray("14"));
    const QString sentFile = FromWirePath(sentParts[3].Text);
    const QString name = FileNameOf(sentFile);

    ASSERT_TRUE(WaitUntil([&] { return UnreadRows(b, kKeyA).size() == 1; }));
    EXPECT_EQ(DecodeStoredText(UnreadRows(b, kKeyA)[0].SendMsg), DecodeStoredText(sent[0].SendMsg));
    EXPECT_TRUE(b.Core->Conversations().Unread().Contains(kKeyA));

    // 张三 opens the conversation: the message shows, its picture is fetched from
    // 李明's file server into ReceiveFace and replaces its placeholder.
    QList<int> results;
    QObject::connect(atB, &TfrmTalk::pictureFetched, atB, [&](const QString&, int r) { results.append(r); });
    ASSERT_EQ(windowsB.Show(kKeyA), atB);
    EXPECT_FALSE(b.Core->Conversations().Unread().Contains(kKeyA));
    ASSERT_TRUE(WaitUntil([&] { return atB->IsLoaded(); }));
    ASSERT_TRUE(WaitUntil([&] { return !results.isEmpty(); }));
    EXPECT_EQ(results, QList<int>{1});
    const QString received = b.Home.file(QStringLiteral("QemData/ReceiveFace/") + name);
    EXPECT_EQ(ReadAll(received), ReadAll(sentFile));
    EXPECT_EQ(QImage(received).size(), QSize(120, 80));
    EXPECT_TRUE(UnreadRows(b, kKeyA).empty());
    EXPECT_EQ(Rows(b, kKeyA).size(), 1u);
    TMessageView& viewB = *atB->View();
    const QString picture = PictureAddress(TPictureFolder::ReceiveFace, name);
    EXPECT_TRUE(WaitUntil([&] { return viewB.PictureAddresses().contains(picture); }));
    EXPECT_EQ(ViewPicture(viewB, picture).width(), 120);
    EXPECT_TRUE(ViewText(viewB).contains(QStringLiteral("下午三点开会 ")));
    EXPECT_TRUE(viewB.PictureAddresses().contains(QStringLiteral("qem://res/gif/G_13")));
    EXPECT_TRUE(ViewText(viewB).startsWith(QStringLiteral("李明 ")));

    // The answer reaches 李明's showing window at once.
    Type(atB->ComposeBox(), QStringLiteral("收到 /OK"));
    Press(atB->ComposeBox(), Qt::Key_Return, Qt::ControlModifier);
    TMessageView& viewA = *atA->View();
    EXPECT_TRUE(ViewShows(viewA, QStringLiteral("收到 ")));
    EXPECT_TRUE(WaitUntil([&] { return viewA.PictureAddresses().contains(QStringLiteral("qem://res/gif/G_89")); }));
    EXPECT_FALSE(a.Core->Conversations().Unread().Contains(kKeyB));
    EXPECT_TRUE(UnreadRows(a, kKeyB).empty());

    // 张三 shakes: 李明's window shows the notice.
    atB->SendShake();
    EXPECT_TRUE(ViewShows(viewA, QStringLiteral("消息：张三 给你发了闪屏振动")));
    EXPECT_TRUE(ViewShows(viewB, QStringLiteral("消息：你给 李明 发送了一个闪屏振动")));
}
