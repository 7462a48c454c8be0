// SPDX-License-Identifier: GPL-3.0-or-later
// send-many between three `qemctl run` copies on loopback addresses: what the
// group send window does, from a script (each copy started with --ip inside the netns of its test).
#include <gtest/gtest.h>

#include "support/CtlCopy.h"
#include "support/TestSupport.h"

#include <QJsonArray>

using namespace qem;
using namespace qem::test;

// Files and text to two colleagues: each gets the offer, then the message; a
// refused request is an error event and sends nothing.
TEST(QemctlGroupSend, OffersThenMessagesToEveryRecipient)
{
    CtlCopy a(QStringLiteral("127.255.255.2"), QStringLiteral("0E00000000A1"), Utf8("甲"));
    CtlCopy b(QStringLiteral("127.255.255.3"), QStringLiteral("0E00000000B2"), Utf8("乙"));
    CtlCopy c(QStringLiteral("127.255.255.4"), QStringLiteral("0E00000000C3"), Utf8("丙"));
    for (CtlCopy* x : {&a, &b, &c}) ASSERT_TRUE(x->Start()) << x->Stderr().constData();
    for (CtlCopy* x : {&b, &c}) ASSERT_TRUE(a.Wait(UserEvent(x->Key(), true)));

    TempHome files;
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("a.txt")), "a"));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("b.txt")), "b"));
    const qsizetype mark = a.Mark();
    a.Command({{QStringLiteral("cmd"), QStringLiteral("send-many")}, {QStringLiteral("to"), QJsonArray{b.Key(), c.Key()}}, {QStringLiteral("text"), QStringLiteral("  ")}, {QStringLiteral("paths"), QJsonArray{}}});
    auto error = a.Wait(IsEvent(QStringLiteral("error")), mark);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value(QStringLiteral("message")).toString(), Utf8("消息内容不能为空！"));
    const qsizetype second = a.Mark();
    a.Command({{QStringLiteral("cmd"), QStringLiteral("send-many")}, {QStringLiteral("to"), QJsonArray{}}, {QStringLiteral("text"), QStringLiteral("x")}});
    error = a.Wait(IsEvent(QStringLiteral("error")), second);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->value(QStringLiteral("message")).toString(), Utf8("请选择接收好友！"));

    a.Command({{QStringLiteral("cmd"), QStringLiteral("send-many")},
               {QStringLiteral("to"), QJsonArray{b.Key(), c.Key()}},
               {QStringLiteral("text"), Utf8("见附件")},
               {QStringLiteral("paths"),
                QJsonArray{files.file(QStringLiteral("a.txt")), files.file(QStringLiteral("b.txt"))}}});
    for (CtlCopy* x : {&b, &c}) {
        auto offer = x->Wait(IsEvent(QStringLiteral("offer")));
        ASSERT_TRUE(offer);
        const QJsonArray items = offer->value(QStringLiteral("items")).toArray();
        ASSERT_EQ(items.size(), 2);
        EXPECT_EQ(items[0].toObject().value(QStringLiteral("name")).toString(), QStringLiteral("b.txt"));
        auto message = x->Wait(MessageFrom(a.Key(), Utf8("见附件")));
        ASSERT_TRUE(message);
        EXPECT_LT(x->Events().indexOf(*offer), x->Events().indexOf(*message));
        // The first two requests sent nothing.
        int offers = 0;
        for (const QJsonObject& e : x->Events()) offers += e.value(QStringLiteral("event")).toString() == QStringLiteral("offer");
        EXPECT_EQ(offers, 1);
    }
    for (CtlCopy* x : {&a, &b, &c}) EXPECT_TRUE(x->Quit());
}
