// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/main/THeadPictures.h"

#include "base/app/Assets.h"
#include "base/text/Gbk.h"
#include "gui/main/UserNodeText.h"

#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QPixmapCache>

namespace qem {

namespace {

QImage Greyed(const QImage& source)
{
    // Converting to ARGB32 lets each scan line be read as QRgb values. The alpha is kept, so
    // transparent edges stay transparent. Black becomes 96 and white becomes 96 + 255*5/8 = 96 +
    // 159 = 255.
    QImage image = source.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            // Lighter than a plain grey, so an absent colleague recedes.
            const int g = 96 + qGray(line[x]) * 5 / 8;
            line[x] = qRgba(g, g, g, qAlpha(line[x]));
        }
    }
    return image;
}

bool PlainName(const QString& name)
{
    // Accepts only a bare file name inside the folder: empty, "." and "..", and anything holding a
    // slash or backslash are refused.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'));
}

} // namespace

THeadPictures::THeadPictures(const QString& userHeadFolder) : folder_(userHeadFolder) {}

QPixmap THeadPictures::Prepared(const QPixmap& source, int size, bool grey)
{
    if (source.isNull()) return {};
    // A source already size x size is used as it is. Any other is scaled keeping its aspect ratio,
    // so a non-square picture ends up smaller than size on one side.
    QPixmap pixmap = source.size() == QSize(size, size)
        ? source
        : source.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    if (grey) pixmap = QPixmap::fromImage(Greyed(pixmap.toImage()));
    return pixmap;
}

QPixmap THeadPictures::BuiltIn(int head, bool small, bool grey)
{
    // The key holds the head number, the size flag and the grey flag. Each of the four variants of
    // a head is therefore prepared once and then served from QPixmapCache while the cache keeps
    // it.
    const QString key = QStringLiteral("head:%1:%2:%3").arg(head).arg(small).arg(grey);
    QPixmap pixmap;
    if (QPixmapCache::find(key, &pixmap)) return pixmap;
    pixmap = Prepared(QPixmap(HeadResource(head, small)), small ? kSmall : kLarge, grey);
    QPixmapCache::insert(key, pixmap);
    return pixmap;
}

QString THeadPictures::customPath(const QByteArray& userInHead, bool small) const
{
    // The name arrives in GBK and is trimmed. A refused name or an empty folder gives an empty
    // path, which ForUser treats as no custom picture. The small name replaces the first character
    // with '1', so "0abc.png" becomes "1abc.png".
    QString name = GbkToUnicode(userInHead.trimmed());
    if (!PlainName(name) || folder_.isEmpty()) return {};
    if (small) name = QLatin1Char('1') + name.mid(1);
    return folder_ + QLatin1Char('/') + name;
}

QPixmap THeadPictures::ForUser(const TUserInfo& info, bool small, bool grey) const
{
    // Only the large file decides whether the user has a custom picture. Without it, the built-in
    // head of UserHead is used even when a small copy exists.
    const QString large = customPath(info.UserInHead, false);
    if (!large.isEmpty() && QFileInfo::exists(large)) {
        const QString path = small ? customPath(info.UserInHead, true) : large;
        const QString key = QStringLiteral("custom:%1:%2").arg(path).arg(grey);
        QPixmap pixmap;
        if (QPixmapCache::find(key, &pixmap)) return pixmap;
        QPixmap source;
        // For the small size the saved copy is preferred. When it is missing or unreadable, the
        // large file is loaded and a 20-pixel colour copy is written beside it. The result of that
        // save is not checked, and the source is scaled again below.
        if (small && QFileInfo::exists(path)) source.load(path);
        if (source.isNull()) {
            source.load(large);
            if (small && !source.isNull()) {
                // The tree's copy, made once beside the picture.
                Prepared(source, kSmall, false).save(path, "PNG");
            }
        }
        // When even the large file fails to load, nothing is cached and the built-in head is
        // returned.
        if (!source.isNull()) {
            pixmap = Prepared(source, small ? kSmall : kLarge, grey);
            QPixmapCache::insert(key, pixmap);
            return pixmap;
        }
    }
    return BuiltIn(BuiltInHeadNumber(info.UserHead), small, grey);
}

void THeadPictures::Forget(const QByteArray& userInHead) const
{
    // Removes all four cached variants (large and small, colour and grey) under the same key form
    // ForUser uses, so the next ForUser call reads the file again.
    for (bool small : {false, true})
        for (bool grey : {false, true})
            QPixmapCache::remove(QStringLiteral("custom:%1:%2").arg(customPath(userInHead, small)).arg(grey));
}

QPixmap THeadPictures::StatusBadge(int status)
{
    const QString path = StatusResource(status);
    return path.isEmpty() ? QPixmap() : QPixmap(path);
}

QPixmap THeadPictures::WithBadge(const QPixmap& head, int status)
{
    const QPixmap badge = StatusBadge(status);
    // The badge is painted onto a copy, at its lower right corner. A missing badge or a null head
    // returns the head untouched.
    if (badge.isNull() || head.isNull()) return head;
    QPixmap out = head;
    QPainter p(&out);
    p.drawPixmap(out.width() - badge.width(), out.height() - badge.height(), badge);
    return out;
}

} // namespace qem
