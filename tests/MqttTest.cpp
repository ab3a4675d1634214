#include "outside/mqtt/HomeAssistantDiscovery.h"
#include "outside/mqtt/MqttAddress.h"
#include "outside/mqtt/MqttPublisher.h"
#include "outside/mqtt/MqttReporter.h"
#include "capture/service/CaptureSession.h"
#include "capture/service/run/CaptureRun.h"
#include "tests/support/BeyondThisMachine.h"
#include "tests/support/Frames.h"
#include "tests/support/Helpers.h"
#include "tests/support/MosquittoBroker.h"

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QSysInfo>
#include "tests/support/VideoFile.h"
#include "tests/support/FormRuns.h"
#include "capture/window/dialogs/OutsideDialog.h"
#include "capture/window/dialogs/ScheduleDialog.h"
#include "capture/vfw.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

TEST(MqttAddress, ParsesBrokersAndRefusesTheRest)
{
    struct Case {
        const char *url;
        bool valid;
        bool tls;
        const char *host;
        int port;
        const char *user;
        const char *password;
    };
    const Case cases[] = {
        {"mqtt://broker.lan", true, false, "broker.lan", 1883, "", ""},
        {"mqtts://broker.lan", true, true, "broker.lan", 8883, "", ""},
        {"mqtt://127.0.0.1:1999", true, false, "127.0.0.1", 1999, "", ""},
        {"mqtt://cam:s%40cr%3At@broker:1884", true, false, "broker", 1884, "cam", "s@cr:t"},
        {"MQTTS://ha@[::1]:8884/", true, true, "::1", 8884, "ha", ""},
        {"http://broker", false, false, "", 0, "", ""},
        {"mqtt://", false, false, "", 0, "", ""},
        {"mqtt://broker/zemrak", false, false, "", 0, "", ""},
        {"broker:1883", false, false, "", 0, "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.url);
        const auto address = parseMqttAddress(QString::fromLatin1(c.url));
        ASSERT_EQ(address.has_value(), c.valid);
        if (!c.valid)
            continue;
        EXPECT_EQ(address->tls, c.tls);
        EXPECT_EQ(address->host, QLatin1String(c.host));
        EXPECT_EQ(address->port, c.port);
        EXPECT_EQ(address->user, QLatin1String(c.user));
        EXPECT_EQ(address->password, QLatin1String(c.password));
        if (*c.password) {
            EXPECT_FALSE(address->shown().contains(QLatin1String(c.password)));
        }
    }
}

TEST(MqttAddress, HidesThePasswordOfAnArgumentInPlace)
{
    const std::pair<const char *, const char *> cases[] = {
        {"mqtt://cam:secret@broker:1883", "mqtt://cam:xxxxxx@broker:1883"},
        {"mqtts://cam:p@ss@broker", "mqtts://cam:xxxx@broker"},
        {"mqtt://cam@broker", "mqtt://cam@broker"},
        {"mqtt://broker:1883", "mqtt://broker:1883"},
        {"--mqtt=mqtt://a:b@c", "--mqtt=mqtt://a:x@c"},
    };
    for (const auto &[given, shown] : cases) {
        std::string argument = given;
        hidePasswordInArgument(argument.data());
        EXPECT_EQ(argument, shown);
    }
}

TEST(MqttAddress, TakesThePasswordOnlyFromAFileOfItsOwnersAlone)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("password"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("s3cret\nignored\n");
    file.close();
    const QByteArray name = QFile::encodeName(path);
    const QString link = dir.filePath(QStringLiteral("link"));
    ASSERT_EQ(::symlink(name.constData(), QFile::encodeName(link).constData()), 0);

    for (const auto &[mode, accepted] : {std::pair{0600, true}, {0400, true}, {0640, false}, {0604, false}}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(name.constData(), mode_t(mode)), 0);
        QString error;
        const auto password = passwordFromFile(path, &error);
        EXPECT_EQ(password.has_value(), accepted) << error.toStdString();
        if (password) {
            EXPECT_EQ(*password, QStringLiteral("s3cret"));
        }
    }
    ASSERT_EQ(::chmod(name.constData(), 0600), 0);
    EXPECT_FALSE(passwordFromFile(link).has_value());
    EXPECT_FALSE(passwordFromFile(dir.path()).has_value());

    // The address's own password comes first; then the file; then the environment.
    auto address = *parseMqttAddress(QStringLiteral("mqtt://cam@broker"));
    ScopedEnvironment environment("ZEMRAK_MQTT_PASSWORD", "from-environment");
    ASSERT_TRUE(completePassword(address, path));
    EXPECT_EQ(address.password, QStringLiteral("s3cret"));
    address.password.clear();
    ASSERT_TRUE(completePassword(address, {}));
    EXPECT_EQ(address.password, QStringLiteral("from-environment"));
}

TEST(MqttTopics, NamesNeverReachAnotherTopic)
{
    const std::pair<const char *, const char *> cases[] = {
        {"Garden East", "Garden East"}, {"cam/1", "cam_1"}, {"#", "_"},     {"a+b", "a_b"},
        {"$SYS", "_SYS"},               {"", "_"},          {"x\ny", "x_y"}, {"Kamera Süd", "Kamera Süd"},
    };
    for (const auto &[name, part] : cases)
        EXPECT_EQ(mqttTopicPart(QString::fromUtf8(name)), QString::fromUtf8(part)) << name;
    EXPECT_EQ(MqttTopics(QStringLiteral("pi/4"), QStringLiteral("cam #2")).base(), QStringLiteral("zemrak/pi_4/cam _2"));
}

// A publisher with a test's own broker.
class MqttLive : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (!MosquittoBroker::installed())
            GTEST_SKIP() << "mosquitto and mosquitto-clients are not installed";
        ASSERT_TRUE(broker.start()) << broker.log().toStdString();
    }

    std::unique_ptr<MqttPublisher> publisher(const QString &url)
    {
        return std::make_unique<MqttPublisher>(*parseMqttAddress(url), MqttTopics(machine, camera),
                                               QStringLiteral("1.3"));
    }

    static RunStatus runningStatus(quint64 frames)
    {
        RunStatus status;
        status.run = RunStatus::Run::TimeLapse;
        status.interval = std::chrono::seconds(1);
        status.framesAsked = frames;
        status.framesStored = frames;
        status.file = QStringLiteral("/home/pi/Videos/capture.avi");
        status.fileBytes = 1000 * frames;
        status.diskLeft = 5'000'000'000ULL;
        status.nextFrame = QDateTime(QDate(2027, 1, 5), QTime(6, 41), Qt::UTC);
        status.camera = QStringLiteral("Test pattern");
        status.cameraState = RunStatus::Camera::Streaming;
        return status;
    }

    const QString machine = QStringLiteral("box/1");
    const QString camera = QStringLiteral("Garden #2");
    const MqttTopics topics{machine, camera};
    MosquittoBroker broker;
};

TEST_F(MqttLive, RetainsTheStateTheFrameAndTheDiscoveryConfigs)
{
    auto live = publisher(broker.url());
    live->publishStatus(runningStatus(3));
    const Frame frame = patternFrames(1, 640, 480).front();
    ASSERT_TRUE(waitFor([&] { return live->connected(); }, 60000));
    live->publishFrame(frame);
    live->publishStatus(runningStatus(4));

    // A subscriber that comes later gets all of it from the broker, retained.
    const auto discovery = homeAssistantDiscovery(topics, QStringLiteral("1.3"));
    MqttSubscriber later(broker.port());
    ASSERT_TRUE(later.ready());
    ASSERT_TRUE(later.waitFor([&](const auto &) {
        return later.last(topics.topic("frames_stored")) == QByteArray("4") && later.last(topics.frame()) &&
               later.last(discovery.back().topic);
    })) << broker.log().toStdString();
    for (const auto &message : later.messages())
        EXPECT_TRUE(message.retained) << message.topic.toStdString();
    const std::pair<const char *, const char *> state[] = {
        {"availability", "online"},   {"run", "time-lapse"},          {"frames_stored", "4"},
        {"frames_asked", "4"},        {"file_bytes", "4000"},         {"disk_left", "5000000000"},
        {"camera_state", "streaming"}, {"next_frame", "2027-01-05T06:41:00Z"},
        {"file", "/home/pi/Videos/capture.avi"}, {"not_recording", "None"}, {"seconds_to_floor", "None"},
    };
    for (const auto &[leaf, payload] : state)
        EXPECT_EQ(later.last(topics.topic(leaf)), QByteArray(payload)) << leaf;
    QImage picture;
    ASSERT_TRUE(picture.loadFromData(*later.last(topics.frame()), "JPEG"));
    EXPECT_EQ(picture.size(), QSize(640, 480));

    // Every config Home Assistant needs, each pointing into this camera's topics.
    QSet<QString> uniqueIds;
    for (const MqttMessage &expected : discovery) {
        SCOPED_TRACE(expected.topic.toStdString());
        EXPECT_TRUE(expected.topic.startsWith(QStringLiteral("homeassistant/")));
        EXPECT_TRUE(expected.topic.endsWith(QStringLiteral("/config")));
        const auto got = later.last(expected.topic);
        ASSERT_TRUE(got);
        const QJsonObject config = QJsonDocument::fromJson(*got).object();
        EXPECT_EQ(config.value(QStringLiteral("availability_topic")).toString(), topics.availability());
        const QString state = config.contains(QStringLiteral("topic")) ? config.value(QStringLiteral("topic")).toString()
                                                                        : config.value(QStringLiteral("state_topic")).toString();
        EXPECT_TRUE(state.startsWith(topics.base() + QLatin1Char('/')));
        EXPECT_FALSE(config.value(QStringLiteral("device")).toObject().value(QStringLiteral("identifiers")).toArray().isEmpty());
        const QString id = config.value(QStringLiteral("unique_id")).toString();
        EXPECT_FALSE(id.isEmpty());
        EXPECT_FALSE(uniqueIds.contains(id));
        uniqueIds.insert(id);
    }
    EXPECT_TRUE(later.last(QStringLiteral("homeassistant/camera/zemrak_box_1_Garden__2/picture/config")));
    EXPECT_TRUE(later.last(QStringLiteral("homeassistant/event/zemrak_box_1_Garden__2/event/config")));

    // Only what changed goes out again.
    const auto before = live->counts().published;
    live->publishStatus(runningStatus(4));
    live->publishStatus(runningStatus(5));
    ASSERT_TRUE(later.waitFor([&](const auto &) { return later.last(topics.topic("frames_stored")) == QByteArray("5"); }));
    ASSERT_TRUE(waitFor([&] { return live->counts().acknowledged == live->counts().published - 1; })); // the frame has no ack
    EXPECT_EQ(live->counts().published - before, 3u); // frames stored, frames asked, file size
}

TEST_F(MqttLive, SendsEachEventAsItComes)
{
    MqttSubscriber listening(broker.port(), {topics.event()});
    ASSERT_TRUE(listening.ready());
    auto live = publisher(broker.url());
    ASSERT_TRUE(waitFor([&] { return live->connected(); }, 60000));
    for (int kind = int(RunEventKind::RunStarted); kind <= int(RunEventKind::ScheduleWindowClosed); ++kind)
        live->publishEvent({RunEventKind(kind), QDateTime(QDate(2027, 1, 5), QTime(1, 2, 3), Qt::UTC),
                            QStringLiteral("/v/a.avi"), 9, 8, QStringLiteral("said %1").arg(kind)});
    ASSERT_TRUE(listening.waitFor([&](const auto &) { return listening.on(topics.event()).size() == 11; }));
    const auto events = listening.on(topics.event());
    for (int kind = int(RunEventKind::RunStarted); kind <= int(RunEventKind::ScheduleWindowClosed); ++kind) {
        const QJsonObject event = QJsonDocument::fromJson(events[std::size_t(kind)].payload).object();
        EXPECT_FALSE(events[std::size_t(kind)].retained);
        EXPECT_EQ(event.value(QStringLiteral("event_type")).toString(), runEventName(RunEventKind(kind)));
        EXPECT_EQ(event.value(QStringLiteral("at")).toString(), QStringLiteral("2027-01-05T01:02:03.000Z"));
        EXPECT_EQ(event.value(QStringLiteral("file")).toString(), QStringLiteral("/v/a.avi"));
        EXPECT_EQ(event.value(QStringLiteral("frames_asked")).toInt(), 9);
        EXPECT_EQ(event.value(QStringLiteral("frames_stored")).toInt(), 8);
        EXPECT_EQ(event.value(QStringLiteral("message")).toString(), QStringLiteral("said %1").arg(kind));
    }
}

TEST_F(MqttLive, DropsWhatComesWhileTheBrokerIsAwayAndSendsTheLatestStateOnReturn)
{
    auto live = publisher(broker.url());
    live->publishStatus(runningStatus(1));
    ASSERT_TRUE(waitFor([&] { return live->connected(); }, 60000));
    broker.stop();
    ASSERT_TRUE(waitFor([&] { return !live->connected(); }, 60000));

    const auto before = live->counts();
    for (int i = 0; i < 1000; ++i) {
        live->publishEvent({RunEventKind::FramesNotStored, QDateTime::currentDateTime(), {}, quint64(i), 0, {}});
        live->publishStatus(runningStatus(quint64(2 + i)));
        live->publishFrame(patternFrames(1, 64, 48).front());
    }
    EXPECT_EQ(live->counts().dropped - before.dropped, 1000u);

    ASSERT_TRUE(broker.start());
    // The broker kept nothing; what a new subscriber sees came on reconnection.
    MqttSubscriber later(broker.port());
    ASSERT_TRUE(later.ready());
    // Whether it subscribed before the program came back or after, the
    // state comes topic by topic: each is waited for.
    ASSERT_TRUE(later.waitFor([&](const auto &) {
        return later.last(topics.topic("frames_stored")) == QByteArray("1001") &&
               later.last(topics.availability()) == QByteArray("online") &&
               later.last(topics.topic("file")).has_value() &&
               later.last(homeAssistantDiscovery(topics, QStringLiteral("1.3")).front().topic).has_value();
    })) << broker.log().toStdString();
    // All of it: what did not change while it was away too.
    EXPECT_EQ(later.last(topics.topic("file")), QByteArray("/home/pi/Videos/capture.avi"));
    EXPECT_TRUE(later.last(homeAssistantDiscovery(topics, QStringLiteral("1.3")).front().topic));
    EXPECT_EQ(live->counts().connections, 2u);
    EXPECT_TRUE(later.on(topics.event()).empty());
    // Not one of the thousand events went out late.
    EXPECT_LT(live->counts().published - before.published, 100u);
}

TEST_F(MqttLive, HoldsABoundedNumberInFlightToABrokerThatStopsReading)
{
    auto live = publisher(broker.url());
    ASSERT_TRUE(waitFor([&] { return live->connected(); }, 60000));
    ASSERT_TRUE(waitFor([&] { return live->counts().acknowledged == live->counts().published; }));
    const auto before = live->counts();
    ::kill(pid_t(broker.pid()), SIGSTOP);
    const QByteArray big(16384, 'x');
    for (int i = 0; i < 5000; ++i)
        live->publishEvent({RunEventKind::FramesNotStored, QDateTime::currentDateTime(), {}, quint64(i), 0,
                            QString::fromLatin1(big)});
    // The publisher's thread takes what it can and drops the rest.
    ASSERT_TRUE(waitFor([&] { return live->counts().dropped - before.dropped + live->counts().published - before.published >= 5000; }, 60000));
    EXPECT_LE(live->counts().published - before.published, quint64(MqttPublisher::kMaxUnacknowledged));
    ::kill(pid_t(broker.pid()), SIGCONT);
    ASSERT_TRUE(waitFor([&] { return live->counts().acknowledged == live->counts().published; }, 60000));
}

// zemrak-lapse itself, with a password on its command line: what it
// publishes, what /proc shows of its password, and its will once killed.
TEST_F(MqttLive, TheHeadlessProgramPublishesHidesItsPasswordAndDiesOffline)
{
    QTemporaryDir home;
    QProcess lapse;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("HOME"), home.path());
    lapse.setProcessEnvironment(environment);
    lapse.setProcessChannelMode(QProcess::MergedChannels);
    const QString password = QStringLiteral("pw-7f3a9c");
    lapse.start(QStringLiteral(ZEMRAK_LAPSE),
                {QStringLiteral("--camera"), QStringLiteral("test-pattern"), QStringLiteral("--interval"),
                 QStringLiteral("0.1"), QStringLiteral("--output"), home.filePath(QStringLiteral("lapse.avi")),
                 QStringLiteral("--mqtt"), QStringLiteral("mqtt://cam:%1@127.0.0.1:%2").arg(password).arg(broker.port()),
                 QStringLiteral("--mqtt-name"), camera});
    ASSERT_TRUE(lapse.waitForStarted());
    const MqttTopics program(QSysInfo::machineHostName(), camera);

    MqttSubscriber listening(broker.port(), {program.base() + QStringLiteral("/#")});
    ASSERT_TRUE(listening.ready());
    ASSERT_TRUE(listening.waitFor([&](const auto &) {
        const auto stored = listening.last(program.topic("frames_stored"));
        return listening.last(program.availability()) == QByteArray("online") && stored && stored->toInt() >= 3 &&
               listening.last(program.frame());
    })) << lapse.readAll().toStdString() << broker.log().toStdString();
    EXPECT_EQ(listening.last(program.topic("run")), QByteArray("time-lapse"));

    QFile commandLine(QStringLiteral("/proc/%1/cmdline").arg(lapse.processId()));
    ASSERT_TRUE(commandLine.open(QIODevice::ReadOnly));
    const QByteArray shown = commandLine.readAll();
    EXPECT_FALSE(shown.contains(password.toUtf8())) << shown.toStdString();
    EXPECT_TRUE(shown.contains("mqtt://cam:xxxxxxxxx@127.0.0.1")) << shown.toStdString();
    EXPECT_FALSE(lapse.readAll().contains(password.toUtf8()));

    ASSERT_TRUE(signalChild(lapse, SIGKILL));
    lapse.waitForFinished();
    ASSERT_TRUE(listening.waitFor([&](const auto &) {
        return listening.last(program.availability()) == QByteArray("offline");
    })) << broker.log().toStdString();
    // And it stays so for whoever asks later.
    MqttSubscriber later(broker.port(), {program.availability()});
    ASSERT_TRUE(later.ready());
    EXPECT_EQ(later.last(program.availability()), QByteArray("offline"));
}

TEST_F(MqttLive, SaysOfflineItselfAtAnOrderlyEnd)
{
    auto live = publisher(broker.url());
    ASSERT_TRUE(waitFor([&] { return live->connected(); }, 60000));
    live.reset();
    MqttSubscriber later(broker.port(), {topics.availability()});
    ASSERT_TRUE(later.ready());
    EXPECT_EQ(later.last(topics.availability()), QByteArray("offline"));
}

// A real session over the test pattern, reported as its run goes.
TEST_F(MqttLive, ReportsARunOfTheSessionAsItGoes)
{
    DriverChoice driver{"test-pattern"};
    ModalAnswers quiet;
    QTemporaryDir folder;
    CaptureSession session{folder.filePath(QStringLiteral("capture.ini"))};
    ASSERT_TRUE(session.connectDriver(0));
    ASSERT_TRUE(session.setCaptureFile(folder.filePath(QStringLiteral("lapse.avi"))));
    MqttSubscriber listening(broker.port(), {topics.base() + QStringLiteral("/#")});
    ASSERT_TRUE(listening.ready());

    MqttReporter reporter(session, publisher(broker.url()));
    ASSERT_TRUE(waitFor([&] { return reporter.publisher().connected(); }, 60000));
    CaptureRun run(session);
    int requests = 0;
    run.setRequestListener([&](bool added) {
        reporter.afterRequest(added);
        if (++requests == 5)
            run.stop();
    });
    ASSERT_FALSE(run.start(std::chrono::milliseconds(100)).isError());
    ASSERT_TRUE(waitFor([&] { return !run.isRunning(); }, 60000));
    ASSERT_TRUE(listening.waitFor([&](const auto &) {
        return listening.last(topics.topic("run")) == QByteArray("idle") && listening.last(topics.event()) &&
               QJsonDocument::fromJson(*listening.last(topics.event())).object().value(QStringLiteral("event_type")) ==
                   QStringLiteral("file-finished");
    })) << [&] {
        std::string said;
        for (const auto &message : listening.messages())
            if (message.topic != topics.frame())
                said += message.topic.toStdString() + " " + message.payload.toStdString() + "\n";
        return said;
    }();

    QStringList kinds;
    for (const auto &message : listening.on(topics.event()))
        kinds << QJsonDocument::fromJson(message.payload).object().value(QStringLiteral("event_type")).toString();
    EXPECT_TRUE(kinds.contains(QStringLiteral("run-started"))) << kinds.join(' ').toStdString();
    EXPECT_TRUE(kinds.contains(QStringLiteral("run-stopped"))) << kinds.join(' ').toStdString();
    const QJsonObject finished = QJsonDocument::fromJson(*listening.last(topics.event())).object();
    EXPECT_EQ(finished.value(QStringLiteral("frames_stored")).toInt(), 5);
    bool fiveAsked = false;
    for (const auto &message : listening.on(topics.topic("frames_asked")))
        fiveAsked = fiveAsked || message.payload == "5";
    EXPECT_TRUE(fiveAsked);
    // A picture a frame at most, each one whole.
    const auto frames = listening.on(topics.frame());
    ASSERT_GE(frames.size(), 1u);
    EXPECT_LE(frames.size(), 5u);
    QImage picture;
    EXPECT_TRUE(picture.loadFromData(frames.back().payload, "JPEG"));
    EXPECT_EQ(picture.size(), QSize(session.driver()->frames().latest().width(), session.driver()->frames().latest().height()));
}

// The window: Setup → Schedule… → Beyond This Machine… refuses a broker it
// cannot keep (a password in it among them) and keeps one it can; from the
// next start, the window's time lapse goes to that broker.
TEST_F(MqttLive, TheWindowPublishesItsRunToTheBrokerItsDialogKeeps)
{
    const QString store = CaptureSettings::standardPath();
    const auto forget = qScopeGuard([&] { QFile::remove(store); });
    DriverChoice driver{"test-pattern"};
    QStringList refused;
    const QString brokerUrl = QStringLiteral("mqtt://cam@127.0.0.1:%1").arg(broker.port());
    ModalAnswers dialogs(beyondThisMachine([&](OutsideDialog *outside) {
        for (const QString &url : {QStringLiteral("http://broker"), QStringLiteral("mqtt://cam:secret@broker"), brokerUrl}) {
            outside->mqttBrokerEdit->setText(url);
            outside->mqttNameEdit->setText(QStringLiteral("Porch"));
            outside->buttons->button(QDialogButtonBox::Ok)->click();
            if (outside->result() != QDialog::Accepted)
                refused << outside->mqttProblem->text();
        }
        return outside->result();
    }));
    {
        TForm1 form;
        form.Schedule1->trigger();
    }
    ASSERT_EQ(refused.size(), 2) << refused.join('\n').toStdString();
    EXPECT_TRUE(refused[1].contains(QStringLiteral("mqtt-password"))) << refused[1].toStdString();
    EXPECT_FALSE(refused[1].contains(QStringLiteral("secret")));
    EXPECT_EQ(CaptureSettings::load(store).mqttBroker(), brokerUrl);
    EXPECT_FALSE(fileContents(store).contains("secret"));

    const MqttTopics porch(QSysInfo::machineHostName(), QStringLiteral("Porch"));
    MqttSubscriber listening(broker.port(), {porch.base() + QStringLiteral("/#")});
    ASSERT_TRUE(listening.ready());
    QTemporaryDir folder;
    TForm1 form;
    form.show();
    ASSERT_EQ(capFileSetCaptureFile(form.CaptureWindow, QFile::encodeName(folder.filePath("porch.avi")).constData()), 1);
    setIntervalMs(form, 100);
    form.SpeedButton1->performClick();
    ASSERT_TRUE(listening.waitFor([&](const auto &) {
        const auto asked = listening.last(porch.topic("frames_asked"));
        return asked && asked->toInt() >= 3 && listening.last(porch.frame());
    })) << broker.log().toStdString();
    form.SpeedButton2->performClick();
    EXPECT_EQ(listening.last(porch.availability()), QByteArray("online"));
}

// A broker that takes the connection and never says a word: the publisher
// waits for it on its own thread, and everything handed to it returns at
// once and is dropped, not kept.
TEST(MqttSilentBroker, NeverHoldsUpWhatHandsItNews)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    MqttPublisher publisher(*parseMqttAddress(QStringLiteral("mqtt://127.0.0.1:%1").arg(silent.serverPort())),
                            MqttTopics(QStringLiteral("box"), QStringLiteral("cam")), QStringLiteral("1.3"));
    ASSERT_TRUE(waitFor([&] { return silent.hasPendingConnections(); }, 60000));
    std::unique_ptr<QTcpSocket> accepted(silent.nextPendingConnection());
    const Frame frame = patternFrames(1, 320, 240).front();
    for (int i = 0; i < 10000; ++i) {
        RunStatus status;
        status.framesStored = quint64(i);
        publisher.publishStatus(status);
        publisher.publishEvent({RunEventKind::CameraLost, QDateTime::currentDateTime(), {}, quint64(i), 0, {}});
        publisher.publishFrame(frame);
    }
    EXPECT_FALSE(publisher.connected());
    EXPECT_EQ(publisher.counts().published, 0u);
    // All but the few the mailbox holds while the first connection is made.
    EXPECT_GE(publisher.counts().dropped, quint64(10000 - MqttPublisher::kMaxEventsWaiting));
    // What it sent is its CONNECT alone, however much it was handed.
    runEventLoop(200);
    EXPECT_LT(accepted->bytesAvailable(), 200);
}

// The headless program against a broker that never answers: every tick is
// taken and stored, and the program ends when its frames are taken.
TEST(MqttSilentBroker, TheHeadlessProgramTakesEveryFrameAndEnds)
{
    QTcpServer silent;
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost, 0));
    QTemporaryDir home;
    QProcess lapse;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("HOME"), home.path());
    lapse.setProcessEnvironment(environment);
    lapse.setProcessChannelMode(QProcess::MergedChannels);
    lapse.start(QStringLiteral(ZEMRAK_LAPSE),
                {QStringLiteral("--camera"), QStringLiteral("test-pattern"), QStringLiteral("--interval"),
                 QStringLiteral("0.05"), QStringLiteral("--frames"), QStringLiteral("40"), QStringLiteral("--output"),
                 home.filePath(QStringLiteral("lapse.avi")), QStringLiteral("--mqtt"),
                 QStringLiteral("mqtt://127.0.0.1:%1").arg(silent.serverPort())});
    ASSERT_TRUE(lapse.waitForStarted());
    std::vector<std::unique_ptr<QTcpSocket>> accepted; // held open, never read
    ASSERT_TRUE(waitFor(
        [&] {
            while (silent.hasPendingConnections())
                accepted.emplace_back(silent.nextPendingConnection());
            return lapse.state() == QProcess::NotRunning;
        },
        120000));
    const QByteArray said = lapse.readAll();
    EXPECT_EQ(lapse.exitCode(), 0) << said.toStdString();
    EXPECT_FALSE(accepted.empty());
    EXPECT_TRUE(said.contains("after 40 frames taken")) << said.toStdString();
    const VideoFile file = readVideoFile(home.filePath(QStringLiteral("lapse.avi")));
    EXPECT_EQ(file.frames.size(), 40u) << file.error.toStdString();
    EXPECT_TRUE(said.contains("0 messages published")) << said.toStdString();
}

} // namespace
