// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/chat/TComposeEdit.h"

#include "base/app/Assets.h"
#include "base/chat/ChatCompose.h"
#include "base/chat/Emoticons.h"
#include "base/chat/PictureNumbers.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDateTime>
#include <QDir>
#include <QDropEvent>
#include <QFileInfo>
#include <QImageReader>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QMovie>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocumentFragment>
#include <QUrl>

#include <algorithm>

namespace qem {

namespace {

constexpr int kNumberProperty = QTextFormat::UserProperty + 1;
const QChar kObject(QChar::ObjectReplacementCharacter);

// Pictures bigger than this are shown scaled down in the box (they are sent whole).
constexpr int kMaxShownWidth = 320;
constexpr int kMaxShownHeight = 200;

QSize ShownSize(QSize size)
{
    if (size.width() > kMaxShownWidth || size.height() > kMaxShownHeight)
        size.scale(kMaxShownWidth, kMaxShownHeight, Qt::KeepAspectRatio);
    return size.expandedTo(QSize(1, 1));
}

} // namespace

TComposeEdit::TComposeEdit(QWidget* parent) : QTextEdit(parent)
{
    // Pasted or dropped text is taken as plain text only, so no HTML formatting can sneak in.
    setAcceptRichText(false);
    // Tab is typed into the box as a character instead of moving the focus to the next widget.
    setTabChangesFocus(false);
    // Where the last change went in; the length limit and the typed codes are
    // applied once the change is complete.
    connect(document(), &QTextDocument::contentsChange, this, [this](int position, int, int added) {
        // Edits made by onTextChanged itself (trimming, code replacement) must not move
        // lastChangeEnd_, or the trim would aim at its own edit.
        if (adjusting_) return;
        // Typing 3 characters at position 10 gives lastChangeEnd_ 13; onTextChanged, run
        // afterwards for the same edit, trims back from there.
        lastChangeEnd_ = position + added;
    });
    connect(this, &QTextEdit::textChanged, this, &TComposeEdit::onTextChanged);
    // Text typed next to a picture must not take the picture's format.
    connect(this, &QTextEdit::currentCharFormatChanged, this, [this](const QTextCharFormat& format) {
        // Replacing an image format with an empty one keeps a caret placed just after a picture
        // from typing more pictures.
        if (format.isImageFormat()) setCurrentCharFormat(QTextCharFormat());
    });
}

TComposeEdit::~TComposeEdit()
{
    // The movies are children of this widget and outlive this body; disconnecting stops any frame
    // callback from reaching the half-destroyed widget.
    for (QMovie* movie : std::as_const(movies_)) movie->disconnect(this);
}

// Registers the picture as a document resource named after its number and returns that name, or
// empty when the file cannot be decoded. A number already registered is reused, so repeated
// insertions share one resource and one animation.
QString TComposeEdit::pictureResource(int number, const QString& path)
{
    const QString name = QStringLiteral("qem-pic:%1").arg(number);
    if (movies_.contains(name) || stills_.contains(name)) return name;
    QImageReader reader(path);
    if (!reader.canRead()) return {};
    // An image count of 0 (unknown) counts as animated too; the movie replaces the resource on
    // every frame and repaints the viewport.
    if (reader.supportsAnimation() && reader.imageCount() != 1) {
        auto* movie = new QMovie(path, QByteArray(), this);
        if (movie->isValid()) {
            movie->setCacheMode(QMovie::CacheAll);
            connect(movie, &QMovie::frameChanged, this, [this, movie, name] {
                document()->addResource(QTextDocument::ImageResource, QUrl(name), movie->currentPixmap());
                viewport()->update();
            });
            movie->start();
            // The movie is kept only if starting it produced a first frame; otherwise it is
            // deleted and the file is read as a still image.
            if (!movie->currentPixmap().isNull()) {
                document()->addResource(QTextDocument::ImageResource, QUrl(name), movie->currentPixmap());
                movies_.insert(name, movie);
                return name;
            }
        }
        delete movie;
        // Reloading the reader on the same file makes the still read start over after the
        // animation probing.
        reader.setFileName(path);
    }
    const QImage image = reader.read();
    if (image.isNull()) return {};
    document()->addResource(QTextDocument::ImageResource, QUrl(name), image);
    stills_.insert(name);
    return name;
}

bool TComposeEdit::InsertPicture(const QString& path, int number)
{
    // A path starting with ':' is a Qt resource, which has no file on disk to check.
    if (path.isEmpty() || (!path.startsWith(QLatin1Char(':')) && !QFileInfo(path).isFile())) return false;
    const QString name = pictureResource(number, path);
    if (name.isEmpty()) return false;
    const QVariant resource = document()->resource(QTextDocument::ImageResource, QUrl(name));
    // The size comes from the resource as a pixmap (animations) or else as an image (stills); an
    // empty size leaves the format without width or height.
    QSize size = resource.canConvert<QPixmap>() ? resource.value<QPixmap>().size() : QSize();
    if (resource.canConvert<QImage>() && size.isEmpty()) size = resource.value<QImage>().size();
    QTextImageFormat format;
    format.setName(name);
    format.setProperty(kNumberProperty, number);
    if (!size.isEmpty()) {
        const QSize shown = ShownSize(size);
        format.setWidth(shown.width());
        format.setHeight(shown.height());
    }
    format.setVerticalAlignment(QTextCharFormat::AlignBottom);
    QTextCursor cursor = textCursor();
    cursor.insertImage(format);
    // Resetting the format after the picture keeps text typed next from taking the image format.
    cursor.setCharFormat(QTextCharFormat());
    setTextCursor(cursor);
    setCurrentCharFormat(QTextCharFormat());
    ensureCursorVisible();
    return true;
}

int TComposeEdit::InsertPictureFile(const QString& path)
{
    if (!QFileInfo(path).isFile() || !QImageReader(path).canRead()) return 0;
    TInsertedPictures& inserted = ProgramInsertedPictures();
    // The number is taken only for a picture that goes in.
    const int number = kFirstInsertedPictureNumber + inserted.Count();
    if (!InsertPicture(path, number)) return 0;
    inserted.Add(path);
    setFocus();
    return number;
}

bool TComposeEdit::InsertEmoticon(int number)
{
    // Emoticon numbers start at 1 and resources at 0: emoticon 1 is EmoticonResource(0).
    return InsertPicture(EmoticonResource(number - 1), number);
}

int TComposeEdit::PasteWithPicture()
{
    return pasteImage(QApplication::clipboard()->mimeData());
}

int TComposeEdit::pasteImage(const QMimeData* mime)
{
    if (!mime || !mime->hasImage()) return 0;
    const QImage image = qvariant_cast<QImage>(mime->imageData());
    if (image.isNull()) return 0;
    // The bitmap is saved as a PNG under Temp in the data folder, or in the system temp folder
    // when none is set, and then inserted as a picture file.
    const QString temp = QDir(dataFolder_.isEmpty() ? QDir::tempPath() : dataFolder_).filePath(QStringLiteral("Temp"));
    QDir().mkpath(temp);
    const QString stem = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMddHHmmsszzz"));
    QString path = temp + QLatin1Char('/') + stem + QStringLiteral(".png");
    // A name already taken gets _1, _2, … appended until it is free.
    for (int i = 1; QFileInfo::exists(path); ++i)
        path = temp + QLatin1Char('/') + stem + QStringLiteral("_%1.png").arg(i);
    if (!image.save(path, "PNG")) return 0;
    return InsertPictureFile(path);
}

QList<int> TComposeEdit::PictureNumbers() const
{
    QList<int> numbers;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Adjacent identical pictures can share one fragment, so each object character in it
        // counts as one picture; a picture without the number property yields 0.
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            if (!fragment.charFormat().isImageFormat()) continue;
            const int number = fragment.charFormat().property(kNumberProperty).toInt();
            for (QChar c : fragment.text())
                if (c == kObject) numbers.append(number);
        }
    }
    return numbers;
}

QByteArray TComposeEdit::ComposeToChatText() const
{
    // The raw text has one U+FFFC per picture and U+2029 between paragraphs, in
    // document positions; an object character of another kind counts as no picture.
    QString text;
    QList<int> numbers;
    for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
        // Blocks are joined with U+2029, so N paragraphs give N−1 separators.
        if (block != document()->begin()) text += QChar(QChar::ParagraphSeparator);
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const bool image = fragment.charFormat().isImageFormat();
            const int number = image ? fragment.charFormat().property(kNumberProperty).toInt() : 0;
            for (QChar c : fragment.text()) {
                if (c != kObject) {
                    text += c;
                } else if (image && number > 0) {
                    text += c;
                    numbers.append(number);
                }
            }
        }
    }
    return ComposeChatText(text, numbers);
}

int TComposeEdit::CharacterCount() const
{
    // The document always holds a closing paragraph separator, which is left out: an empty box
    // gives 0.
    return document()->characterCount() - 1;
}

void TComposeEdit::SetComposeFont(const QFont& font, const QColor& color)
{
    setFont(font);
    document()->setDefaultFont(font);
    color_ = color;
    QPalette p = palette();
    p.setColor(QPalette::Text, color);
    setPalette(p);
}

void TComposeEdit::onTextChanged()
{
    // The edits below emit textChanged again; adjusting_ stops that re-entry.
    if (adjusting_) return;
    adjusting_ = true;
    const int excess = CharacterCount() - kMaxCharacters;
    if (excess > 0) {
        // What did not fit is taken back from the end of what came in.
        QTextCursor cursor(document());
        // Example with the 1000 limit: 995 characters, a paste of 10 at position 100 → count 1005,
        // end 110, excess 5, so 105..110 is removed. The clamp guards against a stale end.
        const int end = std::clamp(lastChangeEnd_, 0, CharacterCount());
        const int start = std::max(0, end - excess);
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        // When the end lay closer to the start than the excess, the first removal falls short;
        // everything past the limit is then cut.
        if (CharacterCount() > kMaxCharacters) {
            cursor.setPosition(kMaxCharacters);
            cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
            cursor.removeSelectedText();
        }
    }
    applyShortcutCodes();
    if (document()->isEmpty()) {
        // Nothing shows the animations any more; a picture inserted later starts
        // its animation again.
        for (QMovie* movie : std::as_const(movies_)) movie->deleteLater();
        movies_.clear();
    }
    adjusting_ = false;
}

void TComposeEdit::applyShortcutCodes()
{
    // The raw text has one U+FFFC per picture, so its positions match document positions.
    QString text = document()->toRawText();
    // Without '/' no code can match, so the scan is skipped.
    if (!text.contains(QLatin1Char('/'))) return;
    const QList<TCodeEdit> edits = ReplaceShortcutCodes(text);
    for (const TCodeEdit& edit : edits) {
        const QString name = pictureResource(edit.Number, EmoticonResource(edit.Number - 1));
        if (name.isEmpty()) continue;
        QTextCursor cursor(document());
        // Each edit replaces Length characters with one picture; positions are used as given, so
        // they must hold for the document after the earlier edits in the list.
        cursor.setPosition(int(edit.Position));
        cursor.setPosition(int(edit.Position + edit.Length), QTextCursor::KeepAnchor);
        QTextImageFormat format;
        format.setName(name);
        format.setProperty(kNumberProperty, edit.Number);
        format.setVerticalAlignment(QTextCharFormat::AlignBottom);
        const QVariant resource = document()->resource(QTextDocument::ImageResource, QUrl(name));
        const QSize size = resource.canConvert<QPixmap>() ? resource.value<QPixmap>().size() : QSize();
        if (!size.isEmpty()) {
            format.setWidth(size.width());
            format.setHeight(size.height());
        }
        cursor.removeSelectedText();
        cursor.insertImage(format);
    }
    // Resets the typing format so text after a new picture is not image-formatted.
    if (!edits.isEmpty()) setCurrentCharFormat(QTextCharFormat());
}

void TComposeEdit::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        const bool ctrl = event->modifiers() & Qt::ControlModifier;
        // Send mode 0 sends on Enter with any modifiers; any other mode sends only on Ctrl+Enter.
        if (sendType_ == 0 || ctrl) {
            // The key is spent on sending: nothing of it reaches the box.
            event->accept();
            emit sendRequested();
            return;
        }
        // A plain line break, whichever other modifier is held.
        textCursor().insertBlock();
        ensureCursorVisible();
        event->accept();
        return;
    }
    if (key == Qt::Key_Escape) {
        event->ignore();   // the window closes
        return;
    }
    QTextEdit::keyPressEvent(event);
}

void TComposeEdit::contextMenuEvent(QContextMenuEvent* event)
{
    // A new menu per request, deleted when closed; popup does not block.
    auto* menu = new QMenu(this);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    const bool selected = textCursor().hasSelection();
    menu->addAction(QStringLiteral("剪切"), this, &QTextEdit::cut)->setEnabled(selected && !isReadOnly());
    menu->addAction(QStringLiteral("复制"), this, &QTextEdit::copy)->setEnabled(selected);
    // canPaste asks canInsertFromMimeData, so the entry is enabled for clipboard images as well as
    // text.
    menu->addAction(QStringLiteral("粘贴"), this, &QTextEdit::paste)->setEnabled(canPaste());
    menu->addAction(QStringLiteral("全选"), this, &QTextEdit::selectAll);
    menu->addAction(QStringLiteral("清空"), this, &QTextEdit::clear);
    menu->popup(event->globalPos());
}

namespace {

bool HasLocalFiles(const QMimeData* data)
{
    if (!data || !data->hasUrls()) return false;
    const QList<QUrl> urls = data->urls();
    // One local file among other URLs is enough.
    return std::any_of(urls.begin(), urls.end(), [](const QUrl& u) { return u.isLocalFile(); });
}

} // namespace

void TComposeEdit::dragEnterEvent(QDragEnterEvent* event)
{
    // Without local files the drag is handled as an ordinary text drag.
    if (!HasLocalFiles(event->mimeData())) return QTextEdit::dragEnterEvent(event);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TComposeEdit::dragMoveEvent(QDragMoveEvent* event)
{
    if (!HasLocalFiles(event->mimeData())) return QTextEdit::dragMoveEvent(event);
    event->setDropAction(Qt::CopyAction);
    event->accept();
}

void TComposeEdit::dropEvent(QDropEvent* event)
{
    if (!HasLocalFiles(event->mimeData())) return QTextEdit::dropEvent(event);
    event->setDropAction(Qt::CopyAction);
    event->accept();
    QStringList paths;
    for (const QUrl& u : event->mimeData()->urls())
        if (u.isLocalFile()) paths << u.toLocalFile();
    // Only the local paths are passed on; nothing is inserted into the box.
    emit filesDropped(paths);
}

bool TComposeEdit::canInsertFromMimeData(const QMimeData* source) const
{
    return source && (source->hasImage() || source->hasText());
}

void TComposeEdit::insertFromMimeData(const QMimeData* source)
{
    if (!source) return;
    // A bitmap first, as a picture of its own; then the text, as plain text.
    pasteImage(source);
    pasteText(source);
}

void TComposeEdit::pasteText(const QMimeData* source)
{
    if (!source->hasText()) return;
    QString text = source->text();
    // Pasted U+FFFC and NUL are removed so neither can be taken for a picture marker in the chat
    // text.
    text.remove(kObject);
    text.remove(QChar(0));
    if (text.isEmpty()) return;
    textCursor().insertText(text);
    ensureCursorVisible();
}

QMimeData* TComposeEdit::createMimeDataFromSelection() const
{
    // Only plain text is copied; pictures are stripped, so copying never carries them. The caller
    // owns the returned object.
    auto* mime = new QMimeData;
    QString text = textCursor().selection().toPlainText();
    text.remove(kObject);
    mime->setText(text);
    return mime;
}

} // namespace qem
