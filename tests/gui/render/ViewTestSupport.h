// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Waiting on the event loop and reading a conversation view back, for the view tests.
#include "support/TestSupport.h"
#include <QImage>
#include <QPixmap>
#include <QTextDocument>
#include <QUrl>
#include <QVariant>
#include <ostream>

#include "gui/chat/TMessageView.h"
#include "gui/chat/TViewScheme.h"

using qem::test::WaitUntil;

// Readable failures for Qt values.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }
inline void PrintTo(const QUrl& u, std::ostream* os) { *os << u.toString().toStdString(); }

namespace qem::test {

// The text a view shows (after what is waiting to be appended), blanks as blanks
// and line breaks as "\n".
inline QString ViewText(TMessageView& view)
{
    view.Settle();
    return view.document()->toPlainText();
}

// Waits until the view shows text.
inline bool ViewShows(TMessageView& view, const QString& text, int timeoutMs = 30000)
{
    return WaitUntil([&] { return ViewText(view).contains(text); }, timeoutMs);
}

// The picture the view shows for an address (as its loader reads it).
inline QImage ViewPicture(TMessageView& view, const QString& address)
{
    const QVariant v = view.document()->resource(QTextDocument::ImageResource, QUrl(address));
    if (v.userType() == QMetaType::QPixmap) return v.value<QPixmap>().toImage();
    return v.value<QImage>();
}

// True when the view shows a real picture for the address, not the broken one.
inline bool ViewPictureLoaded(TMessageView& view, const QString& address)
{
    const QImage image = ViewPicture(view, address);
    return !image.isNull() && image != BrokenPicture().convertToFormat(image.format());
}

} // namespace qem::test
