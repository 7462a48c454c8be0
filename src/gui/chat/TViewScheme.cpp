// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/chat/TViewScheme.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPainter>
#include <QPainterPath>

#include "base/chat/MessageHtml.h"

namespace qem {

namespace {

// The scheme every public function here checks first; an address with any other scheme resolves to
// nothing, has no local path and is not a message picture.
const QByteArray kScheme = QByteArrayLiteral("qem");

// A function-local static shared by every view in the process. It stays empty until
// SetViewProgramFolder is called, and ViewProgramFolder reads empty as "use the executable's
// folder".
QString& ProgramFolderSetting()
{
    static QString folder;
    return folder;
}

// The folder of a picture host, relative to the program folder.
QString FolderOfHost(const QString& host)
{
    // Only these four hosts map to a folder. Any other host gives an empty string, which both
    // callers treat as "not served".
    if (host == QLatin1String("sendface")) return QStringLiteral("QemData/SendFace");
    if (host == QLatin1String("receiveface")) return QStringLiteral("QemData/ReceiveFace");
    if (host == QLatin1String("defaultface")) return QStringLiteral("QemData/face/DefaultFace");
    if (host == QLatin1String("definedface")) return QStringLiteral("QemData/face/DefinedFace");
    return {};
}

// Where the file a wait address names will be.
QString FolderOfLocalHost(const QString& host)
{
    // A wait address shares ReceiveFace, so a picture still being fetched already names the path
    // its finished file will take.
    return host == QLatin1String("wait") ? QStringLiteral("QemData/ReceiveFace") : FolderOfHost(host);
}

// The one plain file name an address path holds ("/name"), empty otherwise.
QString PlainName(const QUrl& address)
{
    // The path is fully decoded before any check, so percent-escapes become real characters first
    // and are judged as such.
    QString path = address.path(QUrl::FullyDecoded);
    // A path without a leading slash, including an empty one, holds no name.
    if (!path.startsWith(QLatin1Char('/'))) return {};
    path.remove(0, 1);
    // The name must contain no NUL and must come back unchanged from PictureFileName. For example,
    // "/a.png" gives "a.png" only if PictureFileName("a.png") is exactly "a.png".
    if (path.contains(QChar(0)) || PictureFileName(path) != path) return {};
    return path;
}

// The type comes from the extension alone, compared case-insensitively: "Face.PNG" has the suffix
// "png" and gives image/png. The file's content is never read here.
QByteArray PictureMimeType(const QString& fileName)
{
    const QString ext = QFileInfo(fileName).suffix().toLower();
    if (ext == QLatin1String("gif")) return "image/gif";
    if (ext == QLatin1String("png")) return "image/png";
    if (ext == QLatin1String("jpg") || ext == QLatin1String("jpeg")) return "image/jpeg";
    if (ext == QLatin1String("bmp")) return "image/bmp";
    if (ext == QLatin1String("ico")) return "image/x-icon";
    if (ext == QLatin1String("webp")) return "image/webp";
    // Never text/html or image/svg+xml for a file a peer sent: the picture element
    // recognises raster pictures by their content.
    return "application/octet-stream";
}

// A face drawn in place of a built-in emoticon whose picture is not available.
QImage StandInEmoticon(int index)
{
    static const QRgb kFills[] = {0xFFD54A, 0xFFC94A, 0xFFDD66, 0xFFCF57};
    // The face is drawn antialiased on a transparent 24x24 canvas: a filled circle, two eye dots,
    // and a mouth made from one quadratic curve with round caps.
    QImage image(24, 24, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xC0, 0x8A, 0x00), 1));
    p.setBrush(QColor(kFills[index % 4]));
    p.drawEllipse(QPointF(12, 12), 10.5, 10.5);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x5A, 0x3E, 0x00));
    p.drawEllipse(QPointF(8.6, 9.6), 1.4, 1.4);
    p.drawEllipse(QPointF(15.4, 9.6), 1.4, 1.4);
    QPainterPath mouth(QPointF(7.2, 14.2));
    mouth.quadTo(QPointF(12, 18.6), QPointF(16.8, 14.2));
    p.setPen(QPen(QColor(0x5A, 0x3E, 0x00), 1.5, Qt::SolidLine, Qt::RoundCap));
    p.setBrush(Qt::NoBrush);
    p.drawPath(mouth);
    return image;
}

// The sign of a picture still being fetched: a grey ring with a blue quarter.
QImage WaitSign()
{
    // drawArc measures angles in sixteenths of a degree from three o'clock, counter-clockwise. So
    // 0 to 90*16 draws the blue quarter from three o'clock up to twelve, over the full grey ring.
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0xD5, 0xDC, 0xE8), 3));
    p.drawEllipse(QPointF(16, 16), 11, 11);
    p.setPen(QPen(QColor(0x3B, 0x78, 0xC8), 3, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(QRectF(5, 5, 22, 22), 0, 90 * 16);
    return image;
}

// Wraps a drawn picture as an Image resource; Path and MimeType stay empty.
TViewResource ImageResource(const QImage& picture)
{
    TViewResource r;
    r.Type = TViewResource::Image;
    r.Picture = picture;
    return r;
}

// Wraps a readable location as a File resource; Picture stays null.
TViewResource FileResource(const QString& path, const QByteArray& mime)
{
    TViewResource r;
    r.Type = TViewResource::File;
    r.Path = path;
    r.MimeType = mime;
    return r;
}

// Only paths of the form "/gif/G_<n>" are served; every other res path is None.
TViewResource ResolveResource(const QString& path, const QString& programFolder)
{
    if (path.startsWith(QLatin1String("/gif/G_"))) {
        // mid(7) skips the seven characters of "/gif/G_".
        const QString digits = path.mid(7);
        bool ok = false;
        const int index = digits.toInt(&ok);
        // The round trip through QString::number refuses forms that toInt accepts but that are not
        // canonical. "/gif/G_07" parses to 7, but "7" != "07", so it is None; "+5" fails the same
        // way.
        if (!ok || index < 0 || index >= kBuiltInEmoticons || QString::number(index) != digits) return {};
        const QString name = QString::number(index) + QLatin1String(".gif");
        const QString resource = QLatin1String(":/face/") + name;
        if (QFile::exists(resource)) return FileResource(resource, "image/gif");
        const QString file = programFolder + QLatin1String("/QemData/face/DefaultFace/") + name;
        if (QFileInfo(file).isFile()) return FileResource(file, "image/gif");
        return ImageResource(StandInEmoticon(index));
    }
    return {};
}

} // namespace

// Passing an empty string restores the default folder.
void SetViewProgramFolder(const QString& folder) { ProgramFolderSetting() = folder; }

QString ViewProgramFolder()
{
    const QString& folder = ProgramFolderSetting();
    // Reads the setting at each call, so a change takes effect for later resolutions.
    return folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
}

TViewResource ResolveViewAddress(const QUrl& address, const QString& programFolder)
{
    if (address.scheme() != QLatin1String(kScheme) || !address.query().isEmpty() || address.hasFragment())
        return {};
    const QString host = address.host();
    // The decoded path is handed over whole; ResolveResource does its own strict parse rather than
    // using PlainName.
    if (host == QLatin1String("res")) return ResolveResource(address.path(QUrl::FullyDecoded), programFolder);
    // For wait, only the plain-name rule is checked. No file is looked up, and a valid name always
    // gives the drawn sign.
    if (host == QLatin1String("wait")) return PlainName(address).isEmpty() ? TViewResource() : ImageResource(WaitSign());

    const QString folder = FolderOfHost(host);
    const QString name = PlainName(address);
    if (folder.isEmpty() || name.isEmpty()) return {};
    // dir is the picture folder under the program folder, e.g. "<program>/QemData/SendFace".
    const QString dir = QDir(programFolder).filePath(folder);
    const QFileInfo file(dir + QLatin1Char('/') + name);
    // isFile is false for a missing name and for a directory, so both are None.
    if (!file.isFile()) return {};
    // Directly inside the folder, also after following links.
    if (QFileInfo(file.canonicalFilePath()).absolutePath() != QDir(dir).canonicalPath()) return {};
    // The path handed out is the one built from the folder and name, not the canonical one.
    return FileResource(file.filePath(), PictureMimeType(name));
}

QString LocalPathOfAddress(const QUrl& address, const QString& programFolder)
{
    if (address.scheme() != QLatin1String(kScheme)) return {};
    const QString folder = FolderOfLocalHost(address.host());
    const QString name = PlainName(address);
    if (folder.isEmpty() || name.isEmpty()) return {};
    return QDir(programFolder).filePath(folder) + QLatin1Char('/') + name;
}

// Decided by scheme and host alone; the path is not examined.
bool IsMessagePictureAddress(const QUrl& address)
{
    if (address.scheme() != QLatin1String(kScheme)) return false;
    const QString host = address.host();
    return host == QLatin1String("sendface") || host == QLatin1String("receiveface") || host == QLatin1String("wait");
}

QImage BrokenPicture()
{
    // Built on the first call only, then the same image is returned each time; QImage copies share
    // their data implicitly.
    static const QImage broken = [] {
        QImage image(20, 20, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter p(&image);
        p.setPen(QColor(0x99, 0x99, 0x99));
        p.drawRect(0, 0, 19, 19);
        p.setPen(QPen(QColor(0xC0, 0x30, 0x30), 2));
        p.drawLine(6, 6, 13, 13);
        p.drawLine(13, 6, 6, 13);
        return image;
    }();
    return broken;
}

} // namespace qem
