// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reads an Access (Jet 3 / Jet 4) database file with libmdb (mdbtools).
//
// libmdb reads the file directly, without the Jet engine: the database password
// of a Jet 4 file only guards the engine's own open, so the reader does not need it.
#include "base/legacy/TLegacySource.h"

#include <QString>

namespace qem {

class TMdbSource : public TLegacySource {
public:
    TMdbSource();
    ~TMdbSource() override;
    TMdbSource(const TMdbSource&) = delete;
    TMdbSource& operator=(const TMdbSource&) = delete;

    // False with a reason when the file is missing or is no Access database.
    bool Open(const QString& path, QString* error);
    void Close();
    bool IsOpen() const { return handle_ != nullptr; }
    // The table names of the file, in catalogue order.
    QStringList TableNames() const;

    std::unique_ptr<TLegacyTable> OpenTable(const QString& name, QString* error) override;

private:
    void* handle_ = nullptr;   // MdbHandle*
};

} // namespace qem
