// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/legacy/TMdbSource.h"

#include <QFileInfo>
#include <QStringList>

#include <mdbtools.h>

#include <vector>

namespace qem {

namespace {

// Long enough for any memo of the old tables (message texts in their stored form).
constexpr size_t kBindSize = 256 * 1024;

// Recovers the libmdb handle that TMdbSource keeps untyped in handle_.
MdbHandle* H(void* p) { return static_cast<MdbHandle*>(p); }

class TMdbTable : public TLegacyTable {
public:
    explicit TMdbTable(MdbTableDef* table) : table_(table)
    {
        // The columns must be read before num_cols and the column list are used. The rewind puts
        // the cursor before the first row, so the first Next() fetches row one.
        mdb_read_columns(table_);
        mdb_rewind_table(table_);
        const int n = int(table_->num_cols);
        // Each column gets its own kBindSize buffer and length slot. libmdb keeps their addresses
        // after binding, so these vectors must not be resized once the loop has run.
        values_.resize(size_t(n));
        lengths_.resize(size_t(n));
        for (int i = 0; i < n; ++i) {
            auto* col = static_cast<MdbColumn*>(g_ptr_array_index(table_->columns, i));
            names_ << QString::fromUtf8(col->name);
            values_[size_t(i)].assign(kBindSize, '\0');
            // libmdb numbers columns from 1, hence i + 1. Every mdb_fetch_row writes the current
            // row's values into these buffers.
            mdb_bind_column(table_, i + 1, values_[size_t(i)].data(), &lengths_[size_t(i)]);
        }
    }
    ~TMdbTable() override { mdb_free_tabledef(table_); }

    // Taken from the table definition, so the count is known before any row is fetched.
    qint64 RowCount() const override { return qint64(table_->num_rows); }
    bool HasColumn(const QString& name) const override { return index(name) >= 0; }
    bool Next() override { return mdb_fetch_row(table_) != 0; }
    std::optional<QString> Value(const QString& column) const override
    {
        // An unknown column gives nullopt, the same as NULL.
        const int i = index(column);
        if (i < 0) return std::nullopt;
        const size_t at = size_t(i);
        // A NULL binds as an empty value; a boolean (never NULL in Access) binds "1" or "0".
        const int len = lengths_[at];
        if (len <= 0) return std::nullopt;
        // qstrnlen stops at the first NUL within len bytes. A length of 5 over the buffer "ab\0"
        // gives "ab".
        return QString::fromUtf8(values_[at].data(), qsizetype(qstrnlen(values_[at].data(), size_t(len))));
    }

private:
    // A linear, case-insensitive search in which the first match wins, so of two names that differ
    // only in case the earlier column is used.
    int index(const QString& name) const
    {
        for (int i = 0; i < names_.size(); ++i)
            if (names_[i].compare(name, Qt::CaseInsensitive) == 0) return i;
        return -1;
    }

    MdbTableDef* table_;
    QStringList names_;
    std::vector<std::vector<char>> values_;
    std::vector<int> lengths_;
};

} // namespace

TMdbSource::TMdbSource() = default;

TMdbSource::~TMdbSource() { Close(); }

bool TMdbSource::Open(const QString& path, QString* error)
{
    // Opening again first closes any earlier file, so a failed Open leaves the source closed.
    Close();
    if (!QFileInfo(path).isFile()) {
        if (error) *error = QStringLiteral("%1 does not exist").arg(path);
        return false;
    }
    MdbHandle* mdb = mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS);
    if (!mdb) {
        if (error) *error = QStringLiteral("%1 is no Access database").arg(path);
        return false;
    }
    // A file without tables has no catalogue to read: its tables are then simply missing.
    mdb_read_catalog(mdb, MDB_TABLE);
    // These settings make Value produce the date-time and 1/0 boolean forms that TLegacyTable
    // promises. The bind size matches the buffers TMdbTable binds.
    mdb_set_date_fmt(mdb, "%Y-%m-%d %H:%M:%S");
    mdb_set_boolean_fmt_numbers(mdb);
    mdb_set_bind_size(mdb, kBindSize);
    // The handle is stored only after every step succeeded, so IsOpen stays false on failure.
    handle_ = mdb;
    return true;
}

void TMdbSource::Close()
{
    if (handle_) mdb_close(H(handle_));
    handle_ = nullptr;
}

QStringList TMdbSource::TableNames() const
{
    QStringList names;
    if (!handle_) return names;
    MdbHandle* mdb = H(handle_);
    // The catalog may be null when no catalogue was read; the list is then empty.
    for (unsigned i = 0; mdb->catalog && i < mdb->num_catalog; ++i) {
        auto* entry = static_cast<MdbCatalogEntry*>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type != MDB_TABLE || mdb_is_system_table(entry)) continue;
        names << QString::fromUtf8(entry->object_name);
    }
    return names;
}

std::unique_ptr<TLegacyTable> TMdbSource::OpenTable(const QString& name, QString* error)
{
    if (!handle_) {
        if (error) *error = QStringLiteral("the old database is not open");
        return nullptr;
    }
    // The bytes are kept in a local, so data() stays valid for the whole call.
    QByteArray utf8 = name.toUtf8();
    MdbTableDef* table = mdb_read_table_by_name(H(handle_), utf8.data(), MDB_TABLE);
    if (!table) {
        if (error) *error = QStringLiteral("no table %1").arg(name);
        return nullptr;
    }
    return std::make_unique<TMdbTable>(table);
}

} // namespace qem
