// SPDX-License-Identifier: GPL-3.0-or-later
// What a person sees on a first day with the desktop program: Qt's dialogs in
// Chinese starting in the home folder (then where they were last used), paths
// with this system's separators, the exported history readable by Linux
// tools, a message that came late found by search, the autostart entry
// starting the same profile, imported numbers in the phone book, the sending
// side of a transfer with its name, speed and "取消", captions not cut,
// message boxes over their window and one program name.
#include "../mainwin/MainWinSupport.h"

#include "base/net/TFileBlock.h"
#include "base/net/WirePath.h"
#include "base/phonebook/TPhoneBook.h"
#include "base/settings/TDesktopMemory.h"
#include "base/settings/TSystemSetup.h"
#include "base/text/StoredText.h"
#include "gui/history/TFrm_MsgManage.h"
#include "gui/main/PageOrder.h"
#include "gui/main/TPageStrip.h"
#include "gui/phonebook/TPhoneBookPages.h"
#include "gui/settings/TfrmSystemSetup.h"
#include "gui/transfer/TFileSendPane.h"
#include "gui/transfer/TTransferHooks.h"
#include "gui/widgets/FileDialogs.h"
#include "gui/widgets/QtTranslations.h"
#include "gui/widgets/TPrompt.h"
#include "support/ScriptedPrompts.h"

#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontDialog>
#include <QLineEdit>
#include <QTimeEdit>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTcpSocket>
#include <QToolButton>
#include <QTreeWidgetItemIterator>

using namespace qem;
using namespace qem::test;

namespace {
bool HasChinese(const QString& s) { return s.contains(QRegularExpression(QStringLiteral("[\\x{4e00}-\\x{9fff}]"))); }

// Runs act on the first modal dialog of type D once it is up.
template <class D>
void WhenModal(std::function<void(D*)> act)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        auto* d = qobject_cast<D*>(QApplication::activeModalWidget());
        if (!d || !d->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(d);
    });
    timer->start();
}

QStringList ButtonTexts(QWidget* w)
{
    QStringList texts;
    for (QAbstractButton* b : w->findChildren<QAbstractButton*>())
        if (b->isVisible() && !b->text().isEmpty()) texts << b->text();
    return texts;
}

} // namespace

// Qt's own dialogs speak Chinese; a file dialog starts in the home folder, then
// in the folder last used for the same purpose, which the profile keeps.
TEST(FirstDay, QtDialogsInChineseStartAtHomeThenWhereLastUsed)
{
    ASSERT_TRUE(LoadQtTranslations()) << "qt6-translations-l10n is missing";
    TWindowCopy a(2, Utf8("张三"), 47610, false);
    ASSERT_TRUE(a.started) << a.error.toStdString();

    QString caption, folder, lookIn;
    QStringList buttons;
    WhenModal<QFileDialog>([&](QFileDialog* d) {
        caption = d->windowTitle();
        folder = d->directory().absolutePath();
        if (auto* l = d->findChild<QLabel*>(QStringLiteral("lookInLabel"))) lookIn = l->text();
        buttons = ButtonTexts(d);
        d->reject();
    });
    EXPECT_TRUE(prompt::SaveFile(a.window.get(), dialog_purpose::kExport, Utf8("导出")).isEmpty());
    EXPECT_EQ(caption, Utf8("导出"));
    EXPECT_EQ(folder, QDir::homePath());
    EXPECT_TRUE(HasChinese(lookIn)) << lookIn.toStdString();
    EXPECT_TRUE(buttons.contains(Utf8("取消"))) << buttons.join(QLatin1Char('|')).toStdString();

    QString fontCaption;
    QStringList fontButtons;
    WhenModal<QFontDialog>([&](QFontDialog* d) {
        fontCaption = d->windowTitle();
        fontButtons = ButtonTexts(d);
        d->reject();
    });
    bool ok = false;
    QFontDialog::getFont(&ok, a.window.get());
    EXPECT_TRUE(HasChinese(fontCaption)) << fontCaption.toStdString();
    EXPECT_TRUE(fontButtons.contains(Utf8("取消")) && fontButtons.contains(Utf8("确定")));

    // A folder used for exports is where the next export dialog starts, also in
    // the next run of the program (the profile's store keeps it).
    TempHome place;
    RememberDialogFolder(dialog_purpose::kExport, place.file(QStringLiteral("history.txt")), false);
    WhenModal<QFileDialog>([&](QFileDialog* d) {
        folder = d->directory().absolutePath();
        d->reject();
    });
    prompt::SaveFile(a.window.get(), dialog_purpose::kExport, Utf8("导出"));
    EXPECT_EQ(folder, QDir(place.path()).absolutePath());
    EXPECT_EQ(TDesktopMemory(a.core->Store()).LastFolder("export"), QDir(place.path()).absolutePath());
    EXPECT_EQ(TDesktopMemory(a.core->Store()).StartFolder("spreadsheet"), QDir::homePath());
}

// The history: a visible "导出" button whose file is UTF-8 with LF unless GBK or
// CR LF is chosen, and a search that finds what came after the window opened.
TEST(FirstDay, ExportButtonWritesUtf8AndSearchFollowsTheClock)
{
    TCopy a(2, Utf8("张三"), 47620, false);
    ASSERT_TRUE(a.started) << a.error.toStdString();
    auto add = [&](const char* text, const QDateTime& when) {
        TMessageEntry e;
        e.Key = TestKey(3);
        e.Name = Gbk("李四");
        e.SendName = Gbk("李四");
        e.IsRead = 1;
        e.SendDate = when;
        e.StoredText = EncodeStoredText(Gbk(text));
        e.Font.FontName = Gbk("宋体");
        ASSERT_TRUE(a.core->Store().AddUserMessage(e));
    };
    add("早上好", QDateTime::currentDateTime().addSecs(-3600));

    TFrm_MsgManage window(*a.core);
    QString exportTo;
    TScriptedPrompts prompts;
    prompts.Respond = [&](const TPromptRequest& r) {
        TPromptAnswer reply;
        reply.Paths = {exportTo};
        reply.Filter = r.SelectedFilter; // the dialog's default kept
        return reply;
    };
    window.ShowWindow();
    ASSERT_TRUE(window.ExportButton()->isVisible());
    EXPECT_EQ(window.ExportButton()->text(), Utf8("导出"));
    QStringList items;
    for (QAction* action : window.ExportButton()->menu()->actions()) items << action->text();
    EXPECT_EQ(items, (QStringList{Utf8("导出当前页"), Utf8("导出全部页")}));
    EXPECT_EQ(TFrm_MsgManage::ExportFilters().size(), 4);
    EXPECT_TRUE(TFrm_MsgManage::ExportFilters().first().contains(QStringLiteral("UTF-8, LF")));

    // A message that arrives once the window has been open for a moment.
    const QTime opened = window.EndTime()->time();
    ASSERT_TRUE(WaitUntil([&] { return QTime::currentTime().second() != opened.second(); }));
    add("下午开会", QDateTime::currentDateTime());
    window.TextEdit()->setText(Utf8("开会"));
    window.Search();
    EXPECT_EQ(window.CaptionLabel()->text(), Utf8("  搜索到1条记录"));
    EXPECT_TRUE(window.EndFollowsClock());

    TempHome out;
    exportTo = out.file(QStringLiteral("history"));
    window.ExportButton()->menu()->actions().at(1)->trigger();
    QFile file(out.file(QStringLiteral("history.txt")));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    EXPECT_TRUE(bytes.contains(Utf8("下午开会\n").toUtf8())) << bytes.toStdString();
    EXPECT_FALSE(bytes.contains('\r'));

    // An end the user sets stays as set.
    window.EndDate()->setDate(QDate::currentDate().addDays(-1));
    EXPECT_FALSE(window.EndFollowsClock());
    window.BeginDate()->setDate(QDate::currentDate().addDays(-2));
    window.Search();
    EXPECT_EQ(window.EndDate()->date(), QDate::currentDate().addDays(-1));
    EXPECT_EQ(window.CaptionLabel()->text(), Utf8("  没有搜索到结果"));
}

// The settings dialog's first OK makes an autostart entry that starts this very
// profile, and says so once.
TEST(FirstDay, AutostartEntryStartsTheSameProfileAndIsToldOnce)
{
    TCopy a(2, Utf8("张三"), 47630, false);
    ASSERT_TRUE(a.started) << a.error.toStdString();
    TempHome config;
    const QString home = a.home.file(QStringLiteral("my profile"));
    TAutostart::SetProgramArguments({QStringLiteral("--home"), home, QStringLiteral("--ip"), TestIp(2)});
    TfrmSystemSetup setup(*a.core);
    TScriptedPrompts prompts;
    setup.Autostart = TAutostart::ForThisProgram();
    setup.Autostart.Folder = config.file(QStringLiteral("autostart"));
    setup.Open();
    ASSERT_TRUE(setup.Accept());
    const QStringList told = prompts.Texts(TPromptType::Tell);
    ASSERT_EQ(told.size(), 1);
    EXPECT_TRUE(told.first().contains(QDir::toNativeSeparators(setup.Autostart.EntryPath())))
        << told.first().toStdString();

    QFile entry(setup.Autostart.EntryPath());
    ASSERT_TRUE(entry.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(entry.readAll());
    EXPECT_TRUE(text.contains(QStringLiteral("\nName=Qem2010\n")));
    EXPECT_TRUE(text.contains(QStringLiteral("\" \"--home\" \"") + home + QStringLiteral("\" \"--ip\" \"") + TestIp(2)
                              + QStringLiteral("\"\n")))
        << text.toStdString();

    setup.Open();
    ASSERT_TRUE(setup.Accept());
    EXPECT_EQ(prompts.Texts(TPromptType::Tell).size(), 1) << "told once";
    TAutostart::SetProgramArguments({});
}

// Numbers imported from a spreadsheet are in the phone-book tree; the one-time
// hints are given once per profile; captions are whole; one program name.
TEST(FirstDay, MainWindowShowsImportedNumbersWholeCaptionsAndHintsOnce)
{
    TWindowCopy a(2, Utf8("张三"), 47640, false);
    ASSERT_TRUE(a.started) << a.error.toStdString();
    TfrmAO& w = *a.window;
    w.show();
    EXPECT_EQ(w.windowTitle(), QStringLiteral("Qem2010"));

    const TSheetResult imported =
        a.core->PhoneBook().ImportContacts(sourceDir() + QStringLiteral("/tests/unit/phonebook/sheets/linkman.xls"));
    ASSERT_TRUE(imported.Ok) << imported.Message.toStdString();
    QTreeWidgetItem* number = nullptr;
    for (QTreeWidgetItemIterator it(w.PhoneBookTree()); *it; ++it)
        if ((*it)->text(0) == QStringLiteral("13800138000")) number = *it;
    ASSERT_NE(number, nullptr) << "the imported number is not in the tree";
    ASSERT_NE(number->parent(), nullptr);
    EXPECT_NE(number->parent()->parent(), nullptr) << "a number node under its contact";

    auto* show = w.findChild<QPushButton*>(QStringLiteral("btnShowGroup"));
    ASSERT_NE(show, nullptr);
    w.PageStrip()->ShowPage(kPageGroups);
    QCoreApplication::processEvents();
    EXPECT_EQ(show->text(), Utf8("查看网内群信息"));
    EXPECT_GE(show->width(), show->sizeHint().width()) << "the caption is cut";

    const QString hint = Utf8("截图已复制到剪贴板。");
    EXPECT_TRUE(w.SayOnce("capture-clipboard", hint));
    auto* line = w.findChild<QLabel*>(QStringLiteral("lblHint"));
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(line->text(), hint);
    EXPECT_FALSE(w.SayOnce("capture-clipboard", hint));
    EXPECT_TRUE(w.SayOnce("close-to-tray", hint)) << "each hint on its own";
    TfrmAO again(*a.core);
    EXPECT_FALSE(again.SayOnce("capture-clipboard", hint)) << "the profile remembers";
    again.TearDown();
}

// A message box opens over the window it belongs to, wherever that window is.
TEST(FirstDay, MessageBoxOpensOverItsWindow)
{
    QWidget owner;
    owner.resize(400, 300);
    const QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    owner.move(work.topLeft() + QPoint(20, 20));
    owner.show();
    QPoint centre;
    WhenDialogOpen([&](TfrmDlg* dlg) {
        centre = dlg->frameGeometry().center();
        dlg->OkButton()->click();
    });
    prompt::Notice(&owner, Utf8("文件发送完成"));
    EXPECT_LE((centre - owner.frameGeometry().center()).manhattanLength(), 2);
}

// The sending side of a transfer: the item's name, the size, speed and time
// left while the colleague downloads, and "取消", which stops it through the
// transfer service; the notice names the path as this system writes it.
TEST(FirstDay, SenderSeesTheDownloadAndCancelsIt)
{
    TCopy a(2, Utf8("张三"), 47650, true);
    TCopy b(3, Utf8("李四"), 47650, true);
    ASSERT_TRUE(a.started && b.started);
    ASSERT_TRUE(WaitUntil([&] { return a.core->Users().Find(TestKey(3)) != nullptr; }));

    // Larger than the socket buffers, so the download waits for a reader that never reads.
    TempHome files;
    const QString big = files.file(QStringLiteral("plans 2026/report.bin"));
    QDir().mkpath(QFileInfo(big).path());
    {
        QFile f(big);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        ASSERT_TRUE(f.resize(256LL << 20));
    }
    TFileSendPane pane(*a.core, TestKey(3));
    pane.show();
    TOfferItem item;
    QString refusal;
    ASSERT_TRUE(TTransfers::CheckOfferPath(big, item, &refusal)) << refusal.toStdString();
    ASSERT_TRUE(a.core->Transfers().SendOffer(TestKey(3), {item}));

    // 李四's copy asks for the file from its own address and then stops reading.
    QTcpSocket taker;
    ASSERT_TRUE(taker.bind(QHostAddress(TestIp(3))));
    taker.connectToHost(QHostAddress(TestIp(2)), a.core->FilePort());
    ASSERT_TRUE(taker.waitForConnected(10000));
    TFileBlock request;
    request.BlockKind = kRequestFile;
    request.Purpose = kPurposeConversation;
    request.ItemName = item.Path;
    taker.write(WriteFileBlock(request));
    ASSERT_TRUE(taker.waitForBytesWritten(10000));
    taker.setReadBufferSize(1);

    ASSERT_TRUE(WaitUntil([&] { return pane.CancelButton()->isVisible(); }));
    EXPECT_EQ(pane.NameLabel()->text(), Utf8("对方正在接收：report.bin"));
    EXPECT_EQ(pane.NameLabel()->toolTip(), QDir::toNativeSeparators(big));
    EXPECT_EQ(pane.CancelButton()->text(), Utf8("取消"));
    EXPECT_TRUE(pane.CountLabel()->text().endsWith(QStringLiteral("/256.00M")));
    if (const QString out = qEnvironmentVariable("QEM_SCREENSHOT_DIR"); !out.isEmpty()) {
        pane.resize(360, 220);
        QCoreApplication::processEvents();
        EXPECT_TRUE(pane.grab().save(QDir(out).filePath(QStringLiteral("transfer-send-progress.png"))));
    }

    pane.CancelButton()->click();
    ASSERT_TRUE(WaitUntil([&] { return !pane.CancelButton()->isVisible(); }));
    // The conversation's notices (stored unread until its window shows them).
    QStringList notices;
    ASSERT_TRUE(WaitUntil([&] {
        notices.clear();
        std::vector<TTalkRow> rows;
        if (!a.core->Store().LoadUnreadUserMessages(TestKey(3), rows)) return false;
        for (const TTalkRow& r : rows) notices << GbkToUnicode(DecodeStoredText(r.SendMsg));
        return notices.contains(Utf8("消息：你取消了文件发送"));
    })) << notices.join(QLatin1Char('|')).toStdString();
    EXPECT_TRUE(notices.contains(Utf8("消息：李四 开始接收‘") + QDir::toNativeSeparators(big) + Utf8("’")))
        << notices.join(QLatin1Char('|')).toStdString();
}

// Speed and time left as the pane writes them.
TEST(FirstDay, RateTexts)
{
    const struct {
        qint64 bytes, total, ms;
        const char* text;
    } cases[] = {
        {0, 100, 1000, ""},
        {10LL << 20, 100LL << 20, 1000, "10.0 MB/s  剩余 0:09"},
        {512 << 10, 1LL << 30, 1000, "512 KB/s  剩余 34:07"},
        {1 << 20, 8LL << 30, 1000, "1.0 MB/s  剩余 2:16:31"},
    };
    for (const auto& c : cases) EXPECT_EQ(TransferRateText(c.bytes, c.total, c.ms), Utf8(c.text)) << c.text;
}
