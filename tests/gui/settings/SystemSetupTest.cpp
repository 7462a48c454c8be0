// SPDX-License-Identifier: GPL-3.0-or-later
// The settings dialog over a started copy (no presence) and a real store: what
// it loads, the refusal of OK, the picture buttons, and the pages' screenshots.
#include "base/app/TQemCore.h"
#include "base/settings/TSystemSetup.h"
#include "base/text/Gbk.h"
#include "gui/settings/TfrmSystemSetup.h"
#include "support/ScriptedPrompts.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTimer>

#include <gtest/gtest.h>

namespace qem::test {
namespace {
// Screenshots are written only when QEM_SCREENSHOT_DIR names a folder; when it is empty, Shot does
// nothing.
QString ScreenshotDir() { return QString::fromLocal8Bit(qgetenv("QEM_SCREENSHOT_DIR")); }
// On xcb it grabs the window's frame area from the screen every 200 ms until two grabs match, so
// the window manager has finished painting. On other platforms it grabs the widget itself.
void Shot(QWidget& w, const char* name)
{
    if (ScreenshotDir().isEmpty()) return;
    QDir().mkpath(ScreenshotDir());
    QImage image;
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        w.raise();
        w.activateWindow();
        QImage last;
        // The wait is capped at ten seconds. If the grabs never match, the last one is saved
        // anyway.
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
    EXPECT_TRUE(image.save(QDir(ScreenshotDir()).filePath(QString::fromLatin1(name) + QStringLiteral(".png"))));
}

// A 200 x 150 picture with a white rectangle inside, so the scaling of the head and the photo is
// visible in saved files and screenshots.
QImage Picture(QColor color)
{
    QImage image(200, 150, QImage::Format_RGB32);
    image.fill(color);
    QPainter p(&image);
    p.fillRect(50, 40, 100, 70, Qt::white);
    return image;
}

// Builds a core in a temporary home with presence off and fixed ports, with a settings dialog over
// it. Prompts and applied signals are recorded for the tests to check.
struct TSetupCopy {
    TempHome home;
    TempHome config;
    std::unique_ptr<TQemCore> core;
    std::unique_ptr<TfrmSystemSetup> dialog;
    TScriptedPrompts prompts;
    QStringList told;
    QList<bool> applied;

    TSetupCopy()
    {
        TQemOptions o;
        o.Home = home.path();
        o.Ip = QStringLiteral("127.255.255.41");
        o.UserKey = "0A0000000041";
        o.Name = QStringLiteral("测试");
        o.UdpPort = 47600;
        o.FilePort = 47601;
        o.PicPort = 47602;
        o.Presence = false;
        core = std::make_unique<TQemCore>(o);
        QString error;
        // If Start fails, dialog stays null, which is why every test asserts on it first.
        if (!core->Start(&error)) return;
        dialog = std::make_unique<TfrmSystemSetup>(*core);
        // Only Tell prompts are recorded. Every prompt gets a default-built answer.
        prompts.Respond = [this](const TPromptRequest& r) {
            if (r.Type == TPromptType::Tell) told.append(r.Text);
            return TPromptAnswer{};
        };
        // The first Autostart field points into the temporary config folder, so the test's
        // autostart entry is written there.
        dialog->Autostart = {config.path() + QStringLiteral("/autostart"),
                             QStringLiteral("/usr/bin/qem"),
                             QStringLiteral("/usr/bin"),
                             {}};
        // Each applied signal is recorded. Its bool says whether the tree needs new captions.
        QObject::connect(dialog.get(), &TfrmSystemSetup::applied, [this](bool r) { applied.append(r); });
    }
    // The dialog is built over the core, so it is destroyed before the core is closed.
    ~TSetupCopy()
    {
        dialog.reset();
        if (core) core->Close();
    }
    // Looks up a dialog child by object name; returns null when nothing matches.
    template <typename T> T* Find(const char* name) { return dialog->findChild<T*>(QString::fromLatin1(name)); }
    QStringList HeadFiles() const
    {
        return QDir(core->Paths().DataFolder() + QStringLiteral("/UserHead")).entryList(QDir::Files, QDir::Name);
    }
};

// Opens on the personal page with the live values; a refused OK keeps the dialog
// open on the system page with the time box focused; a valid one stores, closes
// and says whether the tree needs new captions.
TEST(SystemSetup, LoadRefuseAndApply)
{
    TSetupCopy c;
    ASSERT_TRUE(c.dialog);
    // The sign is set on the live user before Open, to show that the dialog loads current values.
    c.core->LocalUser()->Info.UserSign = Gbk("旧签名");
    c.dialog->Open();
    EXPECT_EQ(c.dialog->CurrentPage(), int(TfrmSystemSetup::kPagePersonal));
    EXPECT_EQ(c.Find<QLineEdit>("edtName")->text(), QString::fromUtf8("测试"));
    EXPECT_EQ(c.Find<QPlainTextEdit>("mmDepict")->toPlainText(), QString::fromUtf8("旧签名"));

    // A display time of 2 with the pop reminder on is refused. A message is shown and the system
    // page is opened.
    c.Find<QLineEdit>("edtShowTime")->setText(QStringLiteral("2"));
    for (QCheckBox* box : c.dialog->findChildren<QCheckBox*>())
        if (box->text() == QString::fromUtf8("消息冒屏提醒")) box->setChecked(true);
    EXPECT_FALSE(c.dialog->Accept());
    EXPECT_EQ(c.told, QStringList{QString::fromUtf8("提示显示时间不能小于3秒！")});
    EXPECT_EQ(c.dialog->CurrentPage(), int(TfrmSystemSetup::kPageSystem));
    EXPECT_TRUE(c.dialog->isVisible());

    // Turns the pop reminder off and the IP box on. The same time of 2 is then accepted and
    // stored, so the minimum applies only with the reminder on.
    for (QCheckBox* box : c.dialog->findChildren<QCheckBox*>())
        if (box->text() == QString::fromUtf8("消息冒屏提醒") || box->text() == QString::fromUtf8("IP地址"))
            box->setChecked(box->text() == QString::fromUtf8("IP地址"));
    // The blanks around the sign are trimmed, and it is stored as GBK bytes.
    c.Find<QPlainTextEdit>("mmDepict")->setPlainText(QString::fromUtf8(" 新签名 "));
    // An invalid extra address is refused and opens the network page.
    c.Find<QPlainTextEdit>("mmAlso")->setPlainText(QStringLiteral("not-an-address"));
    EXPECT_FALSE(c.dialog->Accept());
    EXPECT_EQ(c.dialog->CurrentPage(), int(TfrmSystemSetup::kPageNetwork));
    c.Find<QPlainTextEdit>("mmAlso")->setPlainText(QStringLiteral("10.2.0.255\n10.3.0.7"));
    ASSERT_TRUE(c.dialog->Accept());
    EXPECT_FALSE(c.dialog->isVisible());
    EXPECT_EQ(c.applied, QList<bool>{true});
    EXPECT_EQ(c.core->Settings().PopKeepTime, 2);
    EXPECT_EQ(c.core->Settings().ShowType, 2);
    EXPECT_EQ(c.core->LocalUser()->Info.UserSign, Gbk("新签名"));
    EXPECT_EQ(c.core->AlsoAddresses(), (QStringList{QStringLiteral("10.2.0.255"), QStringLiteral("10.3.0.7")}));

    // Reopened and OK at once: nothing changed, no re-caption.
    c.dialog->Open();
    ASSERT_TRUE(c.dialog->Accept());
    EXPECT_EQ(c.applied, (QList<bool>{true, false}));
}

// Two uploads while open write only the last head; picking a built-in head
// afterwards deletes the custom files; the photo is written at 128 x 128.
TEST(SystemSetup, HeadAndPhotoButtons)
{
    TSetupCopy c;
    ASSERT_TRUE(c.dialog);
    c.dialog->Open();
    // Two uploads while the dialog is open: only the blue one is written. That gives three files:
    // a 40 x 40 head, a 20 x 20 small head and a 128 x 128 photo.
    c.dialog->UploadHead(Picture(Qt::red));
    c.dialog->UploadHead(Picture(Qt::blue));
    c.dialog->UploadPhoto(Picture(Qt::green));
    ASSERT_TRUE(c.dialog->Accept());
    const QByteArray inHead = c.core->LocalUser()->Info.UserInHead;
    const QStringList files = c.HeadFiles();
    ASSERT_EQ(files.size(), 3) << files.join(QStringLiteral(",")).toStdString();
    const QString folder = c.core->Paths().DataFolder() + QStringLiteral("/UserHead/");
    const QImage head(folder + QString::fromLatin1(inHead));
    EXPECT_EQ(head.size(), QSize(40, 40));
    EXPECT_EQ(QColor(head.pixel(1, 1)), QColor(Qt::blue));
    // The small head's file name is the head's name with its first character replaced by "1".
    EXPECT_EQ(QImage(folder + QStringLiteral("1") + QString::fromLatin1(inHead.mid(1))).size(), QSize(20, 20));
    EXPECT_EQ(QImage(folder + QString::fromLatin1(c.core->LocalUser()->Info.UserPhoto)).size(), QSize(128, 128));

    c.dialog->Open();
    auto* heads = c.Find<QComboBox>("cbbHead");
    // The combo lists the built-in heads plus the custom one. The custom head is last and
    // selected, at index 71.
    EXPECT_EQ(heads->count(), 72);
    EXPECT_EQ(heads->currentIndex(), 71);
    // Emitting activated acts as the user picking a built-in head. On accept, the custom head
    // files are removed and UserInHead is cleared.
    emit heads->activated(4);
    // Clearing the photo as well removes the last custom file, leaving UserHead empty.
    c.dialog->ClearPhoto();
    ASSERT_TRUE(c.dialog->Accept());
    EXPECT_TRUE(c.HeadFiles().isEmpty());
    EXPECT_TRUE(c.core->LocalUser()->Info.UserInHead.isEmpty());
    EXPECT_EQ(c.core->LocalUser()->Info.UserHead, "6");
}

TEST(SystemSetup, Screenshots)
{
    // The test is skipped without a screenshot folder. processEvents before each shot lets the new
    // page and its content paint.
    if (ScreenshotDir().isEmpty()) GTEST_SKIP() << "set QEM_SCREENSHOT_DIR to write the pictures";
    TSetupCopy c;
    ASSERT_TRUE(c.dialog);
    c.dialog->Open();
    c.dialog->UploadPhoto(Picture(QColor(70, 130, 180)));
    c.Find<QPlainTextEdit>("mmDepict")->setPlainText(QString::fromUtf8("今天在公司"));
    QApplication::processEvents();
    Shot(*c.dialog, "settings-personal");
    c.dialog->ShowPage(TfrmSystemSetup::kPageSystem);
    QApplication::processEvents();
    Shot(*c.dialog, "settings-system");
    c.dialog->ShowPage(TfrmSystemSetup::kPagePhoto);
    QApplication::processEvents();
    Shot(*c.dialog, "settings-photo");
    c.Find<QPlainTextEdit>("mmAlso")->setPlainText(QStringLiteral("192.168.2.255\n10.8.0.12"));
    c.dialog->ShowPage(TfrmSystemSetup::kPageNetwork);
    QApplication::processEvents();
    Shot(*c.dialog, "settings-network");
}

} // namespace
} // namespace qem::test
