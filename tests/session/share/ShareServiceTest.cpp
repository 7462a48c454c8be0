// SPDX-License-Identifier: GPL-3.0-or-later
// The sharing service of a running copy (TQemCore) in this process, with a
// colleague made of a bare messaging engine on another loopback address.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/net/TUdpObject.h"
#include "base/net/WirePath.h"
#include "base/share/TShares.h"
#include "base/text/Gbk.h"
#include "support/TestSupport.h"


#include <memory>

using namespace qem;
using namespace qem::test;

namespace {

// The copy's own address and key; Peer::Send addresses every message to kIpA, and StartCore gives
// the copy both.
const QString kIpA = QStringLiteral("127.255.255.2");
const QByteArray kKeyA = "0D00000000A1";
// Peer is a colleague made of a bare engine. Its handler runs with the engine as context and sorts
// incoming catalogue answers and catalogue requests into two lists that the test polls with
// WaitUntil.
struct Peer {
    QByteArray key = "0D00000000B2";
    QString ip = QStringLiteral("127.255.255.20");
    std::unique_ptr<TUdpObject> engine;
    QList<TMessage> answers;   // ShareList
    QList<TMessage> requests;  // ShareListRequest
    // Each Send uses the current number and then increments it, so successive messages from this
    // peer carry distinct numbers starting at 1000.
    qint32 msgNo = 1000;

    Peer()
    {
        TUdpObjectConfig config;
        config.LocalIp = ip;
        engine = std::make_unique<TUdpObject>(BuildMsgHead(TMsgType::Identity, Gbk("乙"), key), config);
        QObject::connect(engine.get(), &TUdpObject::messageReceived, engine.get(),
                         [this](qint32, const QString&, const TMessage& m) {
                             if (IsType(m.Head.MsgType, TMsgType::ShareList)) answers.append(m);
                             if (IsType(m.Head.MsgType, TMsgType::ShareListRequest)) requests.append(m);
                         });
        EXPECT_TRUE(engine->SetActive(true));
    }
    void Send(TMsgType type, const QByteArray& text = {})
    {
        TMessage m;
        m.Head = BuildMsgHead(type, Gbk("乙"), key);
        m.User.UserName = Gbk("乙");
        m.User.UserMac = key;
        m.User.UserIp = ip.toLatin1();
        m.User.UserStatus = 1;
        m.Text = text;
        engine->Send(kIpA, {}, m, msgNo++);
    }
};

// A failed Start is recorded as a non-fatal expectation with its error text, and the core is
// returned anyway, so a test goes on to its own assertions.
std::unique_ptr<TQemCore> StartCore(const QString& home)
{
    TQemOptions o;
    o.Home = home;
    o.Ip = kIpA;
    o.UserKey = kKeyA;
    auto core = std::make_unique<TQemCore>(o);
    QString error;
    EXPECT_TRUE(core->Start(&error)) << error.toStdString();
    return core;
}

} // namespace

// A request is answered with the catalogue text; a colleague's answer arrives as
// its catalogue; the copy neither answers nor hears itself.
TEST(ShareService, RequestsAndAnswers)
{
    TempHome home, files;
    auto core = StartCore(home.path());
    Peer b;
    // The copy must first know the colleague; the wait below holds until Users() lists b's key.
    b.Send(TMsgType::Online);
    ASSERT_TRUE(WaitUntil([&] { return core->Users().Find(b.key) != nullptr; }));

    const QString file = files.file(QStringLiteral("a.txt"));
    // 1536 bytes is 1536 / 1024 = 1.5 kilobytes, which the expected catalogue writes as "1.50K".
    ASSERT_TRUE(WriteFile(file, QByteArray(1536, 'a')));
    ASSERT_EQ(core->Shares()->AddLocalShare(file, Gbk("办公共享")), TShares::TAddResult::Added);
    b.Send(TMsgType::ShareListRequest);
    ASSERT_TRUE(WaitUntil([&] { return !b.answers.isEmpty(); }));
    ASSERT_EQ(b.answers.size(), 1);
    // The answer must equal the catalogue text built from category, formatted size and the file's
    // wire path.
    EXPECT_EQ(b.answers[0].Text, BuildCatalogueText({{Gbk("办公共享"), "1.50K", ToWirePath(file)}}));

    struct TReceived {
        QByteArray key;
        QString ip;
        QList<TShareItem> items;
    };
    QList<TReceived> received;
    // The handler is connected only after the first exchange, so it records only catalogues that
    // arrive after RefreshShares.
    QObject::connect(core->Shares(), &TShares::catalogueReceived, core.get(),
                     [&](const QByteArray& key, const QByteArray&, const QString& ip, const QList<TShareItem>& items) {
                         received.append({key, ip, items});
                     });
    // RefreshShares sends the requests that b records. b then answers by hand with a catalogue of
    // one folder.
    core->Shares()->RefreshShares();
    ASSERT_TRUE(WaitUntil([&] { return !b.requests.isEmpty(); }));
    b.Send(TMsgType::ShareList, BuildCatalogueText({{Gbk("电影共享"), "3.00M", "D:\\films\\"}}));
    ASSERT_TRUE(WaitUntil([&] { return received.size() >= 1; }));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0].key, b.key);
    EXPECT_EQ(received[0].ip, b.ip);
    const QList<TShareItem> items = received[0].items;
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].Path, QByteArray("D:\\films\\"));
    // Still one answer: neither the refresh nor b's catalogue made the copy send another ShareList
    // to b.
    EXPECT_EQ(b.answers.size(), 1);
}

// A folder whose size was never stored (the program ended while summing) is
// summed again at the next start; the entries and what is served come from the
// store.
TEST(ShareService, CatalogueOutlivesARestart)
{
    TempHome home, files;
    const QString folder = files.file(QStringLiteral("proj"));
    ASSERT_TRUE(WriteFile(folder + QStringLiteral("/a.bin"), QByteArray(1024, 'a')));
    // 1024 + 512 bytes across the folder and its subfolder also total "1.50K", so the sum includes
    // nested files.
    ASSERT_TRUE(WriteFile(folder + QStringLiteral("/sub/b.bin"), QByteArray(512, 'b')));
    qint64 id = 0;
    {
        auto core = StartCore(home.path());
        // The path ends in "/", and after the restart the entry reports Folder. The new entry's id
        // comes back through the last argument.
        ASSERT_EQ(core->Shares()->AddLocalShare(folder + QStringLiteral("/"), Gbk("软件共享"), {}, &id),
                  TShares::TAddResult::Added);
        core->Shares()->WaitForSizes();
        ASSERT_TRUE(WaitUntil([&] { return !core->Shares()->Find(id)->Sizing(); }));
        EXPECT_EQ(core->Shares()->Find(id)->Item.Size, QByteArray("1.50K"));
        // Clearing the stored size leaves a row as if summing never finished; the core is
        // destroyed at the end of this block.
        ASSERT_TRUE(core->Store().SetShareSize(id, {}));
    }
    auto core = StartCore(home.path());
    const TLocalShare* s = core->Shares()->Find(id);
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->Folder);
    EXPECT_EQ(s->Item.Category, Gbk("软件共享"));
    EXPECT_TRUE(core->Shares()->MayServe(QDir::cleanPath(folder) + QStringLiteral("/sub/b.bin"), false));
    // The folder containing the share is not itself served; only paths inside the shared folder
    // are.
    EXPECT_FALSE(core->Shares()->MayServe(files.path(), true));
    ASSERT_TRUE(WaitUntil([&] { return !core->Shares()->Find(id)->Sizing(); }));
    EXPECT_EQ(core->Shares()->Find(id)->Item.Size, QByteArray("1.50K"));
    std::vector<TShareRow> rows;
    ASSERT_TRUE(core->Store().LoadShares(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].FileSize, QByteArray("1.50K"));
    // A folder's stored name is its cleaned wire path with a trailing backslash.
    EXPECT_EQ(rows[0].FileName, ToWirePath(QDir::cleanPath(folder)) + '\\');
}
