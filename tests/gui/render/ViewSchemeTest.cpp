// SPDX-License-Identifier: GPL-3.0-or-later
// What the view's loader resolves: built-in pictures, the wait sign, and files
// directly inside the four picture folders; nothing else.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include "support/TestSupport.h"
#include "gui/chat/TViewScheme.h"

using namespace qem;
using namespace qem::test;

namespace {

// Creates the file with a GIF header, making folders first. The expected MIME types below follow
// the file extension, not these bytes: s.png is still image/png.
void Touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("GIF89a");
}

} // namespace

TEST(ViewScheme, ResolvesOnlyWhatItServes)
{
    TempHome home;
    const QString h = home.path();
    Touch(h + QStringLiteral("/QemData/SendFace/s.png"));
    // The name has a CJK character, a space and an upper-case extension. Its address encodes the
    // name as percent-escaped UTF-8, and .JPG still maps to image/jpeg.
    Touch(h + QStringLiteral("/QemData/ReceiveFace/图 1.JPG"));
    Touch(h + QStringLiteral("/QemData/face/DefaultFace/d.gif"));
    Touch(h + QStringLiteral("/QemData/face/DefinedFace/c.bin"));
    Touch(h + QStringLiteral("/QemData/face/DefaultFace/7.gif"));
    Touch(h + QStringLiteral("/QemData/QemInfo.dz"));
    Touch(h + QStringLiteral("/secret.png"));
    // A symbolic link inside ReceiveFace points outside the folders. It has a plain name, yet it
    // must not resolve.
    ASSERT_TRUE(QFile::link(h + QStringLiteral("/secret.png"), h + QStringLiteral("/QemData/ReceiveFace/link.png")));
    QDir().mkpath(h + QStringLiteral("/QemData/ReceiveFace/sub"));
    // A file in a subfolder: only files directly inside a picture folder are served, however the
    // slash is written.
    Touch(h + QStringLiteral("/QemData/ReceiveFace/sub/deep.png"));

    // Besides the accepted kinds, the refused ones are: missing files, empty names, encoded
    // slashes, unknown res paths, ".." in any spelling, subfolders, links, query strings, unknown
    // hosts, file URLs, and the emoticon names G_105, G_-1 and G_07.
    struct Case {
        const char* address;
        TViewResource::Kind kind;
        QString path;
        QByteArray mime;
    } cases[] = {
        {"qem://wait/x.png", TViewResource::Image, {}, {}},
        {"qem://sendface/s.png", TViewResource::File, h + QStringLiteral("/QemData/SendFace/s.png"), "image/png"},
        {"qem://receiveface/%E5%9B%BE%201.JPG", TViewResource::File, h + QStringLiteral("/QemData/ReceiveFace/图 1.JPG"),
         "image/jpeg"},
        {"qem://defaultface/d.gif", TViewResource::File, h + QStringLiteral("/QemData/face/DefaultFace/d.gif"), "image/gif"},
        {"qem://definedface/c.bin", TViewResource::File, h + QStringLiteral("/QemData/face/DefinedFace/c.bin"),
         "application/octet-stream"},
        // Not there, not a plain name, not inside the folder, not ours.
        {"qem://sendface/missing.png", TViewResource::None, {}, {}},
        {"qem://wait/", TViewResource::None, {}, {}},
        {"qem://wait/a%2Fb.png", TViewResource::None, {}, {}},
        {"qem://res/page.html", TViewResource::None, {}, {}},
        {"qem://receiveface/..%2FQemInfo.dz", TViewResource::None, {}, {}},
        {"qem://receiveface/../QemInfo.dz", TViewResource::None, {}, {}},
        {"qem://receiveface/sub%2Fdeep.png", TViewResource::None, {}, {}},
        {"qem://receiveface/sub/deep.png", TViewResource::None, {}, {}},
        {"qem://receiveface/sub", TViewResource::None, {}, {}},
        {"qem://receiveface/link.png", TViewResource::None, {}, {}},
        {"qem://receiveface/%2E%2E", TViewResource::None, {}, {}},
        {"qem://receiveface/", TViewResource::None, {}, {}},
        {"qem://sendface/s.png?x=1", TViewResource::None, {}, {}},
        {"qem://qemdata/QemInfo.dz", TViewResource::None, {}, {}},
        {"qem://res/../secret.png", TViewResource::None, {}, {}},
        {"qem://res/gif/G_105", TViewResource::None, {}, {}},
        {"qem://res/gif/G_-1", TViewResource::None, {}, {}},
        {"qem://res/gif/G_07", TViewResource::None, {}, {}},
        {"file:///etc/passwd", TViewResource::None, {}, {}},
    };
    for (const Case& c : cases) {
        // All three fields are compared, so a refused address must also leave Path and MimeType
        // empty.
        const TViewResource r = ResolveViewAddress(QUrl(QString::fromUtf8(c.address)), h);
        EXPECT_EQ(r.Type, c.kind) << c.address;
        EXPECT_EQ(r.Path, c.path) << c.address;
        EXPECT_EQ(r.MimeType, c.mime) << c.address;
    }

    // A built-in emoticon: the program's picture, else the one in DefaultFace, else a stand-in.
    const TViewResource g7 = ResolveViewAddress(QUrl(QStringLiteral("qem://res/gif/G_7")), h);
    // Where G_7 comes from depends on whether the program bundles ":/face/7.gif". Without it the
    // DefaultFace copy is used. G_0 then has neither, yet still resolves to an Image holding a
    // picture.
    if (QFile::exists(QStringLiteral(":/face/7.gif"))) {
        EXPECT_EQ(g7.Path, QStringLiteral(":/face/7.gif"));
    } else {
        EXPECT_EQ(g7.Path, h + QStringLiteral("/QemData/face/DefaultFace/7.gif"));
        const TViewResource g0 = ResolveViewAddress(QUrl(QStringLiteral("qem://res/gif/G_0")), h);
        EXPECT_EQ(g0.Type, TViewResource::Image);
        EXPECT_FALSE(g0.Picture.isNull());
    }

    // LocalPathOfAddress decodes the name. A wait address maps to ReceiveFace, where fetched
    // pictures arrive. A ".." name or a built-in emoticon has no local path.
    EXPECT_EQ(LocalPathOfAddress(QUrl(QStringLiteral("qem://receiveface/a%20b.gif")), h), h + QStringLiteral("/QemData/ReceiveFace/a b.gif"));
    EXPECT_EQ(LocalPathOfAddress(QUrl(QStringLiteral("qem://receiveface/..%2Fx")), h), QString());
    EXPECT_EQ(LocalPathOfAddress(QUrl(QStringLiteral("qem://wait/c.png")), h), h + QStringLiteral("/QemData/ReceiveFace/c.png"));
    EXPECT_EQ(LocalPathOfAddress(QUrl(QStringLiteral("qem://res/gif/G_1")), h), QString());
    // Only the send, receive and wait addresses count as message pictures. Emoticons and
    // DefinedFace files do not.
    EXPECT_TRUE(IsMessagePictureAddress(QUrl(QStringLiteral("qem://wait/c.png"))));
    EXPECT_TRUE(IsMessagePictureAddress(QUrl(QStringLiteral("qem://sendface/c.png"))));
    EXPECT_FALSE(IsMessagePictureAddress(QUrl(QStringLiteral("qem://res/gif/G_1"))));
    EXPECT_FALSE(IsMessagePictureAddress(QUrl(QStringLiteral("qem://definedface/c.gif"))));
}
