// The machine stays awake while a run is open: a real dbus-daemon, started
// here, stands in for the system and session buses, and small services on it
// answer as logind and the desktop portal do.
//
// Each test needs a process of its own, as ctest runs them: the D-Bus library
// reads the buses' addresses once in a process.

#include "capture/window/CaptureWindowWidget.h"
#include "base/UniqueFd.h"
#include "tests/support/FormRuns.h"
#include "tests/support/Helpers.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusUnixFileDescriptor>
#include <QDBusVirtualObject>
#include <QProcess>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

namespace {

// A bus of the test's own, as both the system and the session bus. Its
// socket is in a folder of the test's own, which goes with the test: the
// session configuration would leave one in /tmp for each run.
struct TestBus {
    QTemporaryDir socketFolder;
    QProcess daemon;
    QByteArray address;
    std::unique_ptr<ScopedEnvironment> system;
    std::unique_ptr<ScopedEnvironment> session;

    TestBus()
    {
        daemon.start(QStringLiteral("dbus-daemon"),
                     {"--session", "--nofork", "--print-address=1",
                      QStringLiteral("--address=unix:dir=") + socketFolder.path()});
        if (daemon.waitForStarted(5000) && waitFor([&] { return daemon.canReadLine(); }, 5000))
            address = daemon.readLine().trimmed();
        system = std::make_unique<ScopedEnvironment>("DBUS_SYSTEM_BUS_ADDRESS", address);
        session = std::make_unique<ScopedEnvironment>("DBUS_SESSION_BUS_ADDRESS", address);
    }
    ~TestBus()
    {
        daemon.kill();
        daemon.waitForFinished(5000);
    }

    QDBusConnection connect(const QString &name) const
    {
        return QDBusConnection::connectToBus(QString::fromUtf8(address), name);
    }
};

// Answers logind's Inhibit with the read end of a pipe kept here: the lock
// is released once every copy of the other end is closed.
class FakeLogind : public QDBusVirtualObject {
public:
    std::vector<QVariantList> calls;
    std::vector<UniqueFd> locks;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() != QLatin1String("Inhibit"))
            return false;
        calls.push_back(message.arguments());
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC) != 0)
            return false;
        locks.emplace_back(ends[0]);
        connection.send(message.createReply(QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]))));
        ::close(ends[1]);
        return true;
    }

    // Whether nobody holds the lock given out as the n-th any more.
    bool released(size_t n) const
    {
        pollfd watched{locks.at(n).get(), POLLIN, 0};
        return ::poll(&watched, 1, 0) == 1 && (watched.revents & POLLHUP);
    }
};

// Answers the portal's Inhibit with a request handle, and records its Close.
class FakePortal : public QDBusVirtualObject {
public:
    std::vector<QVariantList> calls;
    QStringList closed;

    QString introspect(const QString &) const override { return {}; }
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.member() == QLatin1String("Inhibit")) {
            calls.push_back(message.arguments());
            const QString handle = QStringLiteral("/org/freedesktop/portal/desktop/request/1/t%1").arg(calls.size());
            connection.send(message.createReply(QVariant::fromValue(QDBusObjectPath(handle))));
            return true;
        }
        if (message.member() == QLatin1String("Close")) {
            closed << message.path();
            connection.send(message.createReply());
            return true;
        }
        return false;
    }
};

struct Inhibit : ::testing::Test {
    DriverChoice driver{"test-pattern"};
    TestBus bus;
    ModalAnswers answers;
    QTemporaryDir folder;

    void SetUp() override
    {
        if (QStandardPaths::findExecutable("dbus-daemon").isEmpty())
            GTEST_SKIP() << "dbus-daemon is missing (package dbus-daemon)";
        ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon gave no address";
    }

    std::unique_ptr<TForm1> window()
    {
        auto form = std::make_unique<TForm1>();
        form->show();
        EXPECT_EQ(capFileSetCaptureFile(form->CaptureWindow, QFile::encodeName(folder.filePath("run.avi")).constData()),
                  1);
        setIntervalMs(*form, 250);
        return form;
    }
};

} // namespace

TEST_F(Inhibit, ARunHoldsLogindsLockFromStartToStopAndToClose)
{
    FakeLogind logind;
    QDBusConnection service = bus.connect("logind");
    ASSERT_TRUE(service.registerService("org.freedesktop.login1"));
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/login1", &logind));

    auto form = window();
    runEventLoop(50);
    EXPECT_TRUE(logind.calls.empty()) << "no lock before Start";
    form->SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form->CaptureWindow->session().sleepInhibitor().isHeld(); }));
    ASSERT_EQ(logind.calls.size(), 1u);
    EXPECT_EQ(logind.calls[0],
              QVariantList({"sleep:idle", "Zemrak", "Time-lapse capture in progress", "block"}));
    runEventLoop(300);
    EXPECT_FALSE(logind.released(0)) << "held through the run";
    form->SpeedButton2->performClick();
    EXPECT_TRUE(waitFor([&] { return logind.released(0); })) << "let go at Stop";

    form->SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return logind.calls.size() == 2 && form->CaptureWindow->session().sleepInhibitor().isHeld(); }));
    EXPECT_FALSE(logind.released(1));
    // The second Start keeps the first run's file: its word comes once the file is made.
    EXPECT_TRUE(waitFor([&] { return !answers.shown().empty(); }));
    form->close();
    form.reset();
    EXPECT_TRUE(waitFor([&] { return logind.released(1); })) << "let go at close";
    // Nothing but that word.
    ASSERT_EQ(answers.shown().size(), 1u);
    EXPECT_TRUE(answers.shown()[0].text.startsWith("The file already at " + folder.filePath("run.avi") + " is kept as "))
        << answers.shown()[0].text.toStdString();
    service.unregisterService("org.freedesktop.login1");
}

TEST_F(Inhibit, WithoutLogindThePortalHoldsIt)
{
    FakePortal portal;
    QDBusConnection service = bus.connect("portal");
    ASSERT_TRUE(service.registerService("org.freedesktop.portal.Desktop"));
    ASSERT_TRUE(service.registerVirtualObject("/org/freedesktop/portal/desktop", &portal,
                                              QDBusConnection::SubPath));

    auto form = window();
    form->SpeedButton1->performClick();
    ASSERT_TRUE(waitFor([&] { return form->CaptureWindow->session().sleepInhibitor().isHeld(); }));
    ASSERT_EQ(portal.calls.size(), 1u);
    EXPECT_EQ(portal.calls[0].at(1).toUInt(), 4u | 8u) << "suspend and idle";
    form->SpeedButton2->performClick();
    EXPECT_TRUE(waitFor([&] { return portal.closed.size() == 1; }));
    EXPECT_EQ(portal.closed.value(0), "/org/freedesktop/portal/desktop/request/1/t1");
    EXPECT_TRUE(answers.shown().empty());
    service.unregisterService("org.freedesktop.portal.Desktop");
}

TEST_F(Inhibit, WithNeitherServiceNothingIsReported)
{
    auto form = window();
    form->SpeedButton1->performClick();
    runEventLoop(300);
    EXPECT_FALSE(form->CaptureWindow->session().sleepInhibitor().isHeld());
    EXPECT_GE(form->FrameCount, 2) << "the run goes on";
    form->SpeedButton2->performClick();
    runEventLoop(50);
    EXPECT_TRUE(answers.shown().empty());
}

TEST(InhibitWithoutABus, NothingIsReported)
{
    ScopedEnvironment system("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system_bus_socket");
    ScopedEnvironment session("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
    DriverChoice driver{"test-pattern"};
    ModalAnswers answers;
    TForm1 form;
    form.show();
    setIntervalMs(form, 250);
    form.SpeedButton1->performClick();
    runEventLoop(300);
    EXPECT_FALSE(form.CaptureWindow->session().sleepInhibitor().isHeld());
    EXPECT_GE(form.FrameCount, 2) << "the run goes on";
    form.SpeedButton2->performClick();
    runEventLoop(50);
    EXPECT_TRUE(answers.shown().empty());
}
