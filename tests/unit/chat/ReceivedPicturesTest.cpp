// SPDX-License-Identifier: GPL-3.0-or-later
// Who owns a picture name in ReceiveFace: the first sender, across restarts;
// files kept without a recorded owner stay as they are.
#include "support/TestSupport.h"

#include "base/chat/TReceivedPictures.h"

#include <QFile>

#include <gtest/gtest.h>

namespace qem::test {
namespace {

TEST(ReceivedPictures, TheFirstSenderOwnsANameAcrossRestarts)
{
    TempHome home;
    const QString folder = home.file(QStringLiteral("ReceiveFace"));
    const QString owners = home.file(QStringLiteral("ReceivedPictures.txt"));
    ASSERT_TRUE(WriteFile(folder + QStringLiteral("/kept.png"), "from before"));
    const QString a = QStringLiteral("127.255.255.2"), b = QStringLiteral("127.255.255.3");
    {
        TReceivedPictures pictures(folder, owners);
        struct Case {
            const char* name;
            QString sender;
            bool taken;
        };
        const std::vector<Case> cases = {
            {"p.png", a, true}, // new: a owns it
            {"p.png", a, true}, // a again
            {"p.png", b, false}, // someone else
            {"kept.png", a, false}, // a file kept without an owner
            {"..", a, false},       {"x/y.png", a, false}, {"gone.png", b, true},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QString path = pictures.Claim(QString::fromUtf8(c.name), c.sender);
            EXPECT_EQ(path, c.taken ? folder + QStringLiteral("/") + QString::fromUtf8(c.name) : QString());
        }
        ASSERT_TRUE(WriteFile(folder + QStringLiteral("/p.png"), "a's picture"));
    }
    // gone.png was never written: its owner is forgotten at the next start.
    TReceivedPictures again(folder, owners);
    EXPECT_EQ(again.Owner(QStringLiteral("p.png")), a);
    EXPECT_TRUE(again.Claim(QStringLiteral("p.png"), b).isEmpty());
    EXPECT_FALSE(again.Claim(QStringLiteral("p.png"), a).isEmpty());
    EXPECT_TRUE(again.Owner(QStringLiteral("gone.png")).isEmpty());
    EXPECT_FALSE(again.Claim(QStringLiteral("gone.png"), a).isEmpty());
    EXPECT_EQ(ReadFile(folder + QStringLiteral("/kept.png")), QByteArray("from before"));
}

} // namespace
} // namespace qem::test
