// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The compose box of the conversation windows: text with embedded pictures, each
// carrying its picture number (base/chat/ChatCompose.h). Animated GIFs animate.
//
// - At most 1000 characters (a picture counts as one).
// - Typed emoticon codes ("/se") become the emoticon, except inside web addresses.
// - Ctrl+V and "粘贴" paste a bitmap on the clipboard as a picture (saved into
//   QemData/Temp, numbered 100000 + n), then any text.
// - The send keys depend on the send mode: 1 Ctrl+Enter sends (Enter breaks the
//   line), 0 Enter sends whatever modifiers are held. A send key never lands in
//   the box; sendRequested is emitted instead.
#include <QHash>
#include <QSet>
#include <QTextEdit>

class QMovie;

namespace qem {

class TComposeEdit : public QTextEdit {
    Q_OBJECT
public:
    static constexpr int kMaxCharacters = 1000;

    explicit TComposeEdit(QWidget* parent = nullptr);
    ~TComposeEdit() override;

    // The program's data folder (QemData): Temp for pasted bitmaps, face/DefaultFace.
    void SetDataFolder(const QString& folder) { dataFolder_ = folder; }
    QString DataFolder() const { return dataFolder_; }

    // 1: Ctrl+Enter sends; 0: Enter sends.
    void SetSendType(int sendType) { sendType_ = sendType; }
    int SendType() const { return sendType_; }

    // Embeds the picture file at the caret with the given number. False (nothing
    // inserted) when the file is missing or is no picture.
    bool InsertPicture(const QString& path, int number);
    // A picture from a file, the clipboard or a capture: recorded in the
    // program's inserted-picture map under the next 100000 + n and embedded.
    // Returns the number, 0 when nothing was inserted.
    int InsertPictureFile(const QString& path);
    // Built-in emoticon 1..105.
    bool InsertEmoticon(int number);
    // Embeds a bitmap on the clipboard (saved as QemData/Temp/<time>.png). Returns
    // the picture number, 0 when the clipboard holds no picture.
    int PasteWithPicture();

    // The box as chat text (GBK, picture numbers between NULs, CR LF line breaks).
    QByteArray ComposeToChatText() const;
    // The numbers of the embedded pictures in order.
    QList<int> PictureNumbers() const;
    // Number of characters in the box (a picture is one).
    int CharacterCount() const;

    // The look of the text typed in the box.
    void SetComposeFont(const QFont& font, const QColor& color);

signals:
    // A send key was pressed.
    void sendRequested();
    // Local files were dropped on the box (the window offers them to the colleague).
    void filesDropped(const QStringList& paths);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Local files dragged onto the box are not text to insert: they are passed
    // on (filesDropped).
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    QMimeData* createMimeDataFromSelection() const override;

private:
    void onTextChanged();
    int pasteImage(const QMimeData* mime);
    void applyShortcutCodes();
    QString pictureResource(int number, const QString& path);
    void pasteText(const QMimeData* source);

    QString dataFolder_;
    int sendType_ = 1;
    bool adjusting_ = false;
    int lastChangeEnd_ = 0;
    QHash<QString, QMovie*> movies_;   // resource name -> the animation driving it
    QSet<QString> stills_;             // resource names of pictures without animation
    QColor color_;
};

} // namespace qem
