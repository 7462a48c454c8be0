// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Little helpers for fixed-layout wire records: little-endian integers and
// doubles at given offsets, and str[N] fields (one length byte, then an N-byte
// buffer). Writers expect a zero-filled buffer of the record's size; readers a
// buffer already padded with zeros to that size.
#include <QByteArray>
#include <QtEndian>

#include <cstring>

namespace qem::wire {

inline void PutI32(char* rec, int off, qint32 v) { qToLittleEndian<qint32>(v, rec + off); }
inline void PutU16(char* rec, int off, quint16 v) { qToLittleEndian<quint16>(v, rec + off); }
inline void PutU8(char* rec, int off, quint8 v) { rec[off] = char(v); }
inline void PutF64(char* rec, int off, double v)
{
    quint64 bits;
    std::memcpy(&bits, &v, sizeof bits);
    qToLittleEndian<quint64>(bits, rec + off);
}

inline qint32 GetI32(const char* rec, int off) { return qFromLittleEndian<qint32>(rec + off); }
inline quint16 GetU16(const char* rec, int off) { return qFromLittleEndian<quint16>(rec + off); }
inline quint8 GetU8(const char* rec, int off) { return quint8(rec[off]); }
inline double GetF64(const char* rec, int off)
{
    quint64 bits = qFromLittleEndian<quint64>(rec + off);
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

// str[N]: GBK text cut to N bytes on a character boundary, its length in one byte.
void PutStr(char* rec, int off, int n, const QByteArray& gbk);
// The text of a str[N] field; a length byte above N counts as N.
QByteArray GetStr(const char* rec, int off, int n);

// A record buffer of `size` zero bytes holding the first bytes of data (at most
// size): what a reader copies from a shorter or longer peer record.
QByteArray PadRecord(const char* data, qsizetype available, int size);

} // namespace qem::wire
