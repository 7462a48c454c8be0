// SPDX-License-Identifier: GPL-3.0-or-later
#include "base/chat/Emoticons.h"

namespace qem {

namespace {

// Name is UTF-8 and converted at lookup; Code holds ASCII only and is read as Latin-1.
struct TEmoticonEntry {
    const char* Name;   // UTF-8
    const char* Code;
};

// In number order: entry i is emoticon i + 1.
constexpr TEmoticonEntry kEmoticons[kEmoticonCount] = {
    {"笑脸", "/xiaolian"}, {"撇嘴", "/piezui"}, {"色", "/se"}, {"发呆", "/fadai"}, {"得意", "/deyi"},
    {"流泪", "/liulei"}, {"害羞", "/haixiu"}, {"闭嘴", "/bizui"}, {"睡", "/shui"}, {"大哭", "/daku"},
    {"尴尬", "/ganga"}, {"发怒", "/fanu"}, {"调皮", "/tiaopi"}, {"呲牙", "/ciya"}, {"惊讶", "/jingya"},
    {"难过", "/nanguo"}, {"酷", "/kuku"}, {"冷汗", "/lenhan"}, {"抓狂", "/zhuakuang"}, {"吐", "/tu"},
    {"偷笑", "/touxiao"}, {"可爱", "/keai"}, {"白眼", "/baiyan"}, {"傲慢", "/aoman"}, {"饥饿", "/jie"},
    {"困", "/kun"}, {"惊恐", "/jingkong"}, {"流汗", "/liuhan"}, {"憨笑", "/hanxiao"}, {"大兵", "/dabing"},
    {"奋斗", "/fendou"}, {"咒骂", "/zhouma"}, {"疑问", "/yiwen"}, {"嘘", "/xu"}, {"晕", "/yun"},
    {"折磨", "/zhemo"}, {"衰", "/shuai"}, {"骷髅", "/kulou"}, {"敲打", "/qiaoda"}, {"再见", "/zaijian"},
    {"擦汗", "/chahan"}, {"抠鼻", "/koubi"}, {"鼓掌", "/guzhang"}, {"糗大了", "/qiu"}, {"坏笑", "/huaixiao"},
    {"左哼哼", "/zuohengheng"}, {"右哼哼", "/youhengheng"}, {"哈欠", "/haqian"}, {"鄙视", "/bishi"},
    {"委屈", "/weiqu"}, {"快哭了", "/kuaikule"}, {"阴险", "/yinxian"}, {"亲亲", "/qinqin"}, {"吓人", "/xiaren"},
    {"可怜", "/kelian"}, {"菜刀", "/caidao"}, {"西瓜", "/xigua"}, {"啤酒", "/pijiu"}, {"篮球", "/lanqiu"},
    {"乒乓", "/pingpang"}, {"咖啡", "/kafei"}, {"饭", "/rice"}, {"猪头", "/zhutou"}, {"玫瑰", "/meigui"},
    {"凋谢", "/diaoxie"}, {"示爱", "/shiai"}, {"爱心", "/aixin"}, {"心碎", "/xinsui"}, {"蛋糕", "/dangao"},
    {"闪电", "/shandian"}, {"炸弹", "/zhadan"}, {"刀", "/dao"}, {"足球", "/zuqiu"}, {"瓢虫", "/piaochong"},
    {"便便", "/bianbian"}, {"月亮", "/yueliang"}, {"太阳", "/taiyang"}, {"礼物", "/liwu"}, {"拥抱", "/yongbao"},
    {"强", "/qiang"}, {"弱", "/ruo"}, {"握手", "/woshou"}, {"胜利", "/shengli"}, {"抱拳", "/baoquan"},
    {"勾引", "/gouyin"}, {"拳头", "/quantou"}, {"差劲", "/chajing"}, {"爱你", "/aini"}, {"NO", "/NO"},
    {"OK", "/OK"}, {"爱情", "/aiqing"}, {"飞吻", "/feiwen"}, {"发抖", "/fadou"}, {"跳跳", "/tiaotiao"},
    {"怄火", "/ouhuo"}, {"转圈", "/zhuanquan"}, {"磕头", "/ketou"}, {"回头", "/huitou"}, {"跳绳", "/tiaosheng"},
    {"挥手", "/huishou"}, {"激动", "/jidong"}, {"街舞", "/dance"}, {"献吻", "/xianwen"}, {"左太极", "/zuotaiji"},
    {"右太极", "/youtaiji"},
};

// These are the characters that end a word when ReplaceShortcutCodes looks back for an address.
bool IsWordBreak(QChar c)
{
    switch (c.unicode()) {
    case ' ':
    case '\r':
    case '\n':
    case 0:
    case 0x2028:   // line and paragraph separators of a rich-text box
    case 0x2029:
    case 0xFFFC:   // an embedded picture
        return true;
    default:
        return false;
    }
}

} // namespace

QString EmoticonName(int number)
{
    // The range check keeps number - 1 a valid index into kEmoticons.
    if (number < 1 || number > kEmoticonCount) return {};
    return QString::fromUtf8(kEmoticons[number - 1].Name);
}

QLatin1String EmoticonCode(int number)
{
    if (number < 1 || number > kEmoticonCount) return QLatin1String();
    return QLatin1String(kEmoticons[number - 1].Code);
}

// Codes are tried in number order over the text as edited so far, so where occurrences of two
// codes overlap, the lower-numbered one is replaced first.
QList<TCodeEdit> ReplaceShortcutCodes(QString& text)
{
    QList<TCodeEdit> edits;
    for (int number = 1; number <= kEmoticonCount; ++number) {
        const QLatin1String code(kEmoticons[number - 1].Code);
        qsizetype from = 0;
        for (;;) {
            const qsizetype at = text.indexOf(code, from);
            if (at < 0) break;
            qsizetype wordStart = at;
            while (wordStart > 0 && !IsWordBreak(text[wordStart - 1])) --wordStart;
            const QStringView before = QStringView(text).mid(wordStart, at - wordStart);
            if (before.contains(QLatin1String("HTTP:/"), Qt::CaseInsensitive) ||
                before.contains(QLatin1String("WWW."), Qt::CaseInsensitive)) {
                // A match inside an address is left as typed, and the search resumes just past it.
                from = at + code.size();
                continue;
            }
            // The code shrinks to a single character, which is why each edit's Position refers to
            // the text after earlier edits; the search resumes right after the inserted U+FFFC.
            text.replace(at, code.size(), QChar(QChar::ObjectReplacementCharacter));
            edits.append({at, code.size(), number});
            from = at + 1;
        }
    }
    return edits;
}

} // namespace qem
