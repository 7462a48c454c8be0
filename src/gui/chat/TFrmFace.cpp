// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/chat/TFrmFace.h"

#include "base/app/Assets.h"
#include "base/chat/ChatCompose.h"
#include "base/chat/Emoticons.h"
#include "base/net/WirePath.h"
#include "gui/chat/TComposeEdit.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QMovie>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolTip>
#include <QVBoxLayout>

namespace qem {

namespace {

constexpr int kPreviewWidth = 91;
constexpr int kPreviewHeight = 89;
const QColor kGrid(223, 230, 246);
const QColor kBorder(0x7F, 0x9D, 0xB9);

// The suffix is compared case-insensitively: "a.GIF" matches, a name without a suffix does not.
bool IsFaceFile(const QString& name)
{
    static const QStringList kinds = {QStringLiteral("gif"), QStringLiteral("jpg"), QStringLiteral("bmp"), QStringLiteral("jpeg"), QStringLiteral("ico"), QStringLiteral("png")};
    return kinds.contains(QFileInfo(name).suffix().toLower());
}

QImage NewCustomPage()
{
    // A white page with grid lines: the first horizontal line at y 28, the first vertical one at x
    // 29.
    QImage page(TFacePages::kWidth, TFacePages::kHeight, QImage::Format_ARGB32_Premultiplied);
    page.fill(Qt::white);
    QPainter p(&page);
    p.setPen(kGrid);
    for (int r = 1; r <= TFacePages::kRows; ++r) p.drawLine(0, r * 29 - 1, TFacePages::kWidth, r * 29 - 1);
    for (int c = 1; c <= TFacePages::kColumns; ++c) p.drawLine(c * 30 - 1, 0, c * 30 - 1, TFacePages::kHeight);
    return page;
}

} // namespace

// The 450 x 203 page area.
class TFacePageArea : public QWidget {
public:
    explicit TFacePageArea(TFrmFace* owner) : QWidget(owner), owner_(owner)
    {
        setFixedSize(TFacePages::kWidth, TFacePages::kHeight);
        // Mouse tracking is needed for mouseMoveEvent to arrive with no button held, which the
        // hover preview relies on.
        setMouseTracking(true);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        // Page 1 shows the fixed picker picture; page n ≥ 2 shows customPages_[n − 2].
        if (owner_->page_ == 1) {
            // Static, so the picker pixmap is loaded once, on the first paint.
            static const QPixmap picker(QString::fromLatin1(kPickerPageResource));
            p.fillRect(rect(), Qt::white);
            p.drawPixmap(0, 0, picker);
        } else if (owner_->page_ - 2 < owner_->customPages_.size()) {
            p.drawImage(0, 0, owner_->customPages_[owner_->page_ - 2]);
        }
        if (owner_->hovered_ >= 0) {
            // The hovered cell gets two nested rectangles, the inner one 1 px inside.
            const QRect cell = TFacePages::CellRect(owner_->hovered_).adjusted(0, 0, -2, -2);
            p.setPen(QPen(QColor(0xF0, 0xB4, 0x00), 1));
            p.drawRect(cell);
            p.setPen(QPen(QColor(0xFF, 0xE6, 0x80), 1));
            p.drawRect(cell.adjusted(1, 1, -1, -1));
        }
    }
    void mouseMoveEvent(QMouseEvent* e) override { owner_->HoverAt(e->position().toPoint()); }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (e->button() == Qt::LeftButton) owner_->PickAt(e->position().toPoint());
    }
    void leaveEvent(QEvent*) override { owner_->leaveArea(); }

private:
    TFrmFace* owner_;
};

TFrmFace::TFrmFace(const QString& dataFolder, QWidget* parent)
    : QWidget(parent, Qt::Popup | Qt::FramelessWindowHint), dataFolder_(dataFolder)
{
    setObjectName(QStringLiteral("FrmFace"));
    setWindowTitle(QStringLiteral("表情"));
    setFixedSize(452, 233);
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(0xF3, 0xF7, 0xFC));
    setPalette(pal);

    area_ = new TFacePageArea(this);
    area_->move(1, 1);

    lblPage_ = new QLabel(this);
    lblPage_->setGeometry(8, 206, 200, 24);
    btnPrev_ = new QPushButton(QStringLiteral("上一页"), this);
    btnNext_ = new QPushButton(QStringLiteral("下一页"), this);
    for (QPushButton* b : {btnPrev_, btnNext_}) {
        b->setFocusPolicy(Qt::NoFocus);
        b->setFixedSize(60, 22);
        b->setStyleSheet(QStringLiteral(
            "QPushButton{border:1px solid #9DB6D4;border-radius:2px;background:qlineargradient(x1:0,y1:0,x2:0,y2:1,"
            "stop:0 #FFFFFF,stop:1 #E1EBF7);padding:0 4px;}"
            "QPushButton:hover{background:#FFF3C4;border-color:#E0B84C;}"
            "QPushButton:disabled{color:#9AA4B0;}"));
    }
    // Buttons sit 64 px apart from the right edge: x 320 and 384.
    btnPrev_->move(452 - 2 * 64 - 4, 207);
    btnNext_->move(452 - 64 - 4, 207);
    connect(btnPrev_, &QPushButton::clicked, this, [this] { SetPage(page_ - 1); });
    connect(btnNext_, &QPushButton::clicked, this, [this] { SetPage(page_ + 1); });

    preview_ = new QLabel(this);
    preview_->setFixedSize(kPreviewWidth, kPreviewHeight);
    preview_->setAlignment(Qt::AlignCenter);
    preview_->setStyleSheet(QStringLiteral("QLabel{background:white;border:1px solid #0000FF;}"));
    preview_->move(-1000, -1000);   // out of sight until something is hovered
    preview_->hide();

    const QString defined = QDir(dataFolder_).filePath(QStringLiteral("face/DefinedFace"));
    // Custom faces are queued in name order and decoded one per 100 ms tick, so opening does not
    // wait for every file to load.
    for (const QString& name : QDir(defined).entryList(QDir::Files, QDir::Name))
        if (IsFaceFile(name)) loadQueue_.append(defined + QLatin1Char('/') + name);
    loadTimer_.setInterval(100);
    connect(&loadTimer_, &QTimer::timeout, this, &TFrmFace::loadNext);
    if (!loadQueue_.isEmpty()) loadTimer_.start();
    updateLabel();
}

TFrmFace::~TFrmFace() = default;

QWidget* TFrmFace::PageArea() const { return area_; }
QWidget* TFrmFace::Preview() const { return preview_; }

void TFrmFace::loadNext()
{
    // Guards a tick arriving after the queue emptied.
    if (loadQueue_.isEmpty()) {
        loadTimer_.stop();
        return;
    }
    AddCustomFace(loadQueue_.takeFirst());
    if (loadQueue_.isEmpty()) loadTimer_.stop();
}

bool TFrmFace::AddCustomFace(const QString& path)
{
    QImageReader reader(path);
    const QImage image = reader.read();
    // An undecodable file leaves pages_ untouched and returns false.
    if (image.isNull()) return false;
    const int pagesBefore = pages_.PageCount();
    const TFaceSlot slot = pages_.Add(path);
    while (customPages_.size() < pages_.PageCount() - 1) customPages_.append(NewCustomPage());
    drawCustomFace(slot, image);
    // The label changes only when the page count does, and the area repaints only when the face
    // lies on the shown page.
    if (pages_.PageCount() != pagesBefore) updateLabel();
    if (slot.Page == page_) area_->update();
    return true;
}

void TFrmFace::drawCustomFace(const TFaceSlot& slot, const QImage& image)
{
    // The cell on its page is the number minus the page's base.
    const int cell = slot.Number - TFacePages::PageBase(slot.Page);
    const QRect target = TFacePages::PictureRect(cell);
    QSize size = image.size();
    // Pictures are only scaled down, never up, and centred: 40 x 20 in a 24 x 24 target becomes 24
    // x 12 at y offset 6.
    if (size.width() > target.width() || size.height() > target.height())
        size.scale(target.size(), Qt::KeepAspectRatio);
    const QRect placed(target.x() + (target.width() - size.width()) / 2,
                       target.y() + (target.height() - size.height()) / 2, size.width(), size.height());
    QPainter p(&customPages_[slot.Page - 2]);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(placed, image);
}

TFrmFace::TAddResult TFrmFace::AddCustomFromConversation(const QString& picturePath)
{
    // Only the file name is used, so the copy always lands directly in the folder; ".", ".." and
    // empty names are refused.
    const QString name = FileNameOf(picturePath);
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return TAddResult::Failed;
    const QString folder = QDir(dataFolder_).filePath(QStringLiteral("face/DefinedFace"));
    QDir().mkpath(folder);
    const QString target = folder + QLatin1Char('/') + name;
    // An existing file of that name is left as is and reported as Exists.
    if (QFileInfo::exists(target)) return TAddResult::Exists;
    if (!QFile::copy(picturePath, target)) return TAddResult::Failed;
    if (!AddCustomFace(target)) {
        // A copy that will not decode is removed again, so the folder keeps no unreadable face.
        QFile::remove(target);
        return TAddResult::Failed;
    }
    return TAddResult::Added;
}

QString TFrmFace::CustomPicturePath(int number) const
{
    // The inserted-picture range is checked first, then the custom-face range; anything lower has
    // no path here.
    if (number >= kFirstInsertedPictureNumber) return ProgramInsertedPictures().PathOf(number);
    if (number >= kFirstCustomFaceNumber) return pages_.PathOf(number);
    return {};
}

void TFrmFace::ShowFor(TComposeEdit* target, QWidget* window, int composeTop)
{
    target_ = target;
    // Every opening starts on page 1 with nothing hovered.
    SetPage(1);
    hovered_ = -1;
    // With no window, the primary screen and a 1 x 1 frame at its centre are used.
    const QRect screen = (window && window->screen() ? window->screen() : QGuiApplication::primaryScreen())->geometry();
    const QRect frame = window ? window->frameGeometry() : QRect(screen.center(), QSize(1, 1));
    // The popup opens 100 px left of the window, but at the screen's left edge when the window is
    // nearer than that, and is pulled back inside on the right.
    int left = frame.left() - screen.left() < 100 ? screen.left() : frame.left() - 100;
    if (left + width() > screen.right() + 1) left = screen.right() + 1 - width();
    // composeTop must be in global coordinates; the popup sits just above it, clamped to the
    // screen top.
    int top = composeTop - height();
    if (top < screen.top()) top = screen.top();
    move(left, top);
    show();
    raise();
    activateWindow();
}

void TFrmFace::SetPage(int page)
{
    // Out-of-range pages are clamped: 0 becomes 1, and past the end becomes the last page.
    page = std::clamp(page, 1, pages_.PageCount());
    if (page != page_) {
        page_ = page;
        leaveArea();
        area_->update();
    }
    updateLabel();
}

void TFrmFace::updateLabel()
{
    lblPage_->setText(QStringLiteral("第%1页/共%2页").arg(page_).arg(pages_.PageCount()));
    btnPrev_->setEnabled(page_ > 1);
    btnNext_->setEnabled(page_ < pages_.PageCount());
}

QString TFrmFace::fileOf(int number) const
{
    // Page 1 takes a 0-based emoticon index; later pages take the face number.
    if (page_ == 1) return number >= 0 && number < kEmoticonCount ? EmoticonResource(number) : QString();
    return pages_.PathOf(number);
}

void TFrmFace::HoverAt(const QPoint& point)
{
    const int cell = TFacePages::CellAt(point);
    if (cell < 0) {
        leaveArea();
        return;
    }
    // Hovering within the same cell does nothing, so the preview is not reloaded on every move.
    if (cell == hovered_) return;
    hovered_ = cell;
    area_->update();
    const int number = TFacePages::PageBase(page_) + cell;
    // The tooltip shows emoticon names and codes 1-based, hence number + 1.
    if (page_ == 1 && number < kEmoticonCount) {
        hint_ = EmoticonName(number + 1) + QLatin1Char(' ') + EmoticonCode(number + 1);
        const QRect r = TFacePages::CellRect(cell);
        QToolTip::showText(area_->mapToGlobal(r.bottomRight()), hint_, area_);
    } else {
        hint_.clear();
        QToolTip::hideText();
    }
    const QString file = fileOf(number);
    // The preview appears only for a resource path or an existing file.
    if (file.isEmpty() || (!file.startsWith(QLatin1Char(':')) && !QFileInfo::exists(file))) {
        preview_->hide();
        return;
    }
    showPreview(file, cell);
}

void TFrmFace::showPreview(const QString& file, int cell)
{
    // The image is reloaded only when the file changes; the old movie is stopped and deleted
    // later.
    if (file != previewFile_) {
        previewFile_ = file;
        if (previewMovie_) {
            previewMovie_->stop();
            previewMovie_->deleteLater();
            previewMovie_ = nullptr;
        }
        preview_->clear();
        QImageReader reader(file);
        QSize size = reader.size();
        // The box is 4 px smaller than the label, leaving room for its border; larger pictures are
        // scaled down to fit.
        const QSize box(kPreviewWidth - 4, kPreviewHeight - 4);
        if (size.isValid() && (size.width() > box.width() || size.height() > box.height()))
            size.scale(box, Qt::KeepAspectRatio);
        if (reader.supportsAnimation() && reader.imageCount() != 1) {
            previewMovie_ = new QMovie(file, QByteArray(), preview_);
            if (size.isValid()) previewMovie_->setScaledSize(size);
            preview_->setMovie(previewMovie_);
            previewMovie_->start();
        } else {
            if (size.isValid()) reader.setScaledSize(size);
            preview_->setPixmap(QPixmap::fromImage(reader.read()));
        }
    }
    // Keep the preview away from the mouse: at the top right while the mouse is
    // near the left edge, at the top left near the right edge.
    const int x = TFacePages::CellRect(cell).center().x();
    const QPoint topLeft(1, 1), topRight(1 + TFacePages::kWidth - kPreviewWidth, 1);
    // Within 2 × preview width of the left the preview goes right, near the right it goes left; in
    // between it stays put unless hidden or still parked off-screen.
    if (x < 2 * kPreviewWidth) preview_->move(topRight);
    else if (x > TFacePages::kWidth - 2 * kPreviewWidth) preview_->move(topLeft);
    else if (preview_->isHidden() || preview_->x() < 0) preview_->move(topLeft);
    preview_->show();
    preview_->raise();
}

void TFrmFace::leaveArea()
{
    // Clears every hover trace: highlight, tooltip and preview.
    hovered_ = -1;
    hint_.clear();
    QToolTip::hideText();
    preview_->hide();
    area_->update();
}

void TFrmFace::PickAt(const QPoint& point)
{
    // Page 1 indexes are 0-based and become picture numbers index + 1; other pages use the face
    // number directly.
    const int number = TFacePages::NumberAt(page_, point);
    int pictureNumber = 0;
    QString file;
    if (page_ == 1) {
        if (number >= 0 && number < kEmoticonCount) {
            file = EmoticonResource(number);
            pictureNumber = number + 1;
        }
    } else if (number >= 0) {
        file = pages_.PathOf(number);
        pictureNumber = number;
    }
    // Nothing is inserted before ShowFor sets a target; the popup hides whether or not the insert
    // worked.
    if (!file.isEmpty() && target_ && target_->InsertPicture(file, pictureNumber)) {
        target_->setFocus();
        emit picked(pictureNumber);
    }
    hide();
}

void TFrmFace::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setPen(kBorder);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
    p.setPen(QColor(0xD5, 0xE1, 0xF0));
    // The separator at y 204 divides the page area from the button row.
    p.drawLine(1, 204, width() - 2, 204);
}

bool TFrmFace::event(QEvent* e)
{
    // Closes as soon as it loses activation.
    if (e->type() == QEvent::WindowDeactivate && isVisible()) hide();
    // Any hide clears the hover state, so no tooltip or preview stays behind.
    if (e->type() == QEvent::Hide) leaveArea();
    return QWidget::event(e);
}

} // namespace qem
