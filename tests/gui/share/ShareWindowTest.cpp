// SPDX-License-Identifier: GPL-3.0-or-later
// TFrm_Share with a running copy on 127.0.0.1 and colleagues made of bare
// messaging engines that send their catalogues.
#include <gtest/gtest.h>

#include "base/app/TQemCore.h"
#include "base/net/TUdpObject.h"
#include "base/share/TShareDownload.h"
#include "base/share/TShares.h"
#include "base/text/Gbk.h"
#include "gui/share/TFrm_Share.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMouseEvent>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTcpServer>
#include <QTimer>
#include <QTreeWidget>

#include <memory>

using namespace qem;
using namespace qem::test;

namespace {

const QString kIpA = QStringLiteral("127.0.0.1");
// A colleague: announces itself and sends its catalogue unasked.
struct Peer {
    QByteArray key;
    QByteArray name;
    QString ip;
    std::unique_ptr<TUdpObject> engine;
    qint32 msgNo = 1000;

    Peer(const QByteArray& k, const char* displayName, const QString& address)
        : key(k), name(Gbk(displayName)), ip(address)
    {
        TUdpObjectConfig config;
        config.LocalIp = ip;
        engine = std::make_unique<TUdpObject>(BuildMsgHead(TMsgType::Identity, name, key), config);
        EXPECT_TRUE(engine->SetActive(true));
    }
    void Announce()
    {
        TMessage m;
        m.Head = BuildMsgHead(TMsgType::Online, name, key);
        m.User.UserName = name;
        m.User.UserMac = key;
        m.User.UserIp = ip.toLatin1();
        m.User.UserStatus = 1;
        engine->Send(kIpA, {}, m, msgNo++);
    }
    void SendCatalogue(const QList<TShareItem>& items)
    {
        TMessage m;
        m.Head = BuildMsgHead(TMsgType::ShareList, name, key);
        m.Text = BuildCatalogueText(items);
        engine->Send(kIpA, {}, m, msgNo++);
    }
};

QStringList Column(QTreeWidget* list, int column)
{
    QStringList out;
    for (int i = 0; i < list->topLevelItemCount(); ++i) out.append(list->topLevelItem(i)->text(column));
    return out;
}

// A left click in a list's viewport (press and release), as the user makes it.
void Click(QTreeWidget* list, const QPoint& pos)
{
    QWidget* vp = list->viewport();
    const QPointF global = vp->mapToGlobal(QPointF(pos));
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(pos), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QMouseEvent release(QEvent::MouseButtonRelease, QPointF(pos), global, Qt::LeftButton, Qt::NoButton, Qt::NoModifier);
    QApplication::sendEvent(vp, &press);
    QApplication::sendEvent(vp, &release);
}

// The centre of a row's link as drawn (0 下载, 1 共享类型, 2 删除).
QPoint LinkCentre(QTreeWidget* list, int row, int link)
{
    const QRect r = list->visualItemRect(list->topLevelItem(row));
    const QRect cell(list->header()->sectionViewportPosition(TFrm_Share::kColOp), r.top(),
                     list->columnWidth(TFrm_Share::kColOp), r.height());
    return TFrm_Share::LinkRects(cell, list->fontMetrics()).at(link).center();
}

void Shot(QWidget& w, const char* name)
{
    const QString dir = QString::fromLocal8Bit(qgetenv("QEM_SCREENSHOT_DIR"));
    if (dir.isEmpty()) return;
    QDir().mkpath(dir);
    QImage image;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        QImage last;
        WaitUntil([&] {
            QEventLoop loop;
            QTimer::singleShot(200, &loop, &QEventLoop::quit);
            loop.exec();
            const QRect r = w.frameGeometry();
            image = QGuiApplication::primaryScreen()->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
            const bool settled = !last.isNull() && image == last;
            last = image;
            return settled;
        }, 10000);
    } else {
        image = w.grab().toImage();
    }
    EXPECT_TRUE(image.save(QDir(dir).filePath(QString::fromLatin1(name) + QStringLiteral(".png"))));
}

class ShareWindow : public ::testing::Test {
protected:
    TempHome home;
    TempHome files;
    TempHome into;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TFrm_Share> window;
    TScriptedPrompts prompts;
    QStringList notices;
    QStringList asked;
    bool answer = true;
    QString savePath;
    std::optional<QString> category;

    void SetUp() override
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = kIpA;
        o.UserKey = "0C00000000A1";
        o.Name = Utf8("甲");
        core = std::make_unique<TQemCore>(o);
        QString error;
        ASSERT_TRUE(core->Start(&error)) << error.toStdString();
        window = std::make_unique<TFrm_Share>(*core);
        prompts.Respond = [this](const TPromptRequest& r) {
            TPromptAnswer reply;
            if (r.Type == TPromptType::Tell) notices.append(r.Text);
            if (r.Type == TPromptType::Ask) {
                asked.append(r.Text);
                reply.Yes = answer;
            }
            if (r.Type == TPromptType::SaveFile && !savePath.isEmpty()) reply.Paths = {savePath};
            return reply;
        };
        window->AskCategory = [this](QWidget*, const QString&) { return category; };
        window->OpenWindow();
    }
    void TearDown() override
    {
        window.reset();
        core.reset();
    }
    QTreeWidget* List(TShareCategory c) const { return window->List(int(c)); }
    // Clicks "下载" of a row of the all list into target and waits for the outcome.
    QString DownloadRow(int row, const QString& target)
    {
        savePath = target;
        Click(List(TShareCategory::All), LinkCentre(List(TShareCategory::All), row, 0));
        EXPECT_TRUE(window->DownloadPanel()->isVisible());
        EXPECT_TRUE(WaitUntil([&] { return !window->Download().Busy(); }));
        return window->StateLabel()->text();
    }
};

} // namespace

// Entries added while "all" is pressed are filed under 其他共享; one's own entries
// come down through 127.0.0.1, an empty file too; a folder shows a progress state
// until its size is known.
TEST_F(ShareWindow, OwnEntriesDownloadThroughTheLocalAddress)
{
    const QString text = files.file(QStringLiteral("note.txt"));
    const QString empty = files.file(QStringLiteral("empty.txt"));
    ASSERT_TRUE(WriteFile(text, "hello"));
    ASSERT_TRUE(WriteFile(empty, ""));
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("proj/a.bin")), QByteArray(3 * 1024 * 1024, 'x')));
    window->AddLocalShare(text);
    window->AddLocalShare(empty);
    window->AddLocalShare(text);   // listed once
    window->AddLocalShare(files.file(QStringLiteral("proj/")));
    QTreeWidget* all = List(TShareCategory::All);
    ASSERT_EQ(all->topLevelItemCount(), 3);
    EXPECT_EQ(Column(all, TFrm_Share::kColName), (QStringList{QStringLiteral("note.txt"), QStringLiteral("empty.txt"), QStringLiteral("proj")}));
    EXPECT_EQ(Column(all, TFrm_Share::kColType), (QStringList{Utf8("文件"), Utf8("文件"), Utf8("目录")}));
    EXPECT_EQ(Column(all, TFrm_Share::kColSize),
              (QStringList{QStringLiteral("5B"), QStringLiteral("0B"), Utf8("计算中...")}));
    EXPECT_EQ(Column(all, TFrm_Share::kColIp), (QStringList(3, kIpA)));
    EXPECT_EQ(Column(List(TShareCategory::Other), TFrm_Share::kColCategory), (QStringList(3, Utf8("其他共享"))));
    EXPECT_TRUE(WaitUntil([&] { return all->topLevelItem(2)->text(TFrm_Share::kColSize) == QStringLiteral("3.00M"); }));
    EXPECT_EQ(List(TShareCategory::Other)->topLevelItem(2)->text(TFrm_Share::kColSize), QStringLiteral("3.00M"));

    EXPECT_EQ(DownloadRow(0, into.file(QStringLiteral("note.txt"))), Utf8("完成下载："));
    EXPECT_EQ(ReadFile(into.file(QStringLiteral("note.txt"))), QByteArray("hello"));
    EXPECT_EQ(window->CancelButton()->text(), Utf8("完成"));
    EXPECT_EQ(window->Progress()->value(), 100);
    EXPECT_EQ(DownloadRow(1, into.file(QStringLiteral("empty.txt"))), Utf8("完成下载："));
    EXPECT_TRUE(QFileInfo(into.file(QStringLiteral("empty.txt"))).isFile());
    EXPECT_EQ(DownloadRow(2, into.file(QStringLiteral("copy"))), Utf8("完成下载："));
    EXPECT_EQ(Tree(into.file(QStringLiteral("copy"))), Tree(files.file(QStringLiteral("proj"))));
    EXPECT_TRUE(notices.isEmpty()) << notices.join(QLatin1Char('\n')).toStdString();

    // The panel's button closes it once done.
    window->CancelButton()->click();
    EXPECT_FALSE(window->DownloadPanel()->isVisible());

    // A drive root is refused with the notice; a failed download says so.
    window->AddLocalShare(QStringLiteral("/"));
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices[0], Utf8("不能设置一个盘符，请重新选择！"));
    ASSERT_TRUE(QFile::remove(text));
    EXPECT_EQ(DownloadRow(0, into.file(QStringLiteral("gone.txt"))), Utf8("下载失败："));
    EXPECT_EQ(notices.last(), Utf8("文件下载失败！"));
    EXPECT_EQ(window->CancelButton()->text(), Utf8("关闭"));
}

// Colleagues' catalogues: two colleagues sharing one path both appear, a sixth
// category is listed under 其他共享, an answer that comes twice is listed once,
// and their rows offer only the download.
TEST_F(ShareWindow, ColleaguesCataloguesMerge)
{
    Peer b("0C00000000B2", "乙", QStringLiteral("127.0.0.2"));
    Peer c("0C00000000C3", "丙", QStringLiteral("127.0.0.3"));
    for (Peer* p : {&b, &c}) p->Announce();
    ASSERT_TRUE(WaitUntil([&] { return core->Users().Find(b.key) && core->Users().Find(c.key); }));
    const QByteArray path = "D:\\soft\\tool.zip";
    b.SendCatalogue({{Gbk("软件共享"), "1.50K", path}, {Gbk("电影共享"), "3.00M", "D:\\films\\"}});
    c.SendCatalogue({{Gbk("软件共享"), "1.50K", path}});
    c.SendCatalogue({{Gbk("软件共享"), "1.50K", path}});
    QTreeWidget* all = List(TShareCategory::All);
    ASSERT_TRUE(WaitUntil([&] { return all->topLevelItemCount() == 3; }));
    // The two engines answer in no fixed order: rows are compared as owner, key and address.
    QTreeWidget* soft = List(TShareCategory::Soft);
    QStringList owners;
    for (int i = 0; i < soft->topLevelItemCount(); ++i) {
        const QTreeWidgetItem* r = soft->topLevelItem(i);
        EXPECT_EQ(r->text(TFrm_Share::kColPath), Utf8("D:\\soft\\tool.zip"));
        EXPECT_EQ(r->text(TFrm_Share::kColId), QStringLiteral("-1"));
        owners.append(r->text(TFrm_Share::kColOwner) + QLatin1Char(' ') + r->text(TFrm_Share::kColKey) + QLatin1Char(' ')
                      + r->text(TFrm_Share::kColIp));
    }
    owners.sort();
    EXPECT_EQ(owners, (QStringList{Utf8("丙 0C00000000C3 127.0.0.3"), Utf8("乙 0C00000000B2 127.0.0.2")}));
    QTreeWidget* other = List(TShareCategory::Other);
    ASSERT_EQ(other->topLevelItemCount(), 1);
    EXPECT_EQ(other->topLevelItem(0)->text(TFrm_Share::kColCategory), Utf8("其他共享"));
    EXPECT_EQ(other->topLevelItem(0)->text(TFrm_Share::kColName), QStringLiteral("films"));
    EXPECT_EQ(other->topLevelItem(0)->text(TFrm_Share::kColType), Utf8("目录"));

    // Re-filing and deleting do nothing on a colleague's row.
    category = Utf8("音乐共享");
    Click(all, LinkCentre(all, 0, 1));
    Click(all, LinkCentre(all, 0, 2));
    EXPECT_EQ(List(TShareCategory::Music)->topLevelItemCount(), 0);
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_EQ(all->topLevelItemCount(), 3);
    EXPECT_EQ(window->LinkAt(all, LinkCentre(all, 0, 0)), TFrm_Share::TLink::Download);

    // The local catalogue beside them, and a download under way from a colleague
    // whose file server takes the request and never answers.
    ASSERT_TRUE(WriteFile(files.file(QStringLiteral("report.doc")), QByteArray(1536, 'r')));
    window->ChooseCategory(1);
    window->AddLocalShare(files.file(QStringLiteral("report.doc")));
    window->ChooseCategory(0);
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress(b.ip), core->FilePort()));
    int fromB = 0;
    while (all->topLevelItem(fromB)->text(TFrm_Share::kColKey) != QLatin1String("0C00000000B2")
           || all->topLevelItem(fromB)->text(TFrm_Share::kColName) != QLatin1String("tool.zip"))
        ++fromB;
    savePath = into.file(QStringLiteral("tool.zip"));
    Click(all, LinkCentre(all, fromB, 0));
    ASSERT_TRUE(window->Download().Busy());
    EXPECT_EQ(window->StateLabel()->text(), Utf8("正在下载："));
    EXPECT_EQ(window->CancelButton()->text(), Utf8("取消"));
    EXPECT_EQ(window->CancelButton()->palette().color(QPalette::ButtonText), QColor(Qt::red));
    all->clearSelection();
    QCoreApplication::processEvents();
    Shot(*window, "share-window");
    // One download at a time; closing asks first and No keeps it running.
    Click(all, LinkCentre(all, fromB, 0));
    EXPECT_EQ(notices, (QStringList{Utf8("当前有文件正在下载，请稍后再操作！")}));
    answer = false;
    window->close();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->Download().Busy());
    EXPECT_EQ(asked, (QStringList{Utf8("您正在接收文件，关闭将终止接收，确定关闭？")}));
    // The panel's "取消" cancels: the state stays, nothing is reported.
    window->CancelButton()->click();
    EXPECT_FALSE(window->Download().Busy());
    EXPECT_FALSE(window->DownloadPanel()->isVisible());
    EXPECT_EQ(notices.size(), 1);
    window->OpenWindow();

    // A refresh starts the lists again: only the local entry until answers come.
    window->RefreshShares();
    EXPECT_EQ(Column(all, TFrm_Share::kColName), (QStringList{QStringLiteral("report.doc")}));
}

// Re-filing moves a local row to the new category's list and updates the all
// list; deleting asks, and a deleted entry is no longer served.
TEST_F(ShareWindow, RefileAndDeleteLocalRows)
{
    const QString path = files.file(QStringLiteral("song.mp3"));
    ASSERT_TRUE(WriteFile(path, QByteArray(512, 's')));
    window->ChooseCategory(1);
    window->AddLocalShare(path);
    QTreeWidget* all = List(TShareCategory::All);
    ASSERT_EQ(List(TShareCategory::Office)->topLevelItemCount(), 1);
    EXPECT_EQ(all->topLevelItem(0)->text(TFrm_Share::kColSize), QStringLiteral("512B"));
    window->ChooseCategory(0);

    category = Utf8("音乐共享");
    Click(all, LinkCentre(all, 0, 1));
    EXPECT_EQ(List(TShareCategory::Office)->topLevelItemCount(), 0);
    ASSERT_EQ(List(TShareCategory::Music)->topLevelItemCount(), 1);
    EXPECT_EQ(all->topLevelItem(0)->text(TFrm_Share::kColCategory), Utf8("音乐共享"));
    std::vector<TShareRow> rows;
    ASSERT_TRUE(core->Store().LoadShares(rows));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].AppType, Gbk("音乐共享"));
    // A cancelled choice changes nothing.
    category.reset();
    Click(all, LinkCentre(all, 0, 1));
    EXPECT_EQ(List(TShareCategory::Music)->topLevelItemCount(), 1);

    const QString clean = QDir::cleanPath(path);
    EXPECT_TRUE(core->Shares()->MayServe(clean, false));
    answer = false;
    Click(all, LinkCentre(all, 0, 2));
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked[0], Utf8("您确定要删除“song.mp3”共享信息吗？"));
    EXPECT_EQ(all->topLevelItemCount(), 1);
    answer = true;
    Click(all, LinkCentre(all, 0, 2));
    EXPECT_EQ(all->topLevelItemCount(), 0);
    EXPECT_EQ(List(TShareCategory::Music)->topLevelItemCount(), 0);
    EXPECT_FALSE(core->Shares()->MayServe(clean, false));
    ASSERT_TRUE(core->Store().LoadShares(rows));
    EXPECT_TRUE(rows.empty());
}
