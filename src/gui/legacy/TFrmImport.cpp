// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/legacy/TFrmImport.h"

#include "base/app/TDataPaths.h"
#include "base/legacy/LegacyImport.h"
#include "gui/widgets/TPrompt.h"
#include "platform/Logging.h"

#include <QCloseEvent>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QThread>
#include <QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace qem {

TFrmImport::TFrmImport(TAccessImportASqlite& importer, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::MSWindowsFixedSizeDialogHint), importer_(importer)
{
    setObjectName(QStringLiteral("TFrmImport"));
    setWindowTitle(u"正在导入数据......"_s);
    auto* layout = new QVBoxLayout(this);
    lblTable_ = new QLabel(u"正在导入的表："_s, this);
    lblDone_ = new QLabel(u"已经导入的记录："_s, this);
    lblTotal_ = new QLabel(u"总记录："_s, this);
    pbImport_ = new QProgressBar(this);
    pbImport_->setTextVisible(false);
    // Until the first table starts, the bar has a range of one step and shows empty.
    pbImport_->setRange(0, 1);
    pbImport_->setValue(0);
    for (QWidget* w : {static_cast<QWidget*>(lblTable_), static_cast<QWidget*>(lblDone_),
                       static_cast<QWidget*>(lblTotal_), static_cast<QWidget*>(pbImport_)})
        layout->addWidget(w);
    setFixedSize(360, 150);

    // The importer's signals for each table and row drive the labels and the bar.
    connect(&importer_, &TAccessImportASqlite::OnTableStart, this, &TFrmImport::OnTableStart);
    connect(&importer_, &TAccessImportASqlite::OnRowDone, this, &TFrmImport::OnRowDone);
    connect(&importer_, &TAccessImportASqlite::OnTableEnd, this, &TFrmImport::OnTableEnd);
}

void TFrmImport::showTable(const QString& table) { lblTable_->setText(u"正在导入的表："_s + table); }

// The bar counts in rows; tables beyond its integer range count in thousands.
static int BarValue(qint64 rows) { return rows > 1000000000 ? int(rows / 1000) : int(rows); }

void TFrmImport::OnTableStart(const QString& table, qint64 rows)
{
    showTable(table);
    lblDone_->setText(u"已经导入的记录：0"_s);
    lblTotal_->setText(u"总记录："_s + QString::number(rows));
    // The range uses the same scaling as the values: 3,000,000,000 rows give a maximum of
    // 3,000,000.
    pbImport_->setRange(0, BarValue(rows));
    pbImport_->setValue(0);
}

void TFrmImport::OnRowDone(const QString& table, qint64 done)
{
    showTable(table);
    lblDone_->setText(u"已经导入的记录："_s + QString::number(done));
    // The value is capped so that it never goes past the bar's maximum.
    pbImport_->setValue(std::min(BarValue(done), pbImport_->maximum()));
}

void TFrmImport::OnTableEnd(const QString& table)
{
    showTable(table);
    pbImport_->setValue(pbImport_->maximum());
}

void TFrmImport::closeEvent(QCloseEvent* event)
{
    // Closing the dialog asks the importer to stop.
    importer_.Cancel();
    QWidget::closeEvent(event);
}

// Returns false only when the import fails and the user chooses not to go on; every other path,
// with or without an old file, returns true.
bool ImportLegacyAtStart(const TDataPaths& paths)
{
    const QString legacy = LegacyAccessPath(paths);
    if (!QFileInfo(legacy).isFile()) return true;
    // The store must be ready to take the old data; when it is not, the start
    // itself reports it and the old file stays for a later start.
    if (!PrepareStoreForImport(paths)) return true;
    TAccessImportASqlite importer;
    if (!importer.IsReady()) return true;

    // The dialog lives on the stack and is shown while the import runs.
    TFrmImport frmImport(importer);
    frmImport.show();
    QString error;
    if (!RunLegacyImport(importer, legacy, paths.DatabasePath(), &error)) {
        qCWarning(lcGui, "the old database was not imported: %s", qPrintable(error));
        // Declining stops the start and leaves the old file in place.
        if (!prompt::Ask(&frmImport, u"导入数据失败，是否继续运行？（继续运行会丢失以前数据）"_s)) {
            frmImport.hide();
            return false;
        }
    }
    frmImport.hide();
    // The notice is shown only when the importer reports a backup path.
    if (!importer.BackupPath().isEmpty())
        prompt::Notice(nullptr,
                       QString::fromUtf8("导入以前的数据前，原有数据已备份到：\n%1")
                           .arg(QDir::toNativeSeparators(importer.BackupPath())));
    QThread::msleep(100);
    // The old file is deleted once the import succeeded or the user chose to go on; a failed
    // delete is only logged and the start continues.
    if (!QFile::remove(legacy)) qCWarning(lcGui, "cannot delete %s", qPrintable(legacy));
    return true;
}

} // namespace qem
