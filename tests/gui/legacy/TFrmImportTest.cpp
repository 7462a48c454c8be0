// SPDX-License-Identifier: GPL-3.0-or-later
// The progress window of the legacy import: what it shows while tables are
// copied, and closing it cancels the import (nothing stored).
#include "support/TestSupport.h"

#include "base/legacy/TAccessImportASqlite.h"
#include "base/store/TDMOperate.h"
#include "base/app/TDataPaths.h"
#include "base/legacy/LegacyImport.h"
#include "gui/legacy/TFrmImport.h"
#include "support/ScriptedPrompts.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QTimer>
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
        return std::make_unique<Table>(name == QStringLiteral("Tb_SysInfo") ? 0 : rows_, ++tables_);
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
    const QString db = home.path() + QStringLiteral("/QemInfo.dz");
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
        if (table != QStringLiteral("Tb_Talk_User") || done != 40) return;
        seen = Labels(frm);
        const QString dir = qEnvironmentVariable("QEM_SCREENSHOT_DIR");
        if (!dir.isEmpty()) {
            EXPECT_TRUE(frm.grab().save(QDir(dir).filePath(QStringLiteral("legacy-import.png"))));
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

// The start-up step: an old file that cannot be imported asks whether to go on;
// Cancel ends the program and keeps the file, OK goes on and deletes it. Nothing
// is stored either way.
TEST(TFrmImport, AFailedImportAtTheStartAsksWhetherToGoOn)
{
    TempHome home;
    const TDataPaths paths(home.path());
    ASSERT_TRUE(paths.MakeDataFolder());
    // An Access file without the messenger's tables.
    const QString fixtures = qEnvironmentVariableIsSet("QEM_FIXTURES") ? qEnvironmentVariable("QEM_FIXTURES") : fixturesDir();
    ASSERT_TRUE(QFile::copy(fixtures + QStringLiteral("/legacy/test.mdb"), LegacyAccessPath(paths)));
    const QString question = QString::fromUtf8("询问|导入数据失败，是否继续运行？（继续运行会丢失以前数据）");

    TScriptedPrompts prompts;
    auto asked = [&] { return prompts.Asked.last().Caption + QStringLiteral("|") + prompts.LastText(); };
    prompts.Reply(false);
    EXPECT_FALSE(ImportLegacyAtStart(paths));
    EXPECT_EQ(asked(), question);
    EXPECT_TRUE(QFile::exists(LegacyAccessPath(paths)));

    prompts.Reply(true);
    EXPECT_TRUE(ImportLegacyAtStart(paths));
    EXPECT_EQ(prompts.Asked.size(), 2);
    EXPECT_EQ(asked(), question);
    EXPECT_FALSE(QFile::exists(LegacyAccessPath(paths)));

    TDMOperate store;
    ASSERT_TRUE(store.OpenDatabase(paths.DatabasePath()));
    EXPECT_TRUE(store.ReadDbType().isEmpty());
    EXPECT_TRUE(ImportLegacyAtStart(paths));   // no old file: nothing to do
}

} // namespace
} // namespace qem::test
