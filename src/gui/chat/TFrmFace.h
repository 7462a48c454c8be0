// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The emoticon picker: one window for the whole program. Page 1 shows the 105
// built-in emoticons; further pages hold the custom emoticons of
// QemData/face/DefinedFace (numbers from 10000, base/chat/PictureNumbers.h),
// loaded in the background one file per 100 ms. A click inserts the picture
// under the mouse into the target compose box and closes the picker, which also
// closes as soon as it loses activation.
#include <QList>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include "base/chat/PictureNumbers.h"
#include "gui/chat/TComposeEdit.h"

class QLabel;
class QMovie;
class QPushButton;

namespace qem {

class TFacePageArea;

class TFrmFace : public QWidget {
    Q_OBJECT
public:
    enum class TAddResult { Added, Exists, Failed };

    // dataFolder is QemData.
    explicit TFrmFace(const QString& dataFolder, QWidget* parent = nullptr);
    ~TFrmFace() override;

    // Shows the picker for a compose box: left at the window's left - 100 (0 when
    // the window is nearer the screen's left edge), kept on the screen; its bottom
    // at composeTop (global), just above the compose area. Returns to page 1.
    void ShowFor(TComposeEdit* target, QWidget* window, int composeTop);
    TComposeEdit* Target() const { return target_; }

    const TFacePages& Pages() const { return pages_; }
    int CurrentPage() const { return page_; }
    void SetPage(int page);
    // The file of a custom emoticon (10000..99999) or inserted picture (100000..);
    // empty otherwise.
    QString CustomPicturePath(int number) const;

    // Puts a picture file on the custom pages; false for a file that cannot be loaded.
    bool AddCustomFace(const QString& path);
    // "添加自定义表情" from a conversation: copies the picture into DefinedFace
    // under its file name (unless a file of that name is there) and adds it.
    TAddResult AddCustomFromConversation(const QString& picturePath);
    // True once every file found in DefinedFace at creation has been put on a page.
    bool Loaded() const { return loadQueue_.isEmpty(); }

    // Picks what lies under a point of the page area, as a click does.
    void PickAt(const QPoint& point);
    // Hover at a point of the page area (outline, hint, preview), as the mouse does.
    void HoverAt(const QPoint& point);
    int HoveredCell() const { return hovered_; }
    QString HintText() const { return hint_; }
    QWidget* PageArea() const;
    QWidget* Preview() const;

signals:
    // A picture went into the target box.
    void picked(int number);

protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

private:
    friend class TFacePageArea;
    void loadNext();
    QString fileOf(int number) const;
    void drawCustomFace(const TFaceSlot& slot, const QImage& image);
    void updateLabel();
    void showPreview(const QString& file, int cell);
    void leaveArea();

    QString dataFolder_;
    TFacePages pages_;
    QList<QImage> customPages_;      // page 2 onwards
    QStringList loadQueue_;
    QTimer loadTimer_;
    int page_ = 1;
    int hovered_ = -1;
    QString hint_;
    QPointer<TComposeEdit> target_;
    TFacePageArea* area_ = nullptr;
    QLabel* preview_ = nullptr;
    QMovie* previewMovie_ = nullptr;
    QString previewFile_;
    QLabel* lblPage_ = nullptr;
    QPushButton* btnPrev_ = nullptr;
    QPushButton* btnNext_ = nullptr;
};

} // namespace qem
