#include "capture/service/avi/RunMark.h"

#include <QByteArray>
#include <QRandomGenerator>
#include <algorithm>

RunMark RunMark::fresh()
{
    RunMark mark;
    auto *random = QRandomGenerator::system();
    do {
        for (auto &byte : mark.bytes)
            byte = std::uint8_t(random->bounded(256));
    } while (mark.isNull());
    return mark;
}

namespace {

// Sixteen bytes, so that a look at the file with a hex viewer says whose it is.
const QByteArray &tag()
{
    static const QByteArray bytes("Zemrak run mark", 16);
    return bytes;
}

} // namespace

QByteArray RunMark::tagged() const
{
    return tag() + QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

std::optional<RunMark> RunMark::fromTagged(const QByteArray &tagged)
{
    if (tagged.size() != taggedBytes || !tagged.startsWith(tag()))
        return std::nullopt;
    RunMark mark;
    std::copy(tagged.begin() + tag().size(), tagged.end(), mark.bytes.begin());
    return mark;
}

bool RunMark::isNull() const
{
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t byte) { return byte == 0; });
}

QString RunMark::toHex() const
{
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size())).toHex());
}

std::optional<RunMark> RunMark::fromHex(const QString &text)
{
    if (text.size() != 32)
        return std::nullopt;
    for (QChar c : text)
        if (!(c.isDigit() || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return std::nullopt;
    const QByteArray raw = QByteArray::fromHex(text.toLatin1());
    RunMark mark;
    std::copy(raw.begin(), raw.end(), mark.bytes.begin());
    if (mark.isNull())
        return std::nullopt;
    return mark;
}
