#include "capture/service/CaptureSettings.h"

#include "capture/service/encoding/FrameEncoder.h"
#include "capture/service/schedule/ScheduleText.h"
#include "base/ConfigFolder.h"
#include "settings/ProfileFile.h"
#include "settings/ProfileText.h"

#include <QDir>
#include <QFileInfo>
#include <QUrl>
#include <QStringList>
#include <algorithm>

namespace {

const QString service = QStringLiteral("Service");

std::string toText(const QString &s)
{
    const QByteArray bytes = s.toUtf8();
    return std::string(bytes.constData(), size_t(bytes.size()));
}

// A camera's section. Its name cannot hold a closing bracket or a line break.
QString cameraSection(const QString &identity)
{
    QString name = identity;
    for (QChar &c : name)
        if (c == u']' || c == u'\n' || c == u'\r')
            c = u'_';
    return QStringLiteral("Camera ") + name;
}

constexpr std::pair<VideoCodec, const char *> codecKeys[] = {
    {VideoCodec::Uncompressed, "Uncompressed"},
    {VideoCodec::MotionJpeg, "MJPEG"},
    {VideoCodec::Ffv1, "FFV1"},
    {VideoCodec::UtVideo, "UtVideo"},
    {VideoCodec::H264, "H264"},
};

std::optional<int> integer(const std::optional<QString> &text, int low, int high)
{
    bool ok = false;
    const int value = text ? text->toInt(&ok) : 0;
    return ok && value >= low && value <= high ? std::optional(value) : std::nullopt;
}

// A FourCC as its four characters where they are plain text (a trailing
// blank, as in "Y10 ", is put back on reading), else in hex.
QString fourccText(std::uint32_t code)
{
    QString text;
    for (int shift = 0; shift < 32; shift += 8) {
        const char c = char((code >> shift) & 0xFF);
        if (c < ' ' || c > '~')
            return QStringLiteral("0x%1").arg(code, 8, 16, QLatin1Char('0'));
        text += QLatin1Char(c);
    }
    return text;
}

std::optional<std::uint32_t> fourccValue(QString text)
{
    if (text.startsWith(QLatin1String("0x"))) {
        bool ok = false;
        const std::uint32_t code = text.mid(2).toUInt(&ok, 16);
        return ok && code ? std::optional(code) : std::nullopt;
    }
    if (text.isEmpty() || text.size() > 4 || text.front() == u' ')
        return std::nullopt;
    text = text.leftJustified(4, u' ');
    std::uint32_t code = 0;
    for (int i = 0; i < 4; ++i) {
        if (text[i].unicode() < ' ' || text[i].unicode() > '~')
            return std::nullopt;
        code |= std::uint32_t(text[i].unicode()) << (8 * i);
    }
    return code;
}

} // namespace

QString CaptureSettings::standardPath()
{
    return QDir(configFolder()).filePath(QStringLiteral("zemrak/capture.ini"));
}

CaptureSettings CaptureSettings::load(const QString &path)
{
    const std::optional<QByteArray> content = profile::readRegularFile(path);
    return CaptureSettings(path, content ? std::string(content->constData(), size_t(content->size())) : std::string());
}

std::optional<QString> CaptureSettings::value(const QString &section, const QString &key) const
{
    const std::optional<std::string> found = profile::findValue(m_text, toText(section), toText(key));
    if (!found)
        return std::nullopt;
    return QString::fromUtf8(found->data(), qsizetype(found->size()));
}

void CaptureSettings::setValue(const QString &section, const QString &key, const QString &value)
{
    if (std::optional<std::string> updated = profile::withValue(m_text, toText(section), toText(key), toText(value)))
        m_text = std::move(*updated);
}

QString CaptureSettings::chosenCamera() const { return value(service, QStringLiteral("Camera")).value_or(QString()); }

void CaptureSettings::setChosenCamera(const QString &identity)
{
    setValue(service, QStringLiteral("Camera"), identity);
}

EncoderSettings CaptureSettings::encoder(EncoderSettings defaults) const
{
    if (const std::optional<QString> codec = value(service, QStringLiteral("Codec")))
        for (const auto &[known, key] : codecKeys)
            if (codec->compare(QLatin1String(key), Qt::CaseInsensitive) == 0 && codecAvailable(known))
                defaults.codec = known;
    // The ranges the compression and format dialogs offer.
    defaults.quality = integer(value(service, QStringLiteral("Quality")), 1, 31).value_or(defaults.quality);
    defaults.framesPerSecond =
        integer(value(service, QStringLiteral("PlaybackRate")), 1, 120).value_or(defaults.framesPerSecond);
    if (const std::optional<int> stamp = integer(value(service, QStringLiteral("TimeStamp")), 0, 1))
        defaults.timeStamp = *stamp == 1;
    return defaults;
}

void CaptureSettings::setEncoder(const EncoderSettings &settings)
{
    for (const auto &[known, key] : codecKeys)
        if (known == settings.codec)
            setValue(service, QStringLiteral("Codec"), QLatin1String(key));
    setValue(service, QStringLiteral("Quality"), QString::number(settings.quality));
    setValue(service, QStringLiteral("PlaybackRate"), QString::number(settings.framesPerSecond));
    setValue(service, QStringLiteral("TimeStamp"), settings.timeStamp ? QStringLiteral("1") : QStringLiteral("0"));
}

QString CaptureSettings::captureFile() const
{
    // Only what a choice could have been: a whole path, to a file name.
    const QString path = value(service, QStringLiteral("CaptureFile")).value_or(QString());
    return QDir::isAbsolutePath(path) && !path.endsWith(u'/') && !path.contains(QChar(0)) ? path : QString();
}

void CaptureSettings::setCaptureFile(const QString &path)
{
    // A value loses its blanks at either end and cannot hold a line break:
    // a path the store cannot give back as it is would lead another file's
    // way, so none is kept then.
    const bool keepable = path == path.trimmed() && !path.contains(u'\n') && !path.contains(u'\r');
    setValue(service, QStringLiteral("CaptureFile"), keepable ? path : QString());
}

bool CaptureSettings::startWithSystem() const
{
    return value(service, QStringLiteral("StartWithSystem")) == QStringLiteral("1");
}

void CaptureSettings::setStartWithSystem(bool start)
{
    setValue(service, QStringLiteral("StartWithSystem"), start ? QStringLiteral("1") : QStringLiteral("0"));
}

bool CaptureSettings::carryOnByItself() const
{
    return value(service, QStringLiteral("CarryOnByItself")) == QStringLiteral("1");
}

void CaptureSettings::setCarryOnByItself(bool byItself)
{
    setValue(service, QStringLiteral("CarryOnByItself"), byItself ? QStringLiteral("1") : QStringLiteral("0"));
}

namespace {
const QString unfinished = QStringLiteral("Unfinished");
} // namespace

std::optional<UnfinishedRun> CaptureSettings::unfinishedRun() const
{
    const QString file = value(unfinished, QStringLiteral("File")).value_or(QString());
    if (file.isEmpty() || !QFileInfo(file).isAbsolute())
        return std::nullopt;
    const std::optional<RunMark> mark = RunMark::fromHex(value(unfinished, QStringLiteral("Mark")).value_or(QString()));
    bool deviceRead = false, inodeRead = false, intervalRead = false;
    const qulonglong device = value(unfinished, QStringLiteral("Device")).value_or(QString()).toULongLong(&deviceRead);
    const qulonglong inode = value(unfinished, QStringLiteral("Inode")).value_or(QString()).toULongLong(&inodeRead);
    const qlonglong interval =
        value(unfinished, QStringLiteral("IntervalMs")).value_or(QString()).toLongLong(&intervalRead);
    if (!mark || mark->isNull() || !deviceRead || !inodeRead || inode == 0 || !intervalRead || interval < 0)
        return std::nullopt;
    return UnfinishedRun{file, *mark, dev_t(device), ino_t(inode), std::chrono::milliseconds(interval)};
}

void CaptureSettings::setUnfinishedRun(const std::optional<UnfinishedRun> &run)
{
    setValue(unfinished, QStringLiteral("File"), run ? run->file : QString());
    setValue(unfinished, QStringLiteral("Mark"), run ? run->mark.toHex() : QString());
    setValue(unfinished, QStringLiteral("Device"), run ? QString::number(qulonglong(run->device)) : QString());
    setValue(unfinished, QStringLiteral("Inode"), run ? QString::number(qulonglong(run->inode)) : QString());
    setValue(unfinished, QStringLiteral("IntervalMs"), run ? QString::number(run->interval.count()) : QString());
}

FileSplit CaptureSettings::fileSplit() const
{
    return fileSplitFromText(value(QStringLiteral("Copies"), QStringLiteral("Split")).value_or(QString()))
        .value_or(FileSplit::Never);
}

void CaptureSettings::setFileSplit(FileSplit split)
{
    setValue(QStringLiteral("Copies"), QStringLiteral("Split"), fileSplitText(split));
}

QString CaptureSettings::mqttBroker() const
{
    return value(QStringLiteral("Mqtt"), QStringLiteral("Broker")).value_or(QString());
}

void CaptureSettings::setMqttBroker(const QString &url)
{
    QUrl broker(url.trimmed(), QUrl::StrictMode);
    broker.setPassword(QString());
    setValue(QStringLiteral("Mqtt"), QStringLiteral("Broker"), broker.isValid() ? broker.toString() : QString());
}

QString CaptureSettings::mqttBrokerProblem(const QString &url)
{
    const QUrl broker(url.trimmed(), QUrl::StrictMode);
    const QString scheme = broker.scheme().toLower();
    if (!broker.isValid() || (scheme != QLatin1String("mqtt") && scheme != QLatin1String("mqtts")))
        return QStringLiteral("give it as mqtt://[USER@]HOST[:PORT] or mqtts://...");
    if (broker.host().isEmpty())
        return QStringLiteral("it names no host");
    if (!broker.path().isEmpty() && broker.path() != QLatin1String("/"))
        return QStringLiteral("it has a path; the topics are Zemrak's own (zemrak/...)");
    if (!broker.password().isEmpty())
        return QStringLiteral("a password is not kept here: put it in the first line of "
                              "~/.config/zemrak/mqtt-password, a file only you may read (chmod 600)");
    return {};
}

QString CaptureSettings::mqttName() const
{
    return value(QStringLiteral("Mqtt"), QStringLiteral("Name")).value_or(QString());
}

void CaptureSettings::setMqttName(const QString &name)
{
    setValue(QStringLiteral("Mqtt"), QStringLiteral("Name"), name.trimmed());
}

QString CaptureSettings::copyTo() const
{
    return value(QStringLiteral("Copies"), QStringLiteral("CopyTo")).value_or(QString());
}

void CaptureSettings::setCopyTo(const QString &remotePath)
{
    // As a capture file's path: one the store cannot give back as it is is
    // not kept, lest the copies go somewhere else.
    const bool keepable = remotePath == remotePath.trimmed() && !remotePath.contains(u'\n') &&
                          !remotePath.contains(u'\r');
    setValue(QStringLiteral("Copies"), QStringLiteral("CopyTo"), keepable ? remotePath : QString());
}

QString CaptureSettings::copyToProblem(const QString &remotePath)
{
    if (remotePath.trimmed().isEmpty())
        return QStringLiteral("needs a place to copy to, as REMOTE:PATH");
    if (remotePath.startsWith(u'-'))
        return QStringLiteral("%1 begins with \"-\": a remote's name as rclone listremotes shows it, then \":\" and "
                              "a path").arg(remotePath);
    if (remotePath != remotePath.trimmed() || remotePath.contains(u'\n') || remotePath.contains(u'\r'))
        return QStringLiteral("\"%1\" has blanks at its ends or a line break").arg(remotePath);
    if (!remotePath.contains(u':') && !remotePath.startsWith(u'/'))
        return QStringLiteral("%1 names no remote: REMOTE:PATH, with a remote of \"rclone listremotes\", or a "
                              "folder's whole path").arg(remotePath);
    return {};
}

bool CaptureSettings::deleteAfterCopy() const
{
    return value(QStringLiteral("Copies"), QStringLiteral("DeleteAfterCopy")) == QStringLiteral("1");
}

void CaptureSettings::setDeleteAfterCopy(bool remove)
{
    setValue(QStringLiteral("Copies"), QStringLiteral("DeleteAfterCopy"), remove ? QStringLiteral("1") : QStringLiteral("0"));
}

QString CaptureSettings::statusPageAddress() const
{
    return value(QStringLiteral("StatusPage"), QStringLiteral("Listen")).value_or(QString()).trimmed();
}

QString CaptureSettings::statusPagePasswordFile() const
{
    return value(QStringLiteral("StatusPage"), QStringLiteral("PasswordFile")).value_or(QString()).trimmed();
}

void CaptureSettings::setStatusPage(const QString &address, const QString &passwordFile)
{
    // What the store cannot give back as it is would name another place.
    const auto keepable = [](const QString &text) {
        return text == text.trimmed() && !text.contains(u'\n') && !text.contains(u'\r') ? text : QString();
    };
    setValue(QStringLiteral("StatusPage"), QStringLiteral("Listen"), keepable(address));
    setValue(QStringLiteral("StatusPage"), QStringLiteral("PasswordFile"), keepable(passwordFile));
}

QString CaptureSettings::eventCommand() const
{
    return value(QStringLiteral("Events"), QStringLiteral("Command")).value_or(QString());
}

void CaptureSettings::setEventCommand(const QString &command)
{
    // A command the store cannot give back as it is would do something else.
    const bool keepable = command == command.trimmed() && !command.contains(u'\n') && !command.contains(u'\r');
    setValue(QStringLiteral("Events"), QStringLiteral("Command"), keepable ? command : QString());
}

Schedule CaptureSettings::schedule(QString *problem) const
{
    const StoredSchedule stored =
        readSchedule([this](const QString &key) { return value(QStringLiteral("Schedule"), key); });
    if (problem)
        *problem = stored.problem;
    return stored.schedule;
}

void CaptureSettings::setSchedule(const Schedule &schedule)
{
    for (const auto &[key, text] : scheduleValues(schedule))
        setValue(QStringLiteral("Schedule"), key, text);
}

CameraSetup CaptureSettings::camera(const QString &identity) const
{
    CameraSetup setup;
    if (identity.isEmpty())
        return setup;
    const QString section = cameraSection(identity);

    const std::optional<std::uint32_t> pixelFormat =
        fourccValue(value(section, QStringLiteral("PixelFormat")).value_or(QString()));
    const std::optional<int> width = integer(value(section, QStringLiteral("Width")), 1, 65535);
    const std::optional<int> height = integer(value(section, QStringLiteral("Height")), 1, 65535);
    bool rateOk = false;
    const double rate = value(section, QStringLiteral("FrameRate")).value_or(QString()).toDouble(&rateOk);
    if (pixelFormat && width && height)
        setup.format = VideoFormat{*pixelFormat, *width, *height, rateOk && rate > 0 && rate < 10000 ? rate : 0};

    const QString controls = value(section, QStringLiteral("Controls")).value_or(QString());
    for (const QString &pair : controls.split(u',', Qt::SkipEmptyParts)) {
        const QStringList parts = pair.split(u':');
        bool idOk = false;
        bool valueOk = false;
        const std::uint32_t id = parts.value(0).trimmed().toUInt(&idOk, 16);
        const qlonglong control = parts.value(1).trimmed().toLongLong(&valueOk);
        if (parts.size() == 2 && idOk && valueOk)
            setup.controls[id] = control;
    }
    return setup;
}

void CaptureSettings::setCamera(const QString &identity, const CameraSetup &setup)
{
    if (identity.isEmpty())
        return;
    const QString section = cameraSection(identity);
    if (setup.format) {
        setValue(section, QStringLiteral("PixelFormat"), fourccText(setup.format->pixelFormat));
        setValue(section, QStringLiteral("Width"), QString::number(setup.format->width));
        setValue(section, QStringLiteral("Height"), QString::number(setup.format->height));
        setValue(section, QStringLiteral("FrameRate"), QString::number(setup.format->framesPerSecond, 'g', 10));
    }
    QStringList controls;
    for (const auto &[id, control] : setup.controls)
        controls << QStringLiteral("%1:%2").arg(id, 8, 16, QLatin1Char('0')).arg(control);
    setValue(section, QStringLiteral("Controls"), controls.join(u','));
}

bool CaptureSettings::save(QString *error) const { return profile::replaceFile(m_path, m_text, error); }
