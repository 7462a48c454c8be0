// The conversation view with a real web engine: appends before and after the page
// has loaded, escaping in the real document, placeholders and the scheme serving
// pictures, picture presses, links, refused navigations, the page's policy and the
// scrolling rules.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QImage>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWebEnginePage>
#include <QWebEngineProfile>

#include "support/TestSupport.h"
#include "ViewTestSupport.h"
#include "base/text/Gbk.h"
#include "gui/chat/TViewScheme.h"

using namespace qem;
using namespace qem::test;

namespace {

QByteArray Gbk(const QString& s) { return UnicodeToGbk(s); }
QByteArray Ref(const QByteArray& reference) { return QByteArray(1, '\0') + reference + QByteArray(1, '\0'); }

TMessageInput Message(const QString& name, const QByteArray& chat, bool received, bool local)
{
    TMessageInput m;
    m.Name = Gbk(name);
    m.TimeText = QStringLiteral("2024-05-06 07:08:09");
    m.Font.FontColor = 0x00804000;
    m.Font.FontSize = 10;
    m.Received = received;
    m.Local = local;
    m.ChatText = chat;
    return m;
}

void WritePicture(const QString& path, QColor color)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(color);
    ASSERT_TRUE(image.save(path));
}

class MessageViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetViewProgramFolder(home.path());
        view.resize(420, 260);
        view.setOpenLinksInBrowser(false);
    }

    void ShowAndLoad()
    {
        int loaded = 0;
        QObject::connect(&view, &TMessageView::loaded, [&] { ++loaded; });
        view.show();
        ASSERT_TRUE(WaitUntil([&] { return loaded == 1; }));
        EXPECT_TRUE(view.isLoaded());
    }

    // Presses a mouse button over the centre of the element with this id.
    void Press(const QString& id, Qt::MouseButton button)
    {
        const QVariantList centre =
            Eval(view, QStringLiteral("(function(){var r=document.getElementById(%1).getBoundingClientRect();"
                                      "return [r.left+r.width/2, r.top+r.height/2];})()")
                           .arg(JsStringLiteral(id)))
                .toList();
        ASSERT_EQ(centre.size(), 2);
        const QPointF at(centre[0].toDouble(), centre[1].toDouble());
        QWidget* target = view.focusProxy();
        ASSERT_NE(target, nullptr);
        QMouseEvent press(QEvent::MouseButtonPress, at, target->mapToGlobal(at), button, button, Qt::NoModifier);
        QMouseEvent release(QEvent::MouseButtonRelease, at, target->mapToGlobal(at), button, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(target, &press);
        QApplication::sendEvent(target, &release);
    }

    TempHome home;
    TMessageView view;
};

} // namespace

TEST_F(MessageViewTest, EngineStartsAtFirstShowAndAppendsKeepTheirOrder)
{
    // A view that is not shown yet starts nothing of the web engine.
    const qsizetype profiles = qApp->findChildren<QWebEngineProfile*>().size();

    view.AppendMessage(Message(QStringLiteral("张三"), Gbk(QStringLiteral("你好 <b>x</b>  &lt;")), true, false));
    TMessageInput notice = Message(QString(), Gbk(QStringLiteral("消息：<i>shake</i>")), false, false);
    notice.Notice = true;
    view.AppendMessage(notice);
    view.AppendMessage(Message(QStringLiteral("<u>me</u>"), "hi /ciya", false, true));
    EXPECT_TRUE(view.findChildren<QWebEnginePage*>().isEmpty());
    EXPECT_EQ(qApp->findChildren<QWebEngineProfile*>().size(), profiles);
    ShowAndLoad();
    view.AppendMessage(Message(QStringLiteral("张三"), "last", true, false));

    const QVariantList heads = Eval(view, "Array.from(document.querySelectorAll('.qem-head'), e => e.textContent)").toList();
    ASSERT_EQ(heads.size(), 4);
    EXPECT_EQ(heads[0].toString(), QStringLiteral("张三\u00a02024-05-06\u00a007:08:09"));
    EXPECT_EQ(heads[1].toString(), QStringLiteral("2024-05-06\u00a007:08:09"));
    EXPECT_EQ(heads[2].toString(), QStringLiteral("<u>me</u>\u00a02024-05-06\u00a007:08:09"));
    const QVariantList texts =
        Eval(view, "Array.from(document.querySelectorAll('.qem-body,.qem-notice'), e => e.textContent)").toList();
    ASSERT_EQ(texts.size(), 4);
    EXPECT_EQ(texts[0].toString(), QStringLiteral("你好\u00a0<b>x</b>\u00a0\u00a0&lt;"));
    EXPECT_EQ(texts[1].toString(), QStringLiteral("消息：<i>shake</i>"));
    EXPECT_EQ(texts[3].toString(), QStringLiteral("last"));
    // Text from the network made no elements, the shortcut code did.
    EXPECT_EQ(Eval(view, "document.querySelectorAll('b,i,u').length").toInt(), 0);
    EXPECT_EQ(Eval(view, "document.querySelectorAll('.qem-body img').length").toInt(), 1);
    EXPECT_EQ(Eval(view, "getComputedStyle(document.querySelector('.qem-body')).color").toString(),
              "rgb(0, 64, 128)");

    view.Clear();
    EXPECT_EQ(Eval(view, "document.body.children.length").toInt(), 0);
}

TEST_F(MessageViewTest, PlaceholdersAreReplacedOneAfterTheOther)
{
    ShowAndLoad();
    const QByteArray chat = "a" + Ref("C:\\pics\\p.png") + Ref("1") + Ref("C:\\other\\p.png");
    const QList<QByteArray> fetch = view.AppendMessage(Message(QStringLiteral("李四"), chat, true, false));
    EXPECT_EQ(fetch, (QList<QByteArray>{"C:\\pics\\p.png", "C:\\other\\p.png"}));
    const QString ids = "Array.from(document.querySelectorAll('.qem-body img'), e => e.id + ' ' + e.src).join('|')";
    EXPECT_EQ(Eval(view, ids).toString(),
              "2p.png qem://res/gif/wait| qem://res/gif/G_0|2p.png qem://res/gif/wait");
    // The wait picture and the emoticon (or its stand-in) are served.
    EXPECT_TRUE(EvalUntil(view, "Array.from(document.images).every(i => i.complete && i.naturalWidth > 0)"));

    const QString local = home.file("QemData/ReceiveFace/p.png");
    WritePicture(local, Qt::red);
    view.ReplacePicturePlaceholder(local);
    EXPECT_EQ(Eval(view, ids).toString(),
              "3p.png qem://receiveface/p.png| qem://res/gif/G_0|2p.png qem://res/gif/wait");
    EXPECT_TRUE(EvalUntil(view, "document.images[0].complete && document.images[0].naturalWidth == 40"));
    view.ReplacePicturePlaceholder(local);
    EXPECT_EQ(Eval(view, ids).toString(),
              "3p.png qem://receiveface/p.png| qem://res/gif/G_0|3p.png qem://receiveface/p.png");
    // A third arrival of the name finds no placeholder left.
    view.ReplacePicturePlaceholder(local);
    EXPECT_EQ(Eval(view, "document.querySelectorAll('img[src*=receiveface]').length").toInt(), 2);
}

TEST_F(MessageViewTest, PressOnPictureReportsItsFile)
{
    WritePicture(home.file("QemData/SendFace/s.png"), Qt::blue);
    WritePicture(home.file("QemData/ReceiveFace/r.png"), Qt::green);
    ShowAndLoad();
    view.AppendMessage(Message(QStringLiteral("我"), Ref("C:\\x\\s.png"), false, true));
    view.AppendMessage(Message(QStringLiteral("他"), Ref("/y/r.png"), true, true));
    ASSERT_TRUE(EvalUntil(view, "Array.from(document.images).every(i => i.complete && i.naturalWidth == 40)"));

    QStringList clicked;
    QObject::connect(&view, &TMessageView::pictureClicked, [&](const QString& p) { clicked << p; });
    Press(QStringLiteral("1s.png"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return clicked.count() == 1; }));
    EXPECT_EQ(clicked[0], home.file("QemData/SendFace/s.png"));

    // A right click reports the picture under the mouse for the window's menu.
    QStringList menu;
    QObject::connect(&view, &TMessageView::contextMenuRequested,
                     [&](const QPoint&, const QString& p) { menu << p; });
    Press(QStringLiteral("1r.png"), Qt::RightButton);
    ASSERT_TRUE(WaitUntil([&] { return menu.count() == 1 && clicked.count() == 2; }));
    EXPECT_EQ(clicked[1], home.file("QemData/ReceiveFace/r.png"));
    EXPECT_EQ(menu[0], home.file("QemData/ReceiveFace/r.png"));
    // The page is still the conversation.
    EXPECT_EQ(view.url(), QUrl("qem://res/page.html"));
}

TEST_F(MessageViewTest, WebLinksGoOutEverythingElseIsRefused)
{
    ShowAndLoad();
    view.AppendMessage(Message(QStringLiteral("他"), "see www.example.com", true, false));
    Eval(view, "document.querySelector('a').id = 'link'; window.marker = 1;");
    QList<QUrl> links;
    QObject::connect(&view, &TMessageView::linkClicked, [&](const QUrl& u) { links << u; });
    QList<QUrl> refused;
    QObject::connect(&view, &TMessageView::navigationRefused, [&](const QUrl& u) { refused << u; });

    view.load(QUrl("file:///etc/hostname"));
    ASSERT_TRUE(WaitUntil([&] { return refused.count() == 1; }));
    EXPECT_EQ(refused[0], QUrl("file:///etc/hostname"));
    view.load(QUrl("http://127.0.0.1:9/"));   // typed, not clicked
    ASSERT_TRUE(WaitUntil([&] { return refused.count() == 2; }));
    EXPECT_EQ(refused[1], QUrl("http://127.0.0.1:9/"));
    EXPECT_TRUE(links.isEmpty());

    Press(QStringLiteral("link"), Qt::LeftButton);
    ASSERT_TRUE(WaitUntil([&] { return links.count() == 1; }));
    EXPECT_EQ(links[0], QUrl("http://www.example.com/"));
    EXPECT_EQ(view.url(), QUrl("qem://res/page.html"));
    EXPECT_EQ(Eval(view, "window.marker").toInt(), 1);   // the same document
}

TEST_F(MessageViewTest, PageRunsNoScriptButItsOwn)
{
    ShowAndLoad();
    Eval(view, "window.violations = []; document.addEventListener('securitypolicyviolation',"
               " e => window.violations.push(e.effectiveDirective));");
    // Markup that got into a page anyway (not from the composer) cannot run script:
    // an inline handler and a javascript: link are both refused by the page's policy.
    view.AppendHtml("<img src=\"qem://res/gif/G_1\" onload=\"document.title='pwned'\">"
                    "<a id=\"js\" href=\"javascript:document.title='pwned'\">js</a>");
    ASSERT_TRUE(EvalUntil(view, "window.violations.length >= 1"));
    Press(QStringLiteral("js"), Qt::LeftButton);
    ASSERT_TRUE(EvalUntil(view, "window.violations.length >= 2"));
    EXPECT_NE(Eval(view, "document.title").toString(), "pwned");
    // Pictures from anywhere but the qem scheme are not loaded either.
    view.AppendHtml("<img src=\"http://127.0.0.1:9/x.png\">");
    ASSERT_TRUE(EvalUntil(view, "window.violations.length >= 3"));
    EXPECT_EQ(Eval(view, "window.violations.join(',')").toString(),
              "script-src-attr,script-src-elem,img-src");
}

TEST_F(MessageViewTest, ScrollingFollowsTheBottomUnlessScrolledUp)
{
    ShowAndLoad();
    for (int i = 0; i < 40; ++i) view.AppendMessage(Message(QStringLiteral("他"), "line", true, false));
    const QString atBottom =
        "(function(){var s=document.scrollingElement;return s.scrollTop>0 && s.scrollTop+innerHeight>=s.scrollHeight-1;})()";
    EXPECT_TRUE(Eval(view, atBottom).toBool());

    Eval(view, "document.scrollingElement.scrollTop = 0;");
    view.AppendMessage(Message(QStringLiteral("他"), "received while scrolled up", true, false));
    EXPECT_EQ(Eval(view, "document.scrollingElement.scrollTop").toInt(), 0);

    // 8 pixels above the bottom still counts as the bottom.
    Eval(view, "document.scrollingElement.scrollTop = document.scrollingElement.scrollHeight - innerHeight - 8;");
    view.AppendMessage(Message(QStringLiteral("他"), "received near the bottom", true, false));
    EXPECT_TRUE(Eval(view, atBottom).toBool());

    Eval(view, "document.scrollingElement.scrollTop = 0;");
    view.AppendMessage(Message(QStringLiteral("我"), "own", false, true));
    EXPECT_TRUE(Eval(view, atBottom).toBool());
}

TEST_F(MessageViewTest, KeysOtherThanCopyAndSelectAllAreSwallowed)
{
    ShowAndLoad();
    for (int i = 0; i < 40; ++i) view.AppendMessage(Message(QStringLiteral("他"), "line", true, false));
    Eval(view, "document.scrollingElement.scrollTop = 0; window.keys = [];"
               "window.addEventListener('keydown', e => window.keys.push(e.keyCode), true);");
    auto key = [&](int k, Qt::KeyboardModifiers mods, const QString& text) {
        QKeyEvent press(QEvent::KeyPress, k, mods, text);
        QKeyEvent release(QEvent::KeyRelease, k, mods, text);
        QApplication::sendEvent(view.focusProxy(), &press);
        QApplication::sendEvent(view.focusProxy(), &release);
    };
    view.setFocus();
    key(Qt::Key_End, Qt::NoModifier, {});
    key(Qt::Key_PageDown, Qt::NoModifier, {});
    key(Qt::Key_Space, Qt::NoModifier, " ");
    key(Qt::Key_A, Qt::ControlModifier, "\x01");
    ASSERT_TRUE(EvalUntil(view, "window.keys.length >= 4"));
    // Navigation keys did not scroll; select-all went through.
    EXPECT_EQ(Eval(view, "document.scrollingElement.scrollTop").toInt(), 0);
    EXPECT_TRUE(EvalUntil(view, "window.getSelection().toString().indexOf('line') >= 0"));
}
