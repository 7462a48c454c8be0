// The progress window of the legacy import: what it shows while tables are
// copied, and closing it cancels the import (nothing stored).
#include "support/TestSupport.h"

#include "base/legacy/TAccessImportASqlite.h"
#include "base/store/TDMOperate.h"
#include "gui/legacy/TFrmImport.h"

#include <QDir>
#include <QLabel>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <map>

namespace qem::test {
namespace {

// Every table with `rows` rows of the same values (only the columns the copy asks for).
class TRepeatSource : public TLegacySource {
public:
    explicit TRepeatSource(int rows) : rows_(rows) {}
    std::unique_ptr<TLegacyTable> OpenTable(const QString& name, QString*) override
    {
        return std::make_unique<Table>(name == "Tb_SysInfo" ? 0 : rows_, ++tables_);
    }

private:
    class Table : public TLegacyTable {
    public:
        Table(int rows, int salt) : rows_(rows), salt_(salt) {}
        qint64 RowCount() const override { return rows_; }
        bool HasColumn(const QString&) const override { return true; }
        bool Next() override { return ++at_ < rows_; }
        std::optional<QString> Value(const QString&) const override { return QString::number(salt_ * 1000 + at_); }

    private:
        int rows_, salt_, at_ = -1;
    };
    int rows_;
    int tables_ = 0;
};

QStringList Labels(const QWidget& w)
{
    QStringList out;
    for (const QLabel* l : w.findChildren<QLabel*>()) out << l->text();
    return out;
}

TEST(TFrmImport, ShowsTheTableAndItsRowsAndClosingCancels)
{
    TempHome home;
    const QString db = home.path() + "/QemInfo.dz";
    {
        TDMOperate store;
        ASSERT_TRUE(store.PrepareDatabase(db));
    }
    TAccessImportASqlite importer;
    TFrmImport frm(importer);
    frm.show();
    EXPECT_EQ(frm.windowTitle(), QString::fromUtf8("正在导入数据......"));
    EXPECT_TRUE(frm.windowFlags() & Qt::WindowStaysOnTopHint);

    QStringList seen;
    QObject::connect(&importer, &TAccessImportASqlite::OnRowDone, &frm, [&](const QString& table, qint64 done) {
        if (table != "Tb_Talk_User" || done != 40) return;
        seen = Labels(frm);
        const QString dir = qEnvironmentVariable("QEM_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            EXPECT_TRUE(frm.grab().save(QDir(dir).filePath("legacy-import.png")));
        }
        frm.close();   // the user closes the window in the middle of the third table
    });
    TRepeatSource source(50);
    QString error;
    EXPECT_FALSE(importer.Import(source, db, &error));
    EXPECT_EQ(error, QString::fromUtf8("取消操作"));
    EXPECT_EQ(seen, QStringList({QString::fromUtf8("正在导入的表：Tb_Talk_User"),
                                 QString::fromUtf8("已经导入的记录：40"), QString::fromUtf8("总记录：50")}));
    const QProgressBar* bar = frm.findChild<QProgressBar*>();
    ASSERT_TRUE(bar);
    EXPECT_EQ(bar->maximum(), 50);

    TDMOperate store;
    ASSERT_TRUE(store.OpenDatabase(db));
    std::vector<TUserRow> users;
    ASSERT_TRUE(store.LoadUsers(users));
    EXPECT_TRUE(users.empty());
    EXPECT_TRUE(store.ReadDbType().isEmpty());
}

} // namespace
} // namespace qem::test
