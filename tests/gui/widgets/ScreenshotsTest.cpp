// SPDX-License-Identifier: GPL-3.0-or-later
// Renders each widget into a PNG file for a person to look at. Runs only when
// QEM_SCREENSHOT_DIR names the folder to write into.
#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QStandardItemModel>
#include <QStyle>
#include <QTreeView>

#include <gtest/gtest.h>

#include "GuiWait.h"
#include "gui/widgets/TGradientHeaderView.h"
#include "gui/widgets/TUserHintWindow.h"
#include "gui/widgets/TfrmDlg.h"
#include "gui/widgets/TfrmPopNotice.h"

using qem::test::WaitUntil;

namespace {

// Reads the folder from the environment on every call; when the variable is unset the result is
// empty, and the test takes that as the signal to skip.
QString OutputDir()
{
    return QString::fromLocal8Bit(qgetenv("QEM_SCREENSHOT_DIR"));
}

// Grabs the widget as it renders now and writes it as name.png into the output folder; a failing
// ASSERT here returns only from Save, so the test goes on to the next widget.
void Save(QWidget& widget, const QString& name)
{
    const QImage image = widget.grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(QDir(OutputDir()).filePath(name + QStringLiteral(".png"))));
}

} // namespace

TEST(Screenshots, EachWidget)
{
    // Skipped rather than failed, so ordinary runs never write to disk.
    if (OutputDir().isEmpty()) GTEST_SKIP() << "set QEM_SCREENSHOT_DIR to write the pictures";
    // mkpath also creates any missing parent folders, and it succeeds when the folder already
    // exists.
    QDir().mkpath(OutputDir());

    {
        // Each dialog is constructed and shown, not run, so no modal loop blocks the test; the
        // three cover Information, Question with a Cancel button, and Error.
        qem::TfrmDlg notice(nullptr, QStringLiteral("提示"), QStringLiteral("数据库更新失败，程序即将退出！"),
                            qem::TDlgIcon::Information, false);
        notice.show();
        Save(notice, QStringLiteral("dlg_notice"));
        qem::TfrmDlg ask(nullptr, QStringLiteral("询问"),
                         QStringLiteral("导入数据失败，是否继续运行？（继续运行会丢失以前数据）"),
                         qem::TDlgIcon::Question, true);
        ask.show();
        Save(ask, QStringLiteral("dlg_ask"));
        qem::TfrmDlg error(nullptr, QStringLiteral("错误"), QStringLiteral("文件格式不正确！"), qem::TDlgIcon::Error,
                           false);
        error.show();
        Save(error, QStringLiteral("dlg_error"));
    }
    {
        // The colour is set before ShowAt; the second hint below keeps the default fill.
        qem::TUserHintWindow hint;
        hint.SetColor(QColor(255, 255, 205));
        const QPixmap warning =
            QApplication::style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(16, 16);
        hint.ShowAt(QPoint(400, 400), 30, warning, QStringLiteral("你不能频繁使用闪屏振动！"));
        Save(hint, QStringLiteral("hint_warning"));
        qem::TUserHintWindow plain;
        plain.ShowAt(QPoint(400, 400), 30, QPixmap(), QStringLiteral("消息内容不能为空！"));
        Save(plain, QStringLiteral("hint_plain"));
    }
    {
        qem::TfrmPopNotice notice;
        // The notice slides in over time, so the grab waits until State reports Shown; ClosePopup
        // takes it away before the next block.
        notice.Popup(QStringLiteral("新消息"), QStringLiteral("\n\r张三：\n\r\n\r 你好，今天下午..."),
                     QStringLiteral("1001122334455"), 30);
        ASSERT_TRUE(WaitUntil([&] { return notice.State() == qem::TfrmPopNotice::TState::Shown; }));
        Save(notice, QStringLiteral("popnotice"));
        notice.ClosePopup();
    }
    {
        // The model takes ownership of each QStandardItem handed to setItem, so the raw new below
        // leaks nothing.
        QStandardItemModel model(3, 4);
        model.setHorizontalHeaderLabels({QStringLiteral("姓名"), QStringLiteral("IP地址"),
                                         QStringLiteral("计算机名"), QStringLiteral("状态")});
        const char* rows[][4] = {{"张三", "192.168.1.10", "ZHANGSAN-PC", "在线"},
                                 {"李四", "192.168.1.11", "LISI", "离开"},
                                 {"王五", "192.168.1.12", "WANGWU-PC", "忙碌"}};
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) model.setItem(r, c, new QStandardItem(QString::fromUtf8(rows[r][c])));
        QTreeView view;
        view.setRootIsDecorated(false);
        // Install is called before setModel, the same order the header test uses.
        qem::TGradientHeaderView::Install(&view);
        view.setModel(&model);
        view.header()->resizeSection(0, 70);
        view.header()->resizeSection(1, 110);
        view.header()->resizeSection(2, 110);
        view.resize(380, 120);
        view.show();
        Save(view, QStringLiteral("listview_header"));
    }

    {
        // The whole screen: the box centred, the notice in the corner, a hint over a point.
        qem::TfrmDlg box(nullptr, QStringLiteral("提示"), QStringLiteral("MAC地址获取失败，程序即将退出！"),
                         qem::TDlgIcon::Warning, false);
        box.show();
        qem::TfrmPopNotice notice;
        notice.Popup(QStringLiteral("提示"), QStringLiteral("\n\r李四：\n\r\n\r 上线了"), QStringLiteral("3AB"), 30);
        qem::TUserHintWindow hint;
        hint.ShowAt(QPoint(200, 200), 30, QPixmap(), QStringLiteral("消息内容不能为空！"));
        ASSERT_TRUE(WaitUntil([&] { return notice.State() == qem::TfrmPopNotice::TState::Shown; }));
        // One more round of events lets the last window that was shown paint before the screen is
        // grabbed.
        QCoreApplication::processEvents();
        // grabWindow(0) captures the whole screen rather than one widget, so the picture shows
        // where each window placed itself.
        const QPixmap screen = QGuiApplication::primaryScreen()->grabWindow(0);
        EXPECT_TRUE(screen.save(QDir(OutputDir()).filePath(QStringLiteral("desktop.png"))));
    }
}
