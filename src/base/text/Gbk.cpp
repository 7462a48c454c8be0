#include "base/text/Gbk.h"

#include <iconv.h>

#include <cerrno>

namespace qem {
namespace {

// iconv descriptors are not thread-safe; each conversion opens its own pair lazily
// per thread.
struct IconvPair {
    iconv_t toUtf8 = iconv_open("UTF-8", "GBK");
    iconv_t fromUtf8 = iconv_open("GBK", "UTF-8");
    ~IconvPair()
    {
        if (toUtf8 != iconv_t(-1)) iconv_close(toUtf8);
        if (fromUtf8 != iconv_t(-1)) iconv_close(fromUtf8);
    }
};

IconvPair& converters()
{
    thread_local IconvPair pair;
    return pair;
}

// Runs one iconv pass; on a byte the source encoding rejects, calls onBad with
// the output so far and skips `skip` input bytes.
template <typename OnBad>
QByteArray convert(iconv_t cd, const QByteArray& in, OnBad onBad)
{
    QByteArray out;
    if (in.isEmpty()) return out;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    char* src = const_cast<char*>(in.constData());
    size_t srcLeft = size_t(in.size());
    char buf[1024];
    while (srcLeft > 0) {
        char* dst = buf;
        size_t dstLeft = sizeof buf;
        size_t r = iconv(cd, &src, &srcLeft, &dst, &dstLeft);
        out.append(buf, int(dst - buf));
        if (r != size_t(-1)) continue;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a truncated character at the end): replace and move on.
        size_t skip = onBad(out, src, srcLeft);
        src += skip;
        srcLeft -= skip;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    return out;
}

} // namespace

QString GbkToUnicode(const QByteArray& gbk)
{
    iconv_t cd = converters().toUtf8;
    if (cd == iconv_t(-1)) return QString::fromLatin1(gbk);
    QByteArray utf8 = convert(cd, gbk, [](QByteArray& out, const char*, size_t) {
        out.append("\xEF\xBF\xBD"); // U+FFFD
        return size_t(1);
    });
    return QString::fromUtf8(utf8);
}

QByteArray UnicodeToGbk(const QString& text)
{
    iconv_t cd = converters().fromUtf8;
    QByteArray utf8 = text.toUtf8();
    if (cd == iconv_t(-1)) return utf8;
    return convert(cd, utf8, [](QByteArray& out, const char* src, size_t left) {
        out.append('?');
        // Skip the whole UTF-8 sequence of the character GBK lacks.
        unsigned char c = static_cast<unsigned char>(*src);
        size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        return len < left ? len : left;
    });
}

QByteArray CutGbk(const QByteArray& gbk, int maxBytes)
{
    if (gbk.size() <= maxBytes) return gbk;
    int i = 0;
    while (i < maxBytes) {
        unsigned char c = static_cast<unsigned char>(gbk[i]);
        int len = (c >= 0x81 && c <= 0xFE && i + 1 < gbk.size()) ? 2 : 1;
        if (i + len > maxBytes) break;
        i += len;
    }
    return gbk.left(i);
}

} // namespace qem
