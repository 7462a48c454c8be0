// SPDX-License-Identifier: GPL-3.0-or-later
// Spreadsheets come from anywhere: any bytes given as an .xlsx file must be read or
// refused without a crash, and what is read has rows of equal length. (.xls files
// are parsed by freexl alone; its 1.0.6 reads past a stack buffer on some damaged
// files, which is the library's to fix and is left out here.)
#include "base/phonebook/Spreadsheet.h"

#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static QTemporaryDir dir;
    if (!dir.isValid()) return 0;
    const QString path = dir.filePath(QStringLiteral("in.xlsx"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return 0;
    f.write(reinterpret_cast<const char*>(data), qint64(size));
    f.close();
    qem::TSheetRows rows;
    if (qem::ReadSheet(path, rows, nullptr))
        for (const QStringList& row : rows)
            if (row.size() != rows.first().size()) std::abort();
    return 0;
}
