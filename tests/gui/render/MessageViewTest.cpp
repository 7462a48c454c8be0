// SPDX-License-Identifier: GPL-3.0-or-later
// The conversation view: appends and escaping in the real document, placeholders
// and the resource loader, picture presses and the border under the mouse, links,
// the scrolling rules, keys, copying and animated pictures that run only on screen.
#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QMovie>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>

#include "support/TestSupport.h"
#include "ViewTestSupport.h"
#include "base/text/Gbk.h"
#include "gui/chat/TViewScheme.h"

using namespace qem;
using namespace qem::test;

namespace {
// Puts the reference between two NUL bytes, which is how chat text carries a picture. In these
// tests a number such as "1" becomes the built-in emoticon G_(number − 1), for example G_0. A path
// becomes a picture named by its file name alone.
QByteArray Ref(const QByteArray& reference) { return QByteArray(1, '\0') + reference + QByteArray(1, '\0'); }

// Builds a message with a fixed header time and font, so the expected text and colours are known
// in advance. In these tests, a received message with local false shows its file references as
// placeholders that must be fetched. With local true they are shown straight from the picture
// folder.
TMessageInput Message(const QString& name, const QByteArray& chat, bool received, bool local)
{
    TMessageInput m;
    m.Name = Gbk(name);
    m.TimeText = QStringLiteral("2024-05-06 07:08:09");
    // The colour is read with its low byte as red, so the body of this message is expected as
    // QColor(0x00, 0x40, 0x80) in the first test.
    m.Font.FontColor = 0x00804000;
    m.Font.FontSize = 10;
    m.Received = received;
    m.Local = local;
    m.ChatText = chat;
    return m;
}

// Writes a picture of one plain colour. It creates the parent folders first, because the picture
// folders do not exist in a fresh temporary home. The default 40 x 30 is the size the press test
// expects pictures to be shown at.
void WritePicture(const QString& path, QColor color, int width = 40, int height = 30)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(color);
    // ASSERT inside a void helper only returns from the helper, so the test goes on. A failed save
    // then shows up later as a missing or broken picture.
    ASSERT_TRUE(image.save(path));
}

// The document positions of the pictures, in order.
QList<int> PicturePositions(TMessageView& view)
{
    // Settling first moves appends that are still queued into the document, so pictures added just
    // before the call are counted.
    view.Settle();
    QList<int> out;
    // An image fragment can cover several characters when pictures with the same format sit side
    // by side. Each character in it is one picture, so each position is listed.
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (it.fragment().charFormat().isImageFormat())
                for (int i = 0; i < it.fragment().length(); ++i) out << it.fragment().position() + i;
    return out;
}

// The character formats of the text (not the pictures) of the document.
QList<QTextCharFormat> TextFormats(TMessageView& view)
{
    // Only fragments that are not images are kept, so emoticons and pictures never count as
    // formatted text.
    view.Settle();
    QList<QTextCharFormat> out;
    for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
        for (auto it = b.begin(); !it.atEnd(); ++it)
            if (!it.fragment().charFormat().isImageFormat()) out << it.fragment().charFormat();
    return out;
}

// Each test gets its own temporary home as the program folder, so every picture folder resolves
// inside it. The view has a fixed size, and its links are reported by signals instead of being
// opened.
class MessageViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // This must come before any append, because resolving a picture address reads folders
        // under this home.
        SetViewProgramFolder(home.path());
        // The height matters: the scrolling, key and animation tests rely on 40 appended lines
        // overflowing 260 pixels.
        view.resize(420, 260);
        // With browser opening off, a click on a link only emits linkClicked or navigationRefused,
        // which the link test records.
        view.setOpenLinksInBrowser(false);
    }

    // Shows the view and waits for the single loaded signal. Messages appended before this are
    // held and appear after it, in order, as the first test checks.
    void ShowAndLoad()
    {
        int loaded = 0;
        QObject::connect(&view, &TMessageView::loaded, [&] { ++loaded; });
        view.show();
        // WaitUntil runs the event loop until the condition holds or time runs out. A failed
        // ASSERT here leaves only this helper.
        ASSERT_TRUE(WaitUntil([&] { return loaded == 1; }));
        EXPECT_TRUE(view.isLoaded());
    }

    // Mouse events go to the viewport, because a scroll area takes its mouse input there.
    // Positions are therefore viewport coordinates. On release the held buttons are empty, as on a
    // real release.
    void Mouse(QEvent::Type type, const QPoint& at, Qt::MouseButton button)
    {
        QWidget* target = view.viewport();
        QMouseEvent e(type, at, target->mapToGlobal(at), button,
                      type == QEvent::MouseButtonRelease ? Qt::NoButton : button, Qt::NoModifier);
        QApplication::sendEvent(target, &e);
    }

    // A click is a press and a release at the same point. The picture and link handling react to
    // this pair.
    void Click(const QPoint& at, Qt::MouseButton button = Qt::LeftButton)
    {
        Mouse(QEvent::MouseButtonPress, at, button);
        Mouse(QEvent::MouseButtonRelease, at, button);
    }

    // Press and release go to the view itself. The text argument is needed for keys such as space,
    // which carry a character.
    void Key(int k, Qt::KeyboardModifiers mods = Qt::NoModifier, const QString& text = {})
    {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QKeyEvent release(QEvent::KeyRelease, k, mods, text);
        QApplication::sendEvent(&view, &press);
        QApplication::sendEvent(&view, &release);
    }

    // Requires maximum > 0, so a view that cannot scroll never counts as being at the bottom.
    bool AtBottom()
    {
        const QScrollBar* bar = view.verticalScrollBar();
        return bar->maximum() > 0 && bar->value() == bar->maximum();
    }

    // home is declared before view, so the view is destroyed first, while its folder still exists.
    // Members are destroyed in reverse order.
    TempHome home;
    TMessageView view;
};

} // namespace

// Appends made before and after loading keep their order, and names and chat text show literally,
// with no markup parsed.
TEST_F(MessageViewTest, AppendsKeepTheirOrderAndTextStaysText)
{
    // The tags, the doubled blank and the entity must appear exactly as sent. This proves the text
    // is escaped, not read as HTML.
    view.AppendMessage(Message(QStringLiteral("张三"), Gbk(QStringLiteral("你好 <b>x</b>  &lt;")), true, false));
    // A notice has no name, so its header line is only the time, as the expected text shows.
    TMessageInput notice = Message(QString(), Gbk(QStringLiteral("消息：<i>shake</i>")), false, false);
    notice.Notice = true;
    view.AppendMessage(notice);
    // "/ciya" is a shortcut code for emoticon G_13. In plain text the picture shows as U+FFFC, the
    // object replacement character.
    view.AppendMessage(Message(QStringLiteral("<u>me</u>"), "hi /ciya", false, true));
    ShowAndLoad();
    view.AppendMessage(Message(QStringLiteral("张三"), "last", true, false));

    EXPECT_EQ(ViewText(view), QStringLiteral("张三 2024-05-06 07:08:09\n"
                                             "你好 <b>x</b>  &lt;\n"
                                             "2024-05-06 07:08:09\n"
                                             "消息：<i>shake</i>\n"
                                             "<u>me</u> 2024-05-06 07:08:09\n"
                                             "hi \ufffc\n"
                                             "张三 2024-05-06 07:08:09\n"
                                             "last"));
    // Text from the network made no formatting; the shortcut code made the emoticon.
    for (const QTextCharFormat& f : TextFormats(view)) {
        EXPECT_NE(f.fontWeight(), QFont::Bold);
        EXPECT_FALSE(f.fontItalic());
        EXPECT_FALSE(f.fontUnderline());
    }
    EXPECT_EQ(view.PictureAddresses(), QStringList{QStringLiteral("qem://res/gif/G_13")});
    // Fonts and colours: the header lines in their colours, the body in the message's.
    const QTextDocument* doc = view.document();
    // Takes the colour of the first fragment in a block. Blocks alternate header and body: block 0
    // is the received header, 1 its body, 2 the notice header and 4 the own header.
    auto colorOfLine = [&](int block) { return doc->findBlockByNumber(block).begin().fragment().charFormat().foreground().color(); };
    EXPECT_EQ(colorOfLine(0), QColor(0x00, 0x00, 0xFF));   // received
    EXPECT_EQ(colorOfLine(1), QColor(0x00, 0x40, 0x80));   // the message's font colour
    EXPECT_EQ(colorOfLine(2), QColor(0x54, 0x54, 0x54));   // notice
    EXPECT_EQ(colorOfLine(4), QColor(0x00, 0x80, 0x00));   // own
    EXPECT_EQ(doc->findBlockByNumber(1).begin().fragment().charFormat().fontPointSize(), 10);

    // Clear empties both the text and the list of picture addresses.
    view.Clear();
    EXPECT_EQ(ViewText(view), QString());
    EXPECT_TRUE(view.PictureAddresses().isEmpty());
}

TEST_F(MessageViewTest, PlaceholdersAreReplacedOneAfterTheOtherWhateverTheResult)
{
    ShowAndLoad();
    // Four references: two different paths that share the file name p.png, emoticon 1, and one
    // other file.
    const QByteArray chat = "a" + Ref("C:\\pics\\p.png") + Ref("1") + Ref("C:\\other\\p.png") + Ref("D:\\q.png");
    const QList<QByteArray> fetch = view.AppendMessage(Message(QStringLiteral("李四"), chat, true, false));
    // The returned list holds only paths to fetch, in order. Both p.png paths are kept, because
    // the full paths differ.
    EXPECT_EQ(fetch, (QList<QByteArray>{"C:\\pics\\p.png", "C:\\other\\p.png", "D:\\q.png"}));
    EXPECT_EQ(view.PictureAddresses(),
              (QStringList{QStringLiteral("qem://wait/p.png"), QStringLiteral("qem://res/gif/G_0"), QStringLiteral("qem://wait/p.png"), QStringLiteral("qem://wait/q.png")}));
    // The wait sign and the emoticon are shown.
    EXPECT_TRUE(ViewPictureLoaded(view, QStringLiteral("qem://wait/p.png")));
    EXPECT_TRUE(ViewPictureLoaded(view, QStringLiteral("qem://res/gif/G_0")));

    const QString local = home.file(QStringLiteral("QemData/ReceiveFace/p.png"));
    WritePicture(local, Qt::red);
    view.ReplacePicturePlaceholder(local);
    EXPECT_EQ(view.PictureAddresses(),
              (QStringList{QStringLiteral("qem://receiveface/p.png"), QStringLiteral("qem://res/gif/G_0"), QStringLiteral("qem://wait/p.png"), QStringLiteral("qem://wait/q.png")}));
    const QImage shown = ViewPicture(view, QStringLiteral("qem://receiveface/p.png"));
    EXPECT_EQ(shown.size(), QSize(40, 30));
    EXPECT_EQ(shown.pixelColor(5, 5), QColor(Qt::red));
    // The second arrival of the same name replaces the remaining p.png placeholder, giving two
    // shown copies.
    view.ReplacePicturePlaceholder(local);
    EXPECT_EQ(view.PictureAddresses().count(QStringLiteral("qem://receiveface/p.png")), 2);
    // A third arrival of the name finds no placeholder left.
    view.ReplacePicturePlaceholder(local);
    EXPECT_EQ(view.PictureAddresses().count(QStringLiteral("qem://receiveface/p.png")), 2);

    // A failed fetch (no file) still ends the wait: a broken picture.
    view.ReplacePicturePlaceholder(home.file(QStringLiteral("QemData/ReceiveFace/q.png")));
    EXPECT_EQ(view.PictureAddresses().last(), QStringLiteral("qem://receiveface/q.png"));
    EXPECT_FALSE(ViewPictureLoaded(view, QStringLiteral("qem://receiveface/q.png")));
    EXPECT_FALSE(ViewPicture(view, QStringLiteral("qem://receiveface/q.png")).isNull());
}

// Pictures in HTML load only through the qem picture folders. Local file URLs, bare and relative
// paths, an escaped ".." name, http and data addresses all give the broken picture.
TEST_F(MessageViewTest, LoaderReadsOnlyThePictureFolders)
{
    // This green file lies outside the picture folders, so green anywhere in a shown picture would
    // mean it was read.
    const QString outside = home.file(QStringLiteral("secret.png"));
    WritePicture(outside, Qt::green);
    WritePicture(home.file(QStringLiteral("QemData/ReceiveFace/ok.png")), Qt::blue);
    ShowAndLoad();
    const QString addresses[] = {
        QUrl::fromLocalFile(outside).toString(),
        outside,                                  // a bare path
        QStringLiteral("secret.png"),             // relative
        QStringLiteral("qem://receiveface/..%2F..%2Fsecret.png"),
        QStringLiteral("http://127.0.0.1:9/x.png"),
        QStringLiteral("data:image/png;base64,iVBORw0KGgo="),
    };
    QString html;
    for (const QString& a : addresses) html += QStringLiteral("<img src=\"%1\">").arg(a);
    html += QStringLiteral("<img src=\"qem://receiveface/ok.png\">");
    // AppendHtml skips the escaping that AppendMessage applies, so raw img tags reach the
    // document.
    view.AppendHtml(html);
    view.Settle();
    // Repainting makes the layout ask the loader for every image before the checks run.
    view.viewport()->repaint();
    for (const QString& a : addresses) {
        const QImage image = ViewPicture(view, a);
        EXPECT_FALSE(ViewPictureLoaded(view, a)) << a.toStdString();
        // The file is green all over, so any pixel is enough to tell whether it was read. The top
        // middle is sampled.
        EXPECT_NE(image.pixelColor(image.width() / 2, 2), QColor(Qt::green)) << a.toStdString();
    }
    EXPECT_EQ(ViewPicture(view, QStringLiteral("qem://receiveface/ok.png")).pixelColor(1, 1), QColor(Qt::blue));
    // Style sheets and documents are never read.
    EXPECT_FALSE(view.loadResource(QTextDocument::StyleSheetResource, QUrl::fromLocalFile(outside)).isValid());
    EXPECT_FALSE(view.loadResource(QTextDocument::HtmlResource, QUrl::fromLocalFile(outside)).isValid());
}

// Four pictures: an own sent file, a received file already on disk, an emoticon, and a placeholder
// waiting for a fetch.
TEST_F(MessageViewTest, PressOnPictureReportsItAndShowsItsBorder)
{
    WritePicture(home.file(QStringLiteral("QemData/SendFace/s.png")), Qt::blue);
    WritePicture(home.file(QStringLiteral("QemData/ReceiveFace/r.png")), Qt::green);
    ShowAndLoad();
    // An own message with local true shows s.png from SendFace, found by its file name.
    view.AppendMessage(Message(QStringLiteral("我"), Ref("C:\\x\\s.png"), false, true));
    view.AppendMessage(Message(QStringLiteral("他"), Ref("/y/r.png") + "/ciya", true, true));
    view.AppendMessage(Message(QStringLiteral("他"), Ref("/y/wait.png"), true, false));
    const QList<int> at = PicturePositions(view);
    // Three messages give four pictures, because the second carries both a file and the /ciya
    // emoticon.
    ASSERT_EQ(at.size(), 4);
    const QRect own = view.ImageRect(at[0]);
    const QRect received = view.ImageRect(at[1]);
    const QRect smile = view.ImageRect(at[2]);
    const QRect waiting = view.ImageRect(at[3]);
    EXPECT_EQ(own.size(), QSize(40, 30));
    EXPECT_EQ(received.size(), QSize(40, 30));
    // The waiting placeholder must be inside the viewport, or the click on it below would land
    // nowhere.
    ASSERT_TRUE(view.viewport()->rect().contains(waiting)) << waiting.y();

    QStringList clicked;
    QObject::connect(&view, &TMessageView::pictureClicked, [&](const QString& p) { clicked << p; });
    // Expected: the own picture reports its SendFace path, and the emoticon reports nothing. The
    // waiting one reports the ReceiveFace path where it will arrive, even though no file is there.
    Click(own.center());
    Click(smile.center());   // emoticons are no pictures to report
    Click(waiting.center());
    EXPECT_EQ(clicked, (QStringList{home.file(QStringLiteral("QemData/SendFace/s.png")), home.file(QStringLiteral("QemData/ReceiveFace/wait.png"))}));

    // The border follows the mouse over pictures, not over emoticons or text.
    Mouse(QEvent::MouseMove, received.center(), Qt::NoButton);
    // The hover rectangle must equal the picture's rectangle exactly. That is where the border is
    // drawn.
    EXPECT_EQ(view.HoveredPictureRect(), received);
    view.viewport()->repaint();
    const QImage painted = view.viewport()->grab().toImage();
    // The border is painted black over the picture's top-left pixel, while its centre stays the
    // picture's green.
    EXPECT_EQ(painted.pixelColor(received.topLeft()), QColor(Qt::black));
    EXPECT_EQ(painted.pixelColor(received.center()), QColor(Qt::green));
    Mouse(QEvent::MouseMove, smile.center(), Qt::NoButton);
    EXPECT_TRUE(view.HoveredPictureRect().isEmpty());

    // A right click reports the picture under the mouse for the window's menu.
    QStringList menu;
    QObject::connect(&view, &TMessageView::contextMenuRequested, [&](const QPoint&, const QString& p) { menu << p; });
    // A context menu event on a picture sends that picture's local path with the signal.
    QContextMenuEvent onPicture(QContextMenuEvent::Mouse, received.center(), view.viewport()->mapToGlobal(received.center()));
    QApplication::sendEvent(view.viewport(), &onPicture);
    // A point near the top of the first line, away from any picture, must report an empty path.
    QContextMenuEvent onText(QContextMenuEvent::Mouse, QPoint(200, 2), view.viewport()->mapToGlobal(QPoint(200, 2)));
    QApplication::sendEvent(view.viewport(), &onText);
    EXPECT_EQ(menu, (QStringList{home.file(QStringLiteral("QemData/ReceiveFace/r.png")), QString()}));
}

// Only http links reach linkClicked, and only when clicked. javascript: and file: anchors are
// refused, and the document stays in place.
TEST_F(MessageViewTest, OnlyWebLinksGoOutAndOnlyOnAClick)
{
    ShowAndLoad();
    // A bare www address in chat text becomes an http link.
    view.AppendMessage(Message(QStringLiteral("他"), "see www.example.com", true, false));
    // Raw HTML supplies javascript: and file: anchors, which chat text could not produce.
    view.AppendHtml(QStringLiteral("<div><a href=\"javascript:alert(1)\">js</a> <a href=\"file:///etc/hostname\">f</a></div>"));
    view.Settle();
    QList<QUrl> links;
    QObject::connect(&view, &TMessageView::linkClicked, [&](const QUrl& u) { links << u; });
    QList<QUrl> refused;
    QObject::connect(&view, &TMessageView::navigationRefused, [&](const QUrl& u) { refused << u; });
    EXPECT_TRUE(links.isEmpty());

    // The middle of each link on screen.
    auto linkCentre = [&](const QString& href) {
        for (QTextBlock b = view.document()->begin(); b.isValid(); b = b.next())
            for (auto it = b.begin(); !it.atEnd(); ++it)
                if (it.fragment().charFormat().anchorHref() == href) {
                    QTextCursor c(view.document());
                    c.setPosition(it.fragment().position() + 1);
                    return view.cursorRect(c).center();
                }
        return QPoint(-1, -1);
    };
    Click(linkCentre(QStringLiteral("http://www.example.com")));
    Click(linkCentre(QStringLiteral("javascript:alert(1)")));
    Click(linkCentre(QStringLiteral("file:///etc/hostname")));
    // Nothing was emitted before the clicks, so these lists show that a click is what triggers
    // each signal.
    EXPECT_EQ(links, QList<QUrl>{QUrl(QStringLiteral("http://www.example.com"))});
    EXPECT_EQ(refused, (QList<QUrl>{QUrl(QStringLiteral("javascript:alert(1)")), QUrl(QStringLiteral("file:///etc/hostname"))}));
    // The view still shows the conversation.
    EXPECT_TRUE(ViewText(view).startsWith(QStringLiteral("他 2024")));
}

// A received message leaves a view the user scrolled up where it is. Own messages and notices
// always go to the bottom, and the bottom also holds when the view shrinks or a picture arrives.
TEST_F(MessageViewTest, ScrollingFollowsTheBottomUnlessScrolledUp)
{
    ShowAndLoad();
    // Forty messages overflow the 260-pixel view, so the scroll bar has a range to test against.
    for (int i = 0; i < 40; ++i) view.AppendMessage(Message(QStringLiteral("他"), "line", true, false));
    view.Settle();
    EXPECT_TRUE(AtBottom());
    QScrollBar* bar = view.verticalScrollBar();

    // fromBottom -1 means scrolled to the very top. Otherwise it is the number of pixels above the
    // maximum.
    struct Case {
        const char* what;
        int fromBottom;     // where the user left the view
        bool received, notice;
        bool ends;          // at the bottom afterwards
    } cases[] = {
        {"received while scrolled up", -1, true, false, false},
        {"received 8 pixels above the bottom", 8, true, false, true},
        {"own while scrolled up", -1, false, false, true},
        {"notice while scrolled up", -1, false, true, true},
    };
    for (const Case& c : cases) {
        // Example: with fromBottom 8, the value is maximum − 8, which still counts as the bottom,
        // so the received message scrolls down.
        bar->setValue(c.fromBottom < 0 ? 0 : bar->maximum() - c.fromBottom);
        // Received messages come from the peer. The rest are own, with local set, so each case
        // changes only one thing.
        TMessageInput m = Message(QStringLiteral("他"), c.what, c.received, !c.received);
        m.Notice = c.notice;
        view.AppendMessage(m);
        view.Settle();
        // A case that must not end at the bottom has to leave the value exactly where the user put
        // it.
        if (c.ends) EXPECT_TRUE(AtBottom()) << c.what;
        else EXPECT_EQ(bar->value(), 0) << c.what;
    }

    // At the bottom a view that is made smaller, or a picture that arrives, keeps it there.
    view.resize(400, 200);
    EXPECT_TRUE(AtBottom());
    const QString local = home.file(QStringLiteral("QemData/ReceiveFace/big.png"));
    // The placeholder is appended before its file exists. The file is written at 60 x 120, so
    // replacing it makes the document taller.
    view.AppendMessage(Message(QStringLiteral("他"), Ref("C:\\big.png"), true, false));
    view.Settle();
    EXPECT_TRUE(AtBottom());
    WritePicture(local, Qt::blue, 60, 120);
    const int before = bar->maximum();
    view.ReplacePicturePlaceholder(local);
    // The maximum grows once the larger picture is in, and the view must still follow to the new
    // bottom.
    EXPECT_GT(bar->maximum(), before);
    EXPECT_TRUE(AtBottom());
}

// Navigation keys neither scroll nor move a cursor. Ctrl+A selects and Ctrl+C copies the whole
// conversation.
TEST_F(MessageViewTest, OnlyCopyAndSelectAllKeysDoAnything)
{
    ShowAndLoad();
    for (int i = 0; i < 40; ++i) view.AppendMessage(Message(QStringLiteral("他"), "line " + QByteArray::number(i), true, false));
    view.Settle();
    // Starting at the top means any scroll caused by a key shows up as a value other than 0.
    view.verticalScrollBar()->setValue(0);
    view.setFocus();
    Key(Qt::Key_End);
    Key(Qt::Key_PageDown);
    // Space is sent with its text, because a read-only text browser could otherwise page down on
    // it.
    Key(Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
    Key(Qt::Key_Down);
    EXPECT_EQ(view.verticalScrollBar()->value(), 0);
    EXPECT_FALSE(view.hasSelection());

    Key(Qt::Key_A, Qt::ControlModifier);
    EXPECT_TRUE(view.hasSelection());
    // Clearing the clipboard first stops text left from earlier from passing the check.
    QApplication::clipboard()->clear();
    Key(Qt::Key_C, Qt::ControlModifier);
    const QString copied = QApplication::clipboard()->text();
    // The copy begins with the first header and body, with line breaks between blocks.
    EXPECT_TRUE(copied.startsWith(QStringLiteral("他 2024-05-06 07:08:09\nline 0"))) << copied.left(40).toStdString();
    EXPECT_TRUE(copied.contains(QStringLiteral("line 39")));
    // Ctrl+C and Ctrl+A are the view's own, not the window's shortcuts.
    QKeyEvent overrideCopy(QEvent::ShortcutOverride, Qt::Key_C, Qt::ControlModifier);
    QApplication::sendEvent(&view, &overrideCopy);
    EXPECT_TRUE(overrideCopy.isAccepted());
    QKeyEvent overrideEscape(QEvent::ShortcutOverride, Qt::Key_Escape, Qt::NoModifier);
    QApplication::sendEvent(&view, &overrideEscape);
    EXPECT_FALSE(overrideEscape.isAccepted());
}

TEST_F(MessageViewTest, AnimatedPicturesRunOnlyOnScreen)
{
    // Emoticon 39 (index 38) is an animated GIF; emoticon 1 is a still one.
    ShowAndLoad();
    // The first message sits at the top with emoticons 39 and 1. After 40 filler lines, the last
    // message holds two 39s at the bottom.
    view.AppendMessage(Message(QStringLiteral("他"), Ref("39") + Ref("1"), true, false));
    for (int i = 0; i < 40; ++i) view.AppendMessage(Message(QStringLiteral("他"), "line", true, false));
    view.AppendMessage(Message(QStringLiteral("他"), Ref("39") + Ref("39"), true, false));
    view.Settle();
    // Three animated places: one at the top and two at the bottom. The still emoticon 1 is not
    // counted.
    EXPECT_EQ(view.AnimatedPictureCount(), 3);
    // One movie for the three places; running while its last two are on screen.
    ASSERT_TRUE(WaitUntil([&] { return view.RunningAnimationCount() == 1; }));

    // The frames change the picture the document paints.
    const QImage first = ViewPicture(view, QStringLiteral("qem://res/gif/G_38"));
    // Each new frame replaces the image the document holds for the address, so the read image
    // changes.
    ASSERT_TRUE(WaitUntil([&] { return ViewPicture(view, QStringLiteral("qem://res/gif/G_38")) != first; }));

    // Scrolled to the middle, where no animated picture is, it stops; also when hidden.
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum() / 2);
    // The middle of the document shows only filler lines, so no animated place is visible and the
    // movie stops.
    ASSERT_TRUE(WaitUntil([&] { return view.RunningAnimationCount() == 0; }));
    view.verticalScrollBar()->setValue(view.verticalScrollBar()->maximum());
    ASSERT_TRUE(WaitUntil([&] { return view.RunningAnimationCount() == 1; }));
    view.hide();
    // Hiding stops the movie at once, with no wait needed.
    EXPECT_EQ(view.RunningAnimationCount(), 0);
    const QImage paused = ViewPicture(view, QStringLiteral("qem://res/gif/G_38"));
    // The condition never holds, so this only lets 300 ms pass. Any frame in that time would
    // change the picture.
    WaitUntil([] { return false; }, 300);   // time for frames that must not come
    EXPECT_EQ(ViewPicture(view, QStringLiteral("qem://res/gif/G_38")), paused);
    view.show();
    ASSERT_TRUE(WaitUntil([&] { return view.RunningAnimationCount() == 1; }));
    // Cleared while running: the movies go with the pictures, and a new one runs.
    view.Clear();
    EXPECT_EQ(view.AnimatedPictureCount(), 0);
    EXPECT_EQ(view.RunningAnimationCount(), 0);
    view.AppendMessage(Message(QStringLiteral("他"), Ref("39"), true, false));
    view.Settle();
    EXPECT_EQ(view.AnimatedPictureCount(), 1);
    const QImage again = ViewPicture(view, QStringLiteral("qem://res/gif/G_38"));
    ASSERT_TRUE(WaitUntil([&] { return ViewPicture(view, QStringLiteral("qem://res/gif/G_38")) != again; }));
    // Exactly one QMovie child after appending again shows the old movie was deleted, not just
    // stopped.
    EXPECT_EQ(view.findChildren<QMovie*>().size(), 1);
}

// Once the scroll bar appears, the lines of the long message keep their wrapping. The text width
// always matches the viewport.
TEST_F(MessageViewTest, LinesKeepTheirWidthWhenTheScrollBarAppearsAndFollowTheView)
{
    ShowAndLoad();
    QString words;
    // Sixty words wrap over several lines at 420 pixels, which gives a line count to compare.
    for (int i = 0; i < 60; ++i) words += QStringLiteral("word%1 ").arg(i);
    view.AppendMessage(Message(QStringLiteral("他"), Gbk(words), true, false));
    view.Settle();
    QTextDocument* doc = view.document();
    const QTextBlock text = doc->lastBlock();
    const int lines = text.layout()->lineCount();
    ASSERT_GT(lines, 1);
    // No scroll bar yet, so its appearance below is the change under test.
    ASSERT_FALSE(view.verticalScrollBar()->isVisible());

    // Enough below it for the scroll bar: the long message keeps its lines, and lines
    // end where the viewport ends beside the bar.
    for (int i = 0; i < 40; ++i) view.AppendMessage(Message(QStringLiteral("他"), "line", true, false));
    view.Settle();
    ASSERT_TRUE(view.verticalScrollBar()->isVisible());
    // blockBoundingRect makes the layout lay out the block, so lineCount is current when read.
    doc->documentLayout()->blockBoundingRect(text);
    EXPECT_EQ(text.layout()->lineCount(), lines);
    // The text width equals the viewport width, which already leaves room for the scroll bar.
    EXPECT_EQ(int(doc->textWidth()), view.viewport()->width());

    // A narrower view wraps the text again at its new width.
    view.resize(300, 260);
    doc->documentLayout()->blockBoundingRect(doc->lastBlock());
    EXPECT_EQ(int(doc->textWidth()), view.viewport()->width());
    EXPECT_GT(text.layout()->lineCount(), lines);
}
