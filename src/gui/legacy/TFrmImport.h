// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// TFrmImport: the small progress window of the legacy import, always on top.
// It shows the table being copied, the rows done and the table's row count;
// closing it asks the import to cancel.
#include <QWidget>

class QLabel;
class QProgressBar;

namespace qem {

class TAccessImportASqlite;
class TDataPaths;

class TFrmImport : public QWidget {
    Q_OBJECT
public:
    explicit TFrmImport(TAccessImportASqlite& importer, QWidget* parent = nullptr);

    void OnTableStart(const QString& table, qint64 rows);
    void OnRowDone(const QString& table, qint64 done);
    void OnTableEnd(const QString& table);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void showTable(const QString& table);

    TAccessImportASqlite& importer_;
    QLabel* lblTable_;
    QLabel* lblDone_;
    QLabel* lblTotal_;
    QProgressBar* pbImport_;
};

// The start-up step: when QemData/QemInfo.qem exists, the store is prepared and
// the old file copied into it behind TFrmImport. A failed import asks whether to
// go on without the old data; false means the program ends (the old file stays).
// Otherwise the old file is deleted and the start goes on.
bool ImportLegacyAtStart(const TDataPaths& paths);

} // namespace qem
