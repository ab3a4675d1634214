#include "tests/support/AviStructure.h"

#include <QFile>
#include <map>
#include <set>

namespace {

class Walker {
public:
    explicit Walker(QFile &file) : m_file(file), m_size(file.size()) {}
    AviStructure walk();

private:
    struct SuperEntry {
        qint64 at;
        quint32 bytes;
        quint32 frames;
    };

    QByteArray read(qint64 at, qint64 size);
    quint32 read32(qint64 at) { return le32(read(at, 4), 0); }
    // A short read gives 0.
    static quint32 le32(const QByteArray &bytes, qsizetype at)
    {
        if (bytes.size() < at + 4)
            return 0;
        const auto byte = [&](int i) { return quint32(quint8(bytes[at + i])) << (8 * i); };
        return byte(0) | byte(1) | byte(2) | byte(3);
    }
    static quint64 le64(const QByteArray &bytes, qsizetype at) { return le32(bytes, at) | quint64(le32(bytes, at + 4)) << 32; }
    bool fault(const QString &text)
    {
        if (m_s.error.isEmpty())
            m_s.error = text;
        return false;
    }
    // Walks the chunks that fill [from, to) inside a list of this type.
    bool chunks(qint64 from, qint64 to, const QByteArray &list);
    bool chunk(qint64 at, const QByteArray &tag, quint32 size, const QByteArray &list);
    void checkIndexes();

    QFile &m_file;
    qint64 m_size;
    AviStructure m_s;
    std::map<qint64, quint32> m_frameChunks; // in movi lists: chunk start, data size
    std::set<qint64> m_standardIndexes;
    std::vector<SuperEntry> m_superIndex;
    qint64 m_firstMovi = -1; // the first RIFF's movi type code, where idx1 offsets count from
    qint64 m_legacyIndexAt = -1;
    quint32 m_legacyIndexSize = 0;
    bool m_afterMovi = false;
};

QByteArray Walker::read(qint64 at, qint64 size)
{
    if (!m_file.seek(at))
        return {};
    return m_file.read(size);
}

AviStructure Walker::walk()
{
    for (qint64 at = 0; at + 12 <= m_size;) {
        const QByteArray header = read(at, 12);
        const qint64 end = at + 8 + le32(header, 4);
        if (header.left(4) != "RIFF" || end > m_size)
            break;
        const QByteArray type = header.mid(8, 4);
        if (type != (m_s.riffs.empty() ? "AVI " : "AVIX")) {
            fault(QStringLiteral("RIFF %1 at %2").arg(QString::fromLatin1(type)).arg(at));
            break;
        }
        m_s.riffs.push_back({type, at, end - at, 0});
        m_afterMovi = false;
        if (!chunks(at + 12, end, type))
            break;
        at = m_s.end = end + (end & 1);
    }
    if (m_s.riffs.empty())
        fault(QStringLiteral("no whole RIFF"));
    if (m_s.error.isEmpty())
        checkIndexes();
    return m_s;
}

bool Walker::chunks(qint64 from, qint64 to, const QByteArray &list)
{
    for (qint64 at = from; at < to;) {
        if (to - at < 8)
            return fault(QStringLiteral("a cut chunk header in %1 at %2").arg(QString::fromLatin1(list)).arg(at));
        const QByteArray header = read(at, 8);
        const quint32 size = le32(header, 4);
        const qint64 next = at + 8 + size + (size & 1);
        if (next > to)
            return fault(QStringLiteral("%1 at %2 runs past its %3").arg(QString::fromLatin1(header.left(4))).arg(at).arg(
                QString::fromLatin1(list)));
        if (!chunk(at, header.left(4), size, list))
            return false;
        at = next;
    }
    return true;
}

bool Walker::chunk(qint64 at, const QByteArray &tag, quint32 size, const QByteArray &list)
{
    const auto unexpected = [&] {
        return fault(QStringLiteral("%1 in %2 at %3").arg(QString::fromLatin1(tag), QString::fromLatin1(list)).arg(at));
    };
    const bool inRiff = list == "AVI " || list == "AVIX";
    if (tag == "LIST") {
        const QByteArray type = read(at + 8, 4);
        if (type == "movi" && inRiff) {
            if (m_firstMovi < 0)
                m_firstMovi = at + 8;
            m_afterMovi = true;
            return chunks(at + 12, at + 8 + size, type);
        }
        if ((type == "hdrl" && list == "AVI ") || (type == "strl" && list == "hdrl") || (type == "odml" && list == "hdrl"))
            return chunks(at + 12, at + 8 + size, type);
        return unexpected();
    }
    if (tag == "JUNK")
        return true;
    if (list == "movi") {
        if (tag == "00dc") {
            m_frameChunks[at] = size;
            ++m_s.riffs.back().frames;
            ++m_s.frames;
        } else if (tag == "ix00") {
            m_standardIndexes.insert(at);
        } else {
            return unexpected();
        }
        return true;
    }
    // A reader may come between the writes that grow a RIFF and its movi
    // list: frames after the list, inside the RIFF, are chunks it skips, and
    // so is the ix00 a new segment put before them (no super index entry may
    // name it yet: those name ix00 chunks in movi lists only).
    if (inRiff && m_afterMovi && tag == "00dc") {
        ++m_s.strayFrames;
        return true;
    }
    if (inRiff && m_afterMovi && tag == "ix00")
        return true;
    if (tag == "idx1" && list == "AVI " && m_afterMovi) {
        m_legacyIndexAt = at;
        m_legacyIndexSize = size;
        return true;
    }
    if (tag == "avih" && list == "hdrl")
        m_s.avihFrames = read32(at + 8 + 16);
    else if (tag == "strh" && list == "strl")
        m_s.strhFrames = read32(at + 8 + 32);
    else if (tag == "dmlh" && list == "odml")
        m_s.dmlhFrames = read32(at + 8);
    else if (tag == "indx" && list == "strl") {
        const QByteArray index = read(at + 8, size);
        const quint32 inUse = le32(index, 4);
        if (index.size() < 24 + 16 * qint64(inUse))
            return fault(QStringLiteral("the super index has more entries in use than room"));
        for (qsizetype entry = 24; entry < 24 + 16 * qsizetype(inUse); entry += 16)
            m_superIndex.push_back({qint64(le64(index, entry)), le32(index, entry + 8), le32(index, entry + 12)});
    } else if (tag != "strf")
        return unexpected();
    return true;
}

void Walker::checkIndexes()
{
    // Every entry names the next frame chunk in file order: the index covers
    // the first frames of the file, each once.
    qint64 last = -1;
    const auto names = [&](qint64 chunkAt, quint32 size, const char *index) {
        const auto frame = m_frameChunks.find(chunkAt);
        if (frame == m_frameChunks.end() || frame->second != size)
            return fault(QStringLiteral("%1 names no frame of %2 bytes at %3").arg(QLatin1String(index)).arg(size).arg(chunkAt));
        if (chunkAt <= last)
            return fault(QStringLiteral("%1 goes back to %2").arg(QLatin1String(index)).arg(chunkAt));
        last = chunkAt;
        return true;
    };
    for (std::size_t i = 0; i < m_superIndex.size(); ++i) {
        const SuperEntry &entry = m_superIndex[i];
        if (!m_standardIndexes.count(entry.at))
            return void(fault(QStringLiteral("the super index names no ix00 at %1").arg(entry.at)));
        const QByteArray header = read(entry.at, 32);
        const quint32 inUse = le32(header, 12);
        const qint64 base = qint64(le64(header, 20));
        if (entry.bytes != le32(header, 4) + 8 || 32 + 8 * qint64(inUse) > entry.bytes)
            return void(fault(QStringLiteral("the ix00 at %1 is not the size its entry says").arg(entry.at)));
        // Only the last entry's count may lag behind its ix00, for a reader
        // who comes between the two writes.
        if (entry.frames > inUse || (entry.frames != inUse && i + 1 != m_superIndex.size()))
            return void(fault(QStringLiteral("the super index counts %1 frames in the ix00 at %2, which holds %3")
                                  .arg(entry.frames).arg(entry.at).arg(inUse)));
        const QByteArray entries = read(entry.at + 32, 8 * qint64(inUse));
        for (quint32 e = 0; e < inUse; ++e)
            if (!names(base + le32(entries, 8 * e) - 8, le32(entries, 8 * e + 4) & 0x7FFFFFFF, "ix00"))
                return;
        m_s.indexedFrames += inUse;
    }
    if (m_legacyIndexAt >= 0) {
        last = -1;
        const QByteArray entries = read(m_legacyIndexAt + 8, m_legacyIndexSize);
        for (qsizetype e = 0; e + 16 <= entries.size(); e += 16)
            if (!names(m_firstMovi + le32(entries, e + 8), le32(entries, e + 12), "idx1"))
                return;
        m_s.legacyIndexFrames = m_legacyIndexSize / 16;
    }
}

} // namespace

AviStructure readAviStructure(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        AviStructure structure;
        structure.error = file.errorString();
        return structure;
    }
    return Walker(file).walk();
}
