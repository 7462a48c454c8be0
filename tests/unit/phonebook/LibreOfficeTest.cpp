// Exported workbooks opened by LibreOffice Calc: converted to CSV by soffice, they
// hold the same cells. Skips where soffice is not installed (it is an optional
// dependency: QEM_WITH_LIBREOFFICE=1 scripts/install-deps.sh).
#include "support/TestSupport.h"

#include "base/phonebook/Spreadsheet.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

#include <gtest/gtest.h>

namespace qem::test {
namespace {

// A CSV line as LibreOffice writes it: comma separated, quoted where needed.
QStringList CsvFields(const QString& line)
{
    QStringList fields;
    QString field;
    bool quoted = false;
    for (qsizetype i = 0; i < line.size(); ++i) {
        const QChar ch = line.at(i);
        if (quoted) {
            if (ch == '"' && i + 1 < line.size() && line.at(i + 1) == '"') { field += '"'; ++i; }
            else if (ch == '"') quoted = false;
            else field += ch;
        } else if (ch == '"') {
            quoted = true;
        } else if (ch == ',') {
            fields.append(field);
            field.clear();
        } else {
            field += ch;
        }
    }
    fields.append(field);
    return fields;
}

TEST(LibreOffice, ExportedWorkbooksShowTheSameCells)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) GTEST_SKIP() << "soffice is not installed";
    TempHome dir;
    const TSheetRows rows{{"姓名", "大组", "小组", "性别", "生日", "电话", "邮箱", "备注"},
                          {"张三", "研发部", "平台组", "男", "1985-03-12", "13800138000", "z@example.com", ""},
                          {"李四", "研发部", "测试组", "女", "1990-11-02", "010-12345678,0,13900000000,1,",
                           "lisi@example.com", "O'Neil 的同事, \"引号\""}};
    for (TSheetFormat f : {TSheetFormat::Xls, TSheetFormat::Xlsx}) {
        const QString path = dir.file("book" + SheetSuffix(f));
        ASSERT_TRUE(WriteSheet(path, f, rows, nullptr));
        QProcess p;
        p.setWorkingDirectory(dir.path());
        p.start(soffice, {"-env:UserInstallation=" + QUrl::fromLocalFile(dir.file("profile")).toString(), "--headless",
                          "--convert-to", "csv:Text - txt - csv (StarCalc):44,34,76,1", "--outdir", dir.file("csv"),
                          path});
        ASSERT_TRUE(p.waitForFinished(120000));
        QFile csv(dir.file("csv/book.csv"));
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << p.readAllStandardError().constData();
        const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        csv.close();
        csv.remove();
        TSheetRows back;
        for (const QString& line : lines) back.append(CsvFields(QString(line).remove(QLatin1Char('\r'))));
        EXPECT_EQ(back, rows) << path.toStdString();
    }
}

} // namespace
} // namespace qem::test
