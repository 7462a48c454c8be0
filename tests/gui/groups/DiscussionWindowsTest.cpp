// SPDX-License-Identifier: GPL-3.0-or-later
// The discussion-group dialog and the discussion window with its whiteboard, with
// running copies on loopback addresses. Each test has ports of its own: 25611 and
// up, three per test.
#include <gtest/gtest.h>

#include "base/groups/TGroupService.h"
#include "base/groups/TWhiteboard.h"
#include "base/text/Gbk.h"
#include "gui/chat/TMessageView.h"
#include "gui/groups/GroupUserList.h"
#include "gui/groups/TBoardCanvas.h"
#include "gui/groups/TGroupWindows.h"
#include "gui/groups/TfrmBBS.h"
#include "gui/groups/TfrmCreateBBS.h"
#include "gui/mainwin/MainWinSupport.h"
#include "support/ScriptedPrompts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPdfWriter>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QMouseEvent>
#include <QToolButton>
#include <QTreeWidget>

using namespace qem;
using namespace qem::test;

namespace {

QString OutputDir() { return qEnvironmentVariable("QEM_SCREENSHOT_DIR"); }

void Shot(QWidget* w, const QString& name)
{
    if (OutputDir().isEmpty()) return;
    QDir().mkpath(OutputDir());
    QCoreApplication::processEvents();
    w->grab().save(OutputDir() + QLatin1Char('/') + name);
}

// Two copies that know each other, each with the group windows of a desktop program.
struct TwoDesks {
    TCopy a;
    TCopy b;
    std::unique_ptr<TGroupWindows> wa, wb;
    explicit TwoDesks(quint16 port) : a(2, QStringLiteral("张伟"), port, true), b(3, QStringLiteral("李娜"), port, true) {}
    bool Start()
    {
        if (!a.started || !b.started) return false;
        wa = std::make_unique<TGroupWindows>(*a.core);
        wb = std::make_unique<TGroupWindows>(*b.core);
        return WaitUntil([&] {
            const TUserObject* u = a.core->Users().Find(TestKey(3));
            const TUserObject* v = b.core->Users().Find(TestKey(2));
            return u && u->Online && v && v->Online;
        });
    }
    // A discussion group of both, made through the dialog on A.
    QByteArray Create(const QString& name)
    {
        TfrmCreateBBS* dlg = wa->NewDiscussion(TestKey(3));
        dlg->NameEdit()->setText(name);
        const QByteArray id = dlg->Confirm();
        if (!WaitUntil([&] {
                const TGroupEntry* e = b.core->Groups()->Find(id);
                return e && e->Active() && e->Members.size() == 2 && a.core->Groups()->Find(id)->Members.size() == 2;
            }))
            return {};
        return id;
    }
};

void Mouse(QWidget* w, QEvent::Type type, QPoint at)
{
    const Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), button, held, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &e);
}

QTreeWidgetItem* Row(TfrmBBS* w, const QByteArray& key)
{
    for (int i = 0; i < w->MemberList()->topLevelItemCount(); ++i)
        if (w->MemberList()->topLevelItem(i)->text(TfrmBBS::ColKey).toLatin1() == key) return w->MemberList()->topLevelItem(i);
    return nullptr;
}

} // namespace

// The dialog in its modes: a new group with the partner checked opens its window;
// the member mode shows the members and removes the one unchecked.
TEST(DiscussionWindows, CreateBBSModes)
{
    TwoDesks t(25611);
    ASSERT_TRUE(t.Start());
    TfrmCreateBBS* dlg = t.wa->NewDiscussion(TestKey(3));
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("新建讨论组"));
    EXPECT_EQ(dlg->IdEdit()->text().size(), 20);
    ASSERT_NE(dlg->List()->RowOf(TestKey(2)), nullptr);
    EXPECT_EQ(dlg->List()->RowOf(TestKey(2))->checkState(0), Qt::Checked);
    EXPECT_EQ(dlg->List()->RowOf(TestKey(3))->checkState(0), Qt::Checked);
    dlg->NameEdit()->setText(QStringLiteral("新产品发布会筹备工作"));
    Shot(dlg, QStringLiteral("discussion-create.png"));
    const QByteArray id = dlg->Confirm();
    ASSERT_FALSE(id.isEmpty());
    EXPECT_FALSE(dlg->isVisible());
    // 27 bytes with the prefix: cut to whole characters within 20.
    EXPECT_EQ(t.a.core->Groups()->Find(id)->Info.GroupName, Gbk("讨论组-新产品发布会"));
    TfrmBBS* w = t.wa->Discussion(id);
    ASSERT_NE(w, nullptr);   // the mode of a chat window opens the window
    EXPECT_EQ(w->windowTitle(), QStringLiteral("讨论组-新产品发布会  (") + QString::fromLatin1(id) + QLatin1Char(')'));
    ASSERT_TRUE(WaitUntil([&] { return t.b.core->Groups()->Find(id) && Row(w, TestKey(3)); }));

    dlg = t.wa->ChangeDiscussionMembers(id);
    EXPECT_EQ(dlg->windowTitle(), QStringLiteral("修改讨论组成员"));
    EXPECT_FALSE(dlg->NameEdit()->isEnabled());
    EXPECT_EQ(dlg->IdEdit()->text(), QString::fromLatin1(id));
    ASSERT_EQ(dlg->List()->RowOf(TestKey(3))->checkState(0), Qt::Checked);
    dlg->List()->RowOf(TestKey(3))->setCheckState(0, Qt::Unchecked);
    dlg->Confirm();
    ASSERT_TRUE(WaitUntil([&] { return !t.b.core->Groups()->Find(id)->Active(); }));
    ASSERT_TRUE(WaitUntil([&] { return Row(w, TestKey(3)) == nullptr; }));
    EXPECT_TRUE(t.a.core->Groups()->Find(id)->Active());
}

// Presenting and viewing between two windows: the layouts of the states, the
// presenter mark, a picture of the drawing on the viewer's side, saving it, and the
// viewer back to 600 x 537 when the presenter ends.
TEST(DiscussionWindows, PresentViewSaveAndEnd)
{
    TwoDesks t(25614);
    ASSERT_TRUE(t.Start());
    const QByteArray id = t.Create(QStringLiteral("周会"));
    ASSERT_FALSE(id.isEmpty());
    TfrmBBS* wa = t.wa->ShowDiscussion(id);
    TfrmBBS* wb = t.wb->ShowDiscussion(id);
    ASSERT_TRUE(wa && wb);
    EXPECT_EQ(wb->size(), QSize(600, 537));
    EXPECT_FALSE(wb->BoardPane()->isVisible());
    TScriptedPrompts prompts; // every question answered yes
    prompts.Respond = [](const TPromptRequest&) { return TPromptAnswer{true, {}, {}}; };

    wa->StartBoard();
    EXPECT_EQ(wa->BoardState(), kBoardPresenting);
    EXPECT_TRUE(wa->isMaximized());
    EXPECT_TRUE(wa->BoardPane()->isVisible());
    EXPECT_TRUE(wa->PenBar()->isVisible());
    EXPECT_FALSE(wa->ReceivePane()->isVisible());
    // Something on the board: a rectangle dragged with the pen.
    TBoardCanvas* canvas = wa->Canvas();
    Mouse(canvas, QEvent::MouseButtonPress, QPoint(40, 40));
    Mouse(canvas, QEvent::MouseMove, QPoint(200, 120));
    Mouse(canvas, QEvent::MouseButtonRelease, QPoint(200, 120));
    EXPECT_EQ(QColor(canvas->Picture().pixel(40, 80)), QColor(Qt::red));
    // The board travels as a bitmap of 8 bits per pixel.
    const QByteArray bitmap = BoardBitmap(canvas->Picture());
    ASSERT_GT(bitmap.size(), 54);
    EXPECT_EQ(bitmap.left(2), QByteArrayLiteral("BM"));
    EXPECT_EQ(quint8(bitmap[28]), 8);

    ASSERT_TRUE(WaitUntil([&] { QTreeWidgetItem* r = Row(wb, TestKey(2)); return r && r->text(TfrmBBS::ColBoard) == QStringLiteral("接收"); }));
    wa->activateWindow();
    ASSERT_TRUE(WaitUntil([&] { return wa->isActiveWindow(); }));
    wb->ViewBoard(TestKey(2));
    EXPECT_EQ(wb->BoardState(), kBoardViewing);
    EXPECT_EQ(Row(wb, TestKey(2))->text(TfrmBBS::ColBoard), QStringLiteral("停止"));
    EXPECT_TRUE(wb->isMaximized());
    EXPECT_TRUE(wb->ReceivePane()->isVisible());
    EXPECT_FALSE(wb->PenBar()->isVisible());
    EXPECT_TRUE(wb->StopButton()->isEnabled());
    ASSERT_TRUE(WaitUntil([&] { return !wb->ReceivedPicture()->pixmap().isNull(); }));
    ASSERT_TRUE(WaitUntil([&] { return Row(wa, TestKey(3))->text(TfrmBBS::ColViewer) == QStringLiteral("1"); }));
    const QImage got = wb->ReceivedPicture()->pixmap().toImage();
    EXPECT_EQ(QColor(got.pixel(40, 80)), QColor(Qt::red));
    Shot(wa, QStringLiteral("discussion-board-presenting.png"));
    Shot(wb, QStringLiteral("discussion-board-viewing.png"));

    QTemporaryDir dir;
    const struct {
        const char* chosen;
        bool jpeg;
        const char* written;
    } saves[] = {{"shot", true, "shot.jpg"}, {"shot.JPG", true, "shot.JPG"}, {"pic", false, "pic.bmp"}, {"pic.BMP", false, "pic.BMP"}};
    for (const auto& s : saves) {
        SCOPED_TRACE(s.chosen);
        ASSERT_TRUE(wb->SaveReceivedPicture(dir.filePath(QString::fromLatin1(s.chosen)), s.jpeg));
        EXPECT_FALSE(QImage(dir.filePath(QString::fromLatin1(s.written))).isNull());
    }

    // The presenter ends: the viewer is idle again, normal and 600 x 537.
    wa->EndBoard();
    EXPECT_EQ(wa->BoardState(), kBoardIdle);
    ASSERT_TRUE(WaitUntil([&] { return wb->BoardState() == kBoardIdle; }));
    EXPECT_FALSE(wb->isMaximized());
    EXPECT_EQ(wb->size(), QSize(600, 537));
    EXPECT_FALSE(wb->BoardPane()->isVisible());
    EXPECT_FALSE(wb->SaveButton()->isEnabled());
    EXPECT_TRUE(Row(wb, TestKey(2))->text(TfrmBBS::ColBoard).isEmpty());
    // Both notices show as notice lines in the viewer's conversation.
    ASSERT_TRUE(WaitUntil([&] { return wb->View()->toPlainText().contains(QStringLiteral("张伟 结束了白板")); }));
    EXPECT_TRUE(wb->View()->toPlainText().contains(QStringLiteral("张伟 发起了白板")));
    Shot(wb, QStringLiteral("discussion-window.png"));
}

// Documents on the board: a text file, drawing over it and back, and Word files
// converted in the background by the converter found on the PATH (here a stand-in
// that writes a prepared PDF when told to) or refused when there is none.
TEST(DiscussionWindows, DocumentsOnTheBoard)
{
    TwoDesks t(25617);
    ASSERT_TRUE(t.Start());
    const QByteArray id = t.Create(QStringLiteral("文档"));
    ASSERT_FALSE(id.isEmpty());
    TfrmBBS* w = t.wa->ShowDiscussion(id);
    ASSERT_NE(w, nullptr);
    TScriptedPrompts prompts; // every question answered yes
    prompts.Respond = [](const TPromptRequest&) { return TPromptAnswer{true, {}, {}}; };
    w->StartBoard();

    QTemporaryDir dir;
    const QString text = dir.filePath(QStringLiteral("agenda.txt"));
    {
        QFile f(text);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("1. Release plan\n2. Test report\n");
    }
    w->LoadDocument(text, TfrmBBS::TDocument::Text);
    EXPECT_EQ(w->Document(), TfrmBBS::TDocument::Text);
    EXPECT_TRUE(w->CloseFileButton()->isEnabled());
    EXPECT_FALSE(w->PenBar()->isVisible());
    w->HandwritingButton()->setChecked(true);
    EXPECT_TRUE(w->Canvas()->isVisible());
    EXPECT_TRUE(w->PenBar()->isVisible());
    EXPECT_FALSE(w->CloseFileButton()->isEnabled());
    EXPECT_EQ(w->HandwritingButton()->toolTip(), QStringLiteral("文件模式"));
    w->HandwritingButton()->setChecked(false);
    EXPECT_EQ(w->HandwritingButton()->toolTip(), QStringLiteral("手写模式"));
    w->CloseDocument();
    EXPECT_EQ(w->Document(), TfrmBBS::TDocument::None);
    EXPECT_FALSE(w->HandwritingButton()->isEnabled());

    // No converter: refused with a message, nothing loaded.
    const QByteArray path = qgetenv("PATH");
    const QString bin = dir.filePath(QStringLiteral("bin"));
    QDir().mkpath(bin);
    qputenv("PATH", QFile::encodeName(bin));
    int ready = 0;
    bool readyOk = true;
    QObject::connect(w, &TfrmBBS::documentReady, w, [&](bool ok) { ++ready; readyOk = ok; });
    w->LoadDocument(dir.filePath(QStringLiteral("plan.docx")), TfrmBBS::TDocument::Word);
    EXPECT_EQ(ready, 1);
    EXPECT_FALSE(readyOk);
    EXPECT_TRUE(prompts.LastText().contains(QStringLiteral("LibreOffice")));
    EXPECT_EQ(w->Document(), TfrmBBS::TDocument::None);

    // A stand-in converter: waits for a go file, then copies the prepared PDF.
    const QString prepared = dir.filePath(QStringLiteral("prepared.pdf"));
    {
        QPdfWriter pdf(prepared);
        pdf.setResolution(96);
        QPainter p(&pdf);
        QFont f = p.font();
        f.setPixelSize(40);
        f.setBold(true);
        p.setFont(f);
        p.drawText(QPoint(60, 100), QStringLiteral("Release plan"));
        f.setPixelSize(20);
        f.setBold(false);
        p.setFont(f);
        for (int i = 1; i <= 5; ++i) p.drawText(QPoint(60, 140 + i * 36), QStringLiteral("%1. Milestone %1").arg(i));
    }
    const QString go = dir.filePath(QStringLiteral("go"));
    {
        QFile f(bin + QStringLiteral("/soffice"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nout=\"\"\nwhile [ $# -gt 1 ]; do [ \"$1\" = --outdir ] && out=\"$2\"; shift; done\n"
                "while [ ! -e '" + QFile::encodeName(go) + "' ]; do sleep 0.05; done\n"
                "cp '" + QFile::encodeName(prepared) + "' \"$out/$(basename \"${1%.*}\").pdf\"\n");
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);   // the stand-in first, the tools it uses after it
    w->LoadDocument(dir.filePath(QStringLiteral("plan.docx")), TfrmBBS::TDocument::Word);
    // The window goes on while the converter works, showing its progress.
    EXPECT_TRUE(w->ConvertProgress()->isVisible());
    QCoreApplication::processEvents();
    EXPECT_EQ(w->Document(), TfrmBBS::TDocument::None);
    QFile(go).open(QIODevice::WriteOnly);
    ASSERT_TRUE(WaitUntil([&] { return ready == 2; }));
    EXPECT_TRUE(readyOk);
    EXPECT_EQ(w->Document(), TfrmBBS::TDocument::Word);
    EXPECT_FALSE(w->ConvertProgress()->isVisible());
    // The converted pages show on the board.
    ASSERT_TRUE(WaitUntil([&] {
        const QImage shown = w->DrawArea()->grab().toImage();
        for (int y = 0; y < shown.height(); y += 2)
            for (int x = 0; x < shown.width(); x += 2)
                if (qGray(shown.pixel(x, y)) < 60) return true;
        return false;
    }));
    Shot(w, QStringLiteral("discussion-board-document.png"));
    qputenv("PATH", path);
    w->close();
}
