// SPDX-License-Identifier: GPL-3.0-or-later
// Screen capture on Wayland: the picture comes from the desktop portal, the capture
// window opens over it as on X11, and a sent selection holds the desktop's pixels.
#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QScreen>
#include <QTemporaryDir>
#include <QToolButton>

#include <gtest/gtest.h>

#include "WaylandSession.h"
#include "gui/capture/TCaptureOwner.h"
#include "gui/capture/TCopyScreenForm.h"
#include "platform/desktop/DisplaySession.h"
#include "platform/screen/PortalScreenshot.h"
#include "support/TestSupport.h"

using namespace qem;
using qem::test::WaitUntil;

namespace {

// Stands in for the window a capture starts from: it is its own capture window and records each
// picture path handed back.
struct TOwner : QWidget, TCaptureOwner {
    QStringList pictures;
    QWidget* CaptureWindow() override { return this; }
    void InsertCapturedPicture(const QString& path) override { pictures << path; }
};

void Mouse(QWidget* w, QEvent::Type type, QPoint at)
{
    // The event's button is LeftButton on press and release and none on a move; the held buttons
    // include LeftButton until the release.
    const Qt::MouseButtons held = type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::MouseButtons(Qt::LeftButton);
    QMouseEvent e(type, at, w->mapToGlobal(at), type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                  Qt::NoModifier);
    // sendEvent delivers at once, so the form's state is current when the next line reads it.
    QCoreApplication::sendEvent(w, &e);
}

} // namespace

TEST(WaylandCapture, PortalPictureOpensTheCaptureWindowAndTheSentPartHoldsTheDesktopsPixels)
{
    if (!test::InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    ASSERT_EQ(platform::CurrentSession(), platform::TDisplaySession::Wayland);
    ASSERT_TRUE(platform::TPortalScreenshot::Available());
    QScreen* screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    const QSize size = screen->geometry().size();
    // The known picture must fill the whole output so that coordinates in the capture window match
    // the picture's pixels.
    ASSERT_EQ(size, QSize(800, 600));
    const QImage known = test::KnownPicture(size);
    auto desk = test::ShowOnOutput(known);

    QTemporaryDir dir(qEnvironmentVariable("QEM_WAYLAND_SCRATCH") + QStringLiteral("/capture-XXXXXX"));
    TOwner owner;
    const TCapturePlaces places{dir.filePath(QStringLiteral("QemData")), dir.path(), "00E04C1A2B3C"};
    // The picture comes later: Open answers at once and the window follows.
    EXPECT_EQ(TCopyScreenForm::Open(&owner, places), nullptr);
    ASSERT_TRUE(WaitUntil([] { return TCopyScreenForm::Current() != nullptr; }));
    QPointer<TCopyScreenForm> form = TCopyScreenForm::Current();
    // A second Open while a form is shown also returns nullptr.
    EXPECT_EQ(TCopyScreenForm::Open(&owner, places), nullptr);  // one capture window at a time
    // With the shown picture hidden after the form opens, the sent pixels can only match if they
    // come from the picture taken before.
    desk->hide();

    const QRect selection(200, 100, 400, 300);
    // Press, move and release drag from (200,100) by 400 by 300, the same rectangle as selection.
    Mouse(form, QEvent::MouseButtonPress, selection.topLeft());
    Mouse(form, QEvent::MouseMove, selection.center());
    Mouse(form, QEvent::MouseMove, selection.topLeft() + QPoint(400, 300));
    Mouse(form, QEvent::MouseButtonRelease, selection.topLeft() + QPoint(400, 300));
    ASSERT_EQ(form->State(), TCaptureState::Selected);
    // Img_Ok sends the selection; the form then closes and is deleted, which nulls the QPointer.
    form->findChild<QToolButton*>(QStringLiteral("Img_Ok"))->click();
    ASSERT_TRUE(WaitUntil([&] { return form.isNull(); }));
    ASSERT_EQ(owner.pictures.size(), 1);
    const QImage sent(owner.pictures.first());
    // Zero differing pixels against the same rectangle of the known picture.
    EXPECT_EQ(test::DifferingPixels(sent, known.copy(selection)), 0);
}

TEST(WaylandCapture, CaptureStartedFromAWindowThatClosesMeanwhileOpensNothing)
{
    if (!test::InWaylandSession()) GTEST_SKIP() << "not inside the headless Wayland session (tests/wayland/session.sh)";
    QTemporaryDir dir(qEnvironmentVariable("QEM_WAYLAND_SCRATCH") + QStringLiteral("/capture-XXXXXX"));
    const TCapturePlaces places{dir.filePath(QStringLiteral("QemData")), dir.path(), "00E04C1A2B3C"};
    auto owner = std::make_unique<TOwner>();
    owner->show();
    EXPECT_EQ(TCopyScreenForm::Open(owner.get(), places), nullptr);
    // The owner is destroyed while its request is still outstanding.
    owner.reset();
    // A second capture waits for the first request's answer; once it comes, nothing opened.
    TOwner later;
    later.show();
    // Open is retried until a form appears; calls before the first answer arrives open nothing,
    // and the first answer, whose owner is gone, opens nothing either.
    ASSERT_TRUE(WaitUntil([&] {
        TCopyScreenForm::Open(&later, places);
        return TCopyScreenForm::Current() != nullptr;
    }));
    // The window that opened belongs to the later request: the picture reaches it.
    QPointer<TCopyScreenForm> form = TCopyScreenForm::Current();
    // A drag from (10,10) to (110,110).
    Mouse(form, QEvent::MouseButtonPress, QPoint(10, 10));
    Mouse(form, QEvent::MouseMove, QPoint(60, 60));
    Mouse(form, QEvent::MouseButtonRelease, QPoint(110, 110));
    ASSERT_EQ(form->State(), TCaptureState::Selected);
    form->findChild<QToolButton*>(QStringLiteral("Img_Ok"))->click();
    ASSERT_TRUE(WaitUntil([&] { return form.isNull(); }));
    // The picture reaches the later owner, once.
    EXPECT_EQ(later.pictures.size(), 1);
}
