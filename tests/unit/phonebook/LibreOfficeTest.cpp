// SPDX-License-Identifier: GPL-3.0-or-later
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
            // Inside quotes a doubled quote is one literal quote and the second is skipped; a
            // single quote ends the quoted part.
            if (ch == QLatin1Char('"') && i + 1 < line.size() && line.at(i + 1) == QLatin1Char('"')) { field += QLatin1Char('"'); ++i; }
            else if (ch == QLatin1Char('"')) quoted = false;
            else field += ch;
        } else if (ch == QLatin1Char('"')) {
            quoted = true;
        } else if (ch == QLatin1Char(',')) {
            // Only a comma outside quotes ends a field, so commas in quoted cells stay in the
            // text.
            fields.append(field);
            field.clear();
        } else {
            field += ch;
        }
    }
    // The last field is added after the loop, so a trailing comma yields a final empty field and
    // an empty line one empty field, which matches the empty last cell in the rows.
    fields.append(field);
    return fields;
}

TEST(LibreOffice, ExportedWorkbooksShowTheSameCells)
{
    const QString soffice = QStandardPaths::findExecutable(QStringLiteral("soffice"));
    if (soffice.isEmpty()) GTEST_SKIP() << "soffice is not installed";
    TempHome dir;
    // The rows hold an empty cell, commas in the phone text, and quotes and an apostrophe in the
    // note, so the quoting must survive the whole trip.
    const TSheetRows rows{{QStringLiteral("姓名"), QStringLiteral("大组"), QStringLiteral("小组"), QStringLiteral("性别"), QStringLiteral("生日"), QStringLiteral("电话"), QStringLiteral("邮箱"), QStringLiteral("备注")},
                          {QStringLiteral("张三"), QStringLiteral("研发部"), QStringLiteral("平台组"), QStringLiteral("男"), QStringLiteral("1985-03-12"), QStringLiteral("13800138000"), QStringLiteral("z@example.com"), QStringLiteral("")},
                          {QStringLiteral("李四"), QStringLiteral("研发部"), QStringLiteral("测试组"), QStringLiteral("女"), QStringLiteral("1990-11-02"), QStringLiteral("010-12345678,0,13900000000,1,"),
                           QStringLiteral("lisi@example.com"), QStringLiteral("O'Neil 的同事, \"引号\"")}};
    for (TSheetFormat f : {TSheetFormat::Xls, TSheetFormat::Xlsx}) {
        const QString path = dir.file(QStringLiteral("book") + SheetSuffix(f));
        ASSERT_TRUE(WriteSheet(path, f, rows, nullptr));
        QProcess p;
        p.setWorkingDirectory(dir.path());
        // A profile directory inside the temporary home keeps soffice off the user's own profile,
        // and each CSV goes into a separate csv folder.
        p.start(soffice, {QStringLiteral("-env:UserInstallation=") + QUrl::fromLocalFile(dir.file(QStringLiteral("profile"))).toString(), QStringLiteral("--headless"),
                          QStringLiteral("--convert-to"), QStringLiteral("csv:Text - txt - csv (StarCalc):44,34,76,1"), QStringLiteral("--outdir"), dir.file(QStringLiteral("csv")),
                          path});
        // Allows soffice up to 120 seconds to convert.
        ASSERT_TRUE(p.waitForFinished(120000));
        QFile csv(dir.file(QStringLiteral("csv/book.csv")));
        ASSERT_TRUE(csv.open(QIODevice::ReadOnly)) << p.readAllStandardError().constData();
        // SkipEmptyParts drops the empty piece after the final newline; the carriage returns of
        // CRLF endings are stripped per line below.
        const QStringList lines = QString::fromUtf8(csv.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        csv.close();
        // Both formats convert to the same book.csv, so removing it keeps the next pass from
        // reading the previous output.
        csv.remove();
        TSheetRows back;
        for (const QString& line : lines) back.append(CsvFields(QString(line).remove(QLatin1Char('\r'))));
        EXPECT_EQ(back, rows) << path.toStdString();
    }
}

} // namespace
} // namespace qem::test
