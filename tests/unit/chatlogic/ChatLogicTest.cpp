// SPDX-License-Identifier: GPL-3.0-or-later
// The window-free logic of the chat window: compose box to chat text, typed
// emoticon codes, the send-time rewrite of picture references into SendFace
// copies, picture numbering, history pages and the window cascade.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "base/chat/ChatCompose.h"
#include "base/chat/ChatText.h"
#include "base/chat/ChatWindowLogic.h"
#include "base/chat/Emoticons.h"
#include "base/chat/PictureNumbers.h"
#include "base/net/WirePath.h"
#include "base/text/Gbk.h"
#include "support/TestSupport.h"

using qem::test::ReadFile;

using namespace qem;
using qem::test::Gbk;

namespace {

// The compose box holds U+FFFC wherever an emoticon or pasted picture sits.
const QChar kPic(QChar::ObjectReplacementCharacter);

// Chat text marks a reference by a NUL on each side of its text.
QByteArray Ref(const QByteArray& r) { return QByteArray(1, '\0') + r + QByteArray(1, '\0'); }
void MustWriteFile(const QString& path, const QByteArray& bytes)
{
    ASSERT_TRUE(qem::test::WriteFile(path, bytes)) << path.toStdString();
}

} // namespace

TEST(ComposeChatText, TextEmoticonsPicturesAndLineBreaks)
{
    // 你好, emoticon 3, a line break of each kind the box may hold, a pasted picture.
    const QString text = QStringLiteral("你好") + kPic + QStringLiteral(" a\nb\u2029c\r\nd\u2028") + kPic;
    const QByteArray chat = ComposeChatText(text, {3, 100000});
    // The n-th placeholder takes the n-th number in the list, giving references "3" and then
    // "100000"; \n, U+2029, \r\n and U+2028 all come out as \r\n.
    EXPECT_EQ(chat, Gbk(QStringLiteral("你好")) + Ref("3") + " a\r\nb\r\nc\r\nd\r\n" + Ref("100000"));
    // Without pictures the chat text is the plain text; a picture without a number is left out.
    EXPECT_EQ(ComposeChatText(QStringLiteral("abc"), {}), QByteArray("abc"));
    // Two placeholders but one number: the first takes 105, and the second has none, so it is
    // dropped and only "x" follows.
    EXPECT_EQ(ComposeChatText(QString(kPic) + QLatin1Char('x') + kPic, {105}), Ref("105") + "x");
}

TEST(ComposeChatText, OnlyAnEmoticonIsNotEmptyAfterTrimming)
{
    // The NULs around the reference are control characters: trimmed, the number stays.
    EXPECT_EQ(TrimChatText(ComposeChatText(QString(kPic), {14})), QByteArray("14"));
    // Text made only of whitespace trims to empty.
    EXPECT_TRUE(TrimChatText(" \r\n\t ").isEmpty());
    EXPECT_EQ(TrimChatText("  a b\r\n"), QByteArray("a b"));
}

TEST(ShortcutCodes, BecomeEmoticonsOutsideWebAddresses)
{
    struct Case {
        QString Text;
        QString After;
        QList<TCodeEdit> Edits;
    };
    const QString p = kPic;
    // Each TCodeEdit reads as position, code length and emoticon number: "/ciya /xiaolian" gives
    // {6, 9, 1} for the nine-character /xiaolian at 6, then {0, 5, 14}; "/OK /no" shows codes
    // match letter case exactly, since 89 is "/NO".
    const QList<Case> cases = {
        {QStringLiteral("/se"), p, {{0, 3, 3}}},
        {QStringLiteral("ab /se cd"), QStringLiteral("ab ") + p + QStringLiteral(" cd"), {{3, 3, 3}}},
        {QStringLiteral("a/se"), QStringLiteral("a") + p, {{1, 3, 3}}},
        {QStringLiteral("/se/se"), p + p, {{0, 3, 3}, {1, 3, 3}}},
        // Inside a word that already holds an address, in any letter case: text.
        {QStringLiteral("http://x.cn/se"), QStringLiteral("http://x.cn/se"), {}},
        {QStringLiteral("HTTP://x.cn/se"), QStringLiteral("HTTP://x.cn/se"), {}},
        {QStringLiteral("Www.x.cn/se"), QStringLiteral("Www.x.cn/se"), {}},
        // The address check looks only before the code, and only in the same word.
        {QStringLiteral("/sehttp:/"), p + QStringLiteral("http:/"), {{0, 3, 3}}},
        {QStringLiteral("www.x.cn /se"), QStringLiteral("www.x.cn ") + p, {{9, 3, 3}}},
        {QStringLiteral("http://x.cn\r\n/se"), QStringLiteral("http://x.cn\r\n") + p, {{13, 3, 3}}},
        {QStringLiteral("http://x.cn") + p + QStringLiteral("/se"), QStringLiteral("http://x.cn") + p + p,
         {{12, 3, 3}}},
        // Codes in number order; positions are those after the earlier edits.
        {QStringLiteral("/ciya /xiaolian"), p + QStringLiteral(" ") + p, {{6, 9, 1}, {0, 5, 14}}},
        {QStringLiteral("/OK /no"), p + QStringLiteral(" /no"), {{0, 3, 90}}},
        {QStringLiteral("/youtaiji"), p, {{0, 9, 105}}},
    };
    for (const Case& c : cases) {
        QString text = c.Text;
        // The text is rewritten in place, and the returned edits say what changed.
        const QList<TCodeEdit> edits = ReplaceShortcutCodes(text);
        EXPECT_EQ(text, c.After) << c.Text.toStdString();
        EXPECT_EQ(edits, c.Edits) << c.Text.toStdString();
    }
}

TEST(ShortcutCodes, NamesAndCodes)
{
    // Numbers outside the table, such as 0 and 106, give empty names and codes.
    EXPECT_EQ(EmoticonName(1), QStringLiteral("笑脸"));
    EXPECT_EQ(EmoticonCode(1), QLatin1String("/xiaolian"));
    EXPECT_EQ(EmoticonName(105), QStringLiteral("右太极"));
    EXPECT_EQ(EmoticonCode(89), QLatin1String("/NO"));
    EXPECT_TRUE(EmoticonName(0).isEmpty());
    EXPECT_TRUE(EmoticonCode(106).isEmpty());
}

TEST(RewritePictureReferences, CopiesIntoSendFaceAndDropsWhatIsUnknown)
{
    qem::test::TempHome home;
    const QString sendFace = home.file(QStringLiteral("QemData/SendFace"));
    const QString custom = home.file(QStringLiteral("QemData/face/DefinedFace/猫.gif"));
    const QString pasted = home.file(QStringLiteral("QemData/Temp/20240506091203123.png"));
    MustWriteFile(custom, "GIF89a-custom");
    MustWriteFile(pasted, "PNG-pasted");
    // A custom emoticon already in SendFace is not copied again.
    const QString oldCustom = home.file(QStringLiteral("QemData/face/DefinedFace/old.gif"));
    MustWriteFile(oldCustom, "new content");
    MustWriteFile(sendFace + QStringLiteral("/old.gif"), "kept content");

    TSendPictures pictures;
    pictures.SendFaceFolder = sendFace;
    pictures.OwnKey = "00E04C123456";
    pictures.Now = QDateTime(QDate(2024, 5, 6), QTime(9, 12, 3, 45));
    // Numbers 10000 and 10001 map to custom emoticons, 10002 to a file that was never written, and
    // 100000 to a pasted picture; any other number, 100001 here, maps to nothing.
    pictures.PathOf = [&](int n) -> QString {
        switch (n) {
        case 10000: return custom;
        case 10001: return oldCustom;
        case 10002: return home.file(QStringLiteral("QemData/face/DefinedFace/gone.gif"));   // file missing
        case 100000: return pasted;
        default: return {};
        }
    };

    // Emoticon references "3" and "0" stay as they are; 10002 (missing file), 100001 (no path),
    // the raw path and the empty reference are all dropped from the output.
    const QByteArray chat = "a" + Ref("3") + Ref("10000") + Ref("10001") + "b" + Ref("100000") + Ref("10002") +
                            Ref("100001") + Ref("C:\\x.png") + Ref("") + Ref("0") + "c";
    const QByteArray out = RewritePictureReferences(chat, pictures);

    // The sent name is OwnKey, then Now as yyMMddhhmmsszzz ("240506091203045"), then the number
    // 100000, then the source file's ".png".
    const QString sentName = QStringLiteral("00E04C123456" "240506091203045" "100000.png");
    EXPECT_EQ(sentName, SentPictureFileName(pictures.OwnKey, pictures.Now, 100000, pasted));
    const QByteArray expected = "a" + Ref("3") + Ref(ToWirePath(sendFace + QStringLiteral("/猫.gif"))) +
                                Ref(ToWirePath(sendFace + QStringLiteral("/old.gif"))) + "b" +
                                Ref(ToWirePath(sendFace + QLatin1Char('/') + sentName)) + Ref("0") + "c";
    EXPECT_EQ(out, expected);
    EXPECT_EQ(ReadFile(sendFace + QStringLiteral("/猫.gif")), QByteArray("GIF89a-custom"));
    // The existing SendFace copy keeps its content while the reference still points at it.
    EXPECT_EQ(ReadFile(sendFace + QStringLiteral("/old.gif")), QByteArray("kept content"));
    EXPECT_EQ(ReadFile(sendFace + QLatin1Char('/') + sentName), QByteArray("PNG-pasted"));
    // Peers take the file name after the last backslash.
    const QList<TChatPart> parts = SplitChatText(out);
    // The five kept references with text around them make 11 parts: a, 3, "", 猫, "", old, b, sent,
    // "", 0, c, so index 7 is the pasted picture.
    ASSERT_EQ(parts.size(), 11);
    EXPECT_TRUE(parts[7].IsReference);
    EXPECT_EQ(FileNameOf(FromWirePath(parts[7].Text)), sentName);
}

TEST(PictureNumbers, InsertedPicturesCountFrom100000)
{
    TInsertedPictures inserted;
    // Inserted pictures are numbered from 100000 upward in the order they are added; numbers below
    // that or not yet handed out give an empty path.
    EXPECT_EQ(inserted.Add(QStringLiteral("/tmp/a.png")), 100000);
    EXPECT_EQ(inserted.Add(QStringLiteral("/tmp/b.bmp")), 100001);
    EXPECT_EQ(inserted.PathOf(100001), QStringLiteral("/tmp/b.bmp"));
    EXPECT_TRUE(inserted.PathOf(100002).isEmpty());
    EXPECT_TRUE(inserted.PathOf(99999).isEmpty());
}

TEST(PictureNumbers, CustomPagesFillAndGrow)
{
    // Page 1 starts at 0, page 2 at 10000, and each later page 105 further on, so page 3 starts at
    // 10105.
    EXPECT_EQ(TFacePages::PageBase(1), 0);
    EXPECT_EQ(TFacePages::PageBase(2), 10000);
    EXPECT_EQ(TFacePages::PageBase(3), 10105);
    // Cells: row = y / 29, column = x / 30.
    EXPECT_EQ(TFacePages::NumberAt(1, {0, 0}), 0);
    // Column 449/30 = 14 and row 202/29 = 6; with 15 cells a row this gives 6*15+14 = 104, the
    // last cell of a page. Likewise {31, 29} is row 1, column 1, giving 16.
    EXPECT_EQ(TFacePages::NumberAt(1, {449, 202}), 104);
    EXPECT_EQ(TFacePages::NumberAt(1, {31, 29}), 16);
    EXPECT_EQ(TFacePages::NumberAt(2, {59, 28}), 10001);
    // Column 450/30 = 15 lies past the last column, so no cell is hit.
    EXPECT_EQ(TFacePages::NumberAt(1, {450, 10}), -1);
    // Cell 16 spans x 30 to 59 and y 29 to 57; the picture sits inside it, inset two pixels on the
    // left and top.
    EXPECT_EQ(TFacePages::PictureRect(16), QRect(QPoint(32, 31), QPoint(59, 57)));
    // CustomPlace reverses the numbering into page and index within the page.
    EXPECT_EQ(TFacePages::CustomPlace(10105), std::make_pair(3, 0));
    EXPECT_EQ(TFacePages::CustomPlace(10001), std::make_pair(2, 1));

    TFacePages pages;
    EXPECT_EQ(pages.PageCount(), 1);
    // A new TFacePages has only page 1, so the first custom emoticon opens page 2 and takes 10000.
    EXPECT_EQ(pages.Add(QStringLiteral("f0.gif")), (TFaceSlot{2, 10000}));
    EXPECT_EQ(pages.PageCount(), 2);
    // f1 to f104 fill page 2 up to 10104, its 105th cell, so the page count stays 2.
    for (int i = 1; i < 105; ++i) pages.Add(QStringLiteral("f%1.gif").arg(i));
    EXPECT_EQ(pages.PageCount(), 2);
    // The 106th custom emoticon opens page 3.
    EXPECT_EQ(pages.Add(QStringLiteral("f105.gif")), (TFaceSlot{3, 10105}));
    EXPECT_EQ(pages.PageCount(), 3);
    EXPECT_EQ(pages.PathOf(10104), QStringLiteral("f104.gif"));
    EXPECT_EQ(pages.PathOf(10105), QStringLiteral("f105.gif"));
    EXPECT_TRUE(pages.PathOf(10106).isEmpty());
}

TEST(HistoryPages, ThirtyRowsAPage)
{
    EXPECT_EQ(THistoryPages::PageCount(0), 0);
    // PageCount is the row count divided by 30, rounded up; zero rows give zero pages.
    EXPECT_EQ(THistoryPages::PageCount(30), 1);
    // A day with 31 rows: two pages, the last (shown first) holds row 31 alone.
    EXPECT_EQ(THistoryPages::PageCount(31), 2);
    // RowRange gives the half-open span [first, end) of rows: page 2 of 31 rows is [30, 31), and a
    // page past the count gives [0, 0).
    EXPECT_EQ(THistoryPages::RowRange(2, 31), std::make_pair(qsizetype(30), qsizetype(31)));
    EXPECT_EQ(THistoryPages::RowRange(1, 31), std::make_pair(qsizetype(0), qsizetype(30)));
    EXPECT_EQ(THistoryPages::RowRange(3, 31), std::make_pair(qsizetype(0), qsizetype(0)));
    EXPECT_EQ(THistoryPages::Label(2, 2), QStringLiteral("第2页/共2页"));

    using M = THistoryPages::Move;
    struct Case { M Move; int Current, Count, Expected; };
    // MoveTo returns the page to go to, or 0 when the move would stay put or there are no pages:
    // First from 1, Previous from 1, and Next or Last from 5 of 5 all give 0.
    const Case cases[] = {
        {M::First, 3, 5, 1}, {M::First, 1, 5, 0}, {M::Previous, 3, 5, 2}, {M::Previous, 1, 5, 0},
        {M::Next, 3, 5, 4},  {M::Next, 5, 5, 0},  {M::Last, 3, 5, 5},     {M::Last, 5, 5, 0},
        {M::Next, 0, 0, 0},  {M::Last, 0, 0, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(THistoryPages::MoveTo(c.Move, c.Current, c.Count), c.Expected)
            << int(c.Move) << " from " << c.Current << " of " << c.Count;
}

TEST(CascadePosition, CentreThenStepThenCorner)
{
    const QSize window(600, 520), screen(1280, 800);
    // With no earlier window, the window is centred: (1280-600)/2 = 340 and (800-520)/2 = 140.
    EXPECT_EQ(CascadePosition(std::nullopt, window, screen), QPoint(340, 140));
    // Otherwise it steps 15 right and 30 down from the last one: 355+15 = 370 and 170+30 = 200.
    EXPECT_EQ(CascadePosition(QPoint(355, 170), window, screen), QPoint(370, 200));
    // Right edge: 665 + 600 + 15 = 1280 is not less than the width.
    EXPECT_EQ(CascadePosition(QPoint(665, 100), window, screen), QPoint(15, 30));
    // 664+600+15 = 1279 is less than 1280, so the step is taken.
    EXPECT_EQ(CascadePosition(QPoint(664, 100), window, screen), QPoint(679, 130));
    // Bottom edge: 250 + 520 + 30 = 800.
    EXPECT_EQ(CascadePosition(QPoint(100, 250), window, screen), QPoint(15, 30));
}
