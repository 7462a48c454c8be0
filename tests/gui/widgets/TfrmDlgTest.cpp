// SPDX-License-Identifier: GPL-3.0-or-later
#include <QApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

#include "gui/widgets/TPrompt.h"
#include "gui/widgets/TfrmDlg.h"

using qem::TDlgIcon;
using qem::TfrmDlg;

namespace {

// Runs `act` on the message box once it is up (the box runs its own loop).
void WhenOpen(std::function<void(TfrmDlg*)> act)
{
    // The timer has no parent; it polls every 10 ms and deletes itself through deleteLater once it
    // has run act.
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        // Run blocks inside the box's modal loop, so the box is found through activeModalWidget;
        // ticks that come before it is visible just return.
        auto* dlg = qobject_cast<TfrmDlg*>(QApplication::activeModalWidget());
        if (!dlg || !dlg->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        act(dlg);
    });
    timer->start();
}

} // namespace

TEST(TfrmDlg, AnswersTrueOnlyForOk)
{
    enum class Press { Ok, Cancel, Escape };
    struct Case { bool withCancel; Press press; bool expected; };
    const Case cases[] = {
        {false, Press::Ok, true},
        {false, Press::Escape, false},
        {true, Press::Ok, true},
        {true, Press::Cancel, false},
        {true, Press::Escape, false},
    };
    for (const Case& c : cases) {
        // This records whether the box counted itself as open while it was up.
        bool openSeen = false;
        WhenOpen([&](TfrmDlg* dlg) {
            openSeen = TfrmDlg::IsAnyOpen();
            EXPECT_EQ(dlg->CancelButton() != nullptr, c.withCancel);
            if (c.press == Press::Ok) {
                dlg->OkButton()->click();
            } else if (c.press == Press::Cancel) {
                dlg->CancelButton()->click();
            } else {
                // Escape goes straight to the dialog as a key press without touching any button;
                // the table expects false for it with or without Cancel.
                QKeyEvent esc(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(dlg, &esc);
            }
        });
        // WhenOpen only arms the timer; this checks that no earlier case left a box counted as
        // open.
        EXPECT_FALSE(TfrmDlg::IsAnyOpen());
        const bool answer = TfrmDlg::Run(nullptr, QStringLiteral("提示"), QStringLiteral("文本"),
                                         TDlgIcon::Warning, c.withCancel);
        EXPECT_EQ(answer, c.expected) << "cancel button " << c.withCancel << ", press " << int(c.press);
        EXPECT_TRUE(openSeen);
        EXPECT_FALSE(TfrmDlg::IsAnyOpen());
    }
}

TEST(TfrmDlg, NoticeAndQuestionLookLikeTheSystemsOwn)
{
    QString caption, okText, cancelText, text;
    TDlgIcon icon{};
    bool onTop = false, centred = false;
    // The values are captured while the box is up, because it is gone once a button is clicked and
    // the prompt returns.
    auto inspect = [&](TfrmDlg* dlg) {
        caption = dlg->windowTitle();
        text = dlg->Text();
        icon = dlg->Icon();
        okText = dlg->OkButton()->text();
        cancelText = dlg->CancelButton() ? dlg->CancelButton()->text() : QString();
        onTop = dlg->windowFlags().testFlag(Qt::WindowStaysOnTopHint);
        const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
        // Centred means the frame centre lies within 2 pixels, by Manhattan distance, of the
        // centre of the available area, so sizes that cannot centre exactly still pass.
        centred = (dlg->frameGeometry().center() - screenCentre).manhattanLength() <= 2;
    };

    // A notice has no Cancel button, so OK is the only way to close it.
    WhenOpen([&](TfrmDlg* dlg) { inspect(dlg); dlg->OkButton()->click(); });
    qem::prompt::Notice(nullptr, QStringLiteral("数据库更新失败，程序即将退出！"));
    EXPECT_EQ(caption, QStringLiteral("提示"));
    EXPECT_EQ(text, QStringLiteral("数据库更新失败，程序即将退出！"));
    EXPECT_EQ(icon, TDlgIcon::Information);
    EXPECT_EQ(okText, QStringLiteral("确定"));
    EXPECT_TRUE(cancelText.isEmpty());
    EXPECT_TRUE(onTop);
    EXPECT_TRUE(centred);

    WhenOpen([&](TfrmDlg* dlg) { inspect(dlg); dlg->CancelButton()->click(); });
    // Ask returns false here because Cancel was clicked.
    EXPECT_FALSE(qem::prompt::Ask(nullptr, QStringLiteral("确定退出“Qem2010”?")));
    EXPECT_EQ(caption, QStringLiteral("询问"));
    EXPECT_EQ(icon, TDlgIcon::Question);
    EXPECT_EQ(cancelText, QStringLiteral("取消"));
    EXPECT_TRUE(centred);
}

TEST(TfrmDlg, FlagCountsBoxesOpenAtOnce)
{
    // outer lives on the heap so it can be deleted while shown; the flag must stay set until the
    // last of the two boxes is gone.
    auto* outer = new TfrmDlg(nullptr, QStringLiteral("提示"), QStringLiteral("一"), TDlgIcon::Information, false);
    outer->show();
    EXPECT_TRUE(TfrmDlg::IsAnyOpen());
    {
        TfrmDlg inner(nullptr, QStringLiteral("提示"), QStringLiteral("二"), TDlgIcon::Error, false);
        inner.show();
        // Hiding one of two open boxes must not clear the flag.
        inner.hide();
        EXPECT_TRUE(TfrmDlg::IsAnyOpen()) << "the first box is still open";
        inner.show();
    } // destroyed while shown
    EXPECT_TRUE(TfrmDlg::IsAnyOpen());
    // Destroying the remaining box while it is shown must clear the flag, so destruction is
    // counted as well as hiding.
    delete outer;
    EXPECT_FALSE(TfrmDlg::IsAnyOpen());
}
