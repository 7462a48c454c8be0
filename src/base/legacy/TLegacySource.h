// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The old Access database as the legacy import reads it: named tables, a row
// count known before reading, and rows read one after the other with their
// values as text. TMdbSource reads real Jet 4 files; tests give tables of their own.
#include <QString>

#include <memory>
#include <optional>

namespace qem {

class TLegacyTable {
public:
    virtual ~TLegacyTable() = default;
    virtual qint64 RowCount() const = 0;
    // Column names compare without regard to letter case.
    virtual bool HasColumn(const QString& name) const = 0;
    // Moves to the next row (the first one on the first call); false at the end.
    virtual bool Next() = 0;
    // A value of the current row: integers as decimal text, booleans as 1 or 0,
    // date-times as "yyyy-MM-dd HH:mm:ss", text as it is; nullopt for NULL.
    virtual std::optional<QString> Value(const QString& column) const = 0;
};

class TLegacySource {
public:
    virtual ~TLegacySource() = default;
    // Null with a reason when the table cannot be read.
    virtual std::unique_ptr<TLegacyTable> OpenTable(const QString& name, QString* error) = 0;
};

} // namespace qem
