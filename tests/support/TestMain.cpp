// Runs the tests inside a QApplication, offscreen unless told otherwise, with
// HOME and the XDG folders in a scratch folder so that no test touches the
// user's own files, nor sees another test's.

#include "capture/window/Modal.h"
#include "capture/service/CaptureSession.h"
#include "ui/vcl/Application.h"
#include "ui/vcl/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <gtest/gtest.h>
#include <stdlib.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

QtMessageHandler standardHandler = nullptr;

// The offscreen platform warns about every main window; nothing to act on.
void quietMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.contains(QLatin1String("does not support propagateSizeHints")))
        standardHandler(type, context, message);
}

// Each test starts in a home folder of its own, with no settings file and no
// capture file from the tests before it, nor what their captures still had to
// tell as they ended (the notices of a capture reach the user after it).
class FreshHome : public ::testing::EmptyTestEventListener {
public:
    explicit FreshHome(QByteArray scratch) : m_scratch(std::move(scratch)) {}

    void OnTestStart(const ::testing::TestInfo &) override
    {
        modal::Handler expected = modal::setHandler([](QDialog &) { return int(QDialog::Rejected); });
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        modal::setHandler(std::move(expected));

        const QByteArray home = m_scratch + "/home-" + QByteArray::number(++m_count);
        QDir().mkpath(QString::fromLocal8Bit(home));
        qputenv("HOME", home);
        qputenv("XDG_CONFIG_HOME", home + "/.config");
    }

private:
    QByteArray m_scratch;
    int m_count = 0;
};

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    char scratch[] = "/tmp/zemrak-test-XXXXXX";
    if (!mkdtemp(scratch))
        return 1;
    const QByteArray folder(scratch);
    ::testing::UnitTest::GetInstance()->listeners().Append(new FreshHome(folder));
    qputenv("XDG_RUNTIME_DIR", folder + "/runtime");
    QDir().mkpath(QString::fromLocal8Bit(folder + "/runtime"));
    QFile::setPermissions(QString::fromLocal8Bit(folder + "/runtime"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    standardHandler = qInstallMessageHandler(quietMessages);
    av_log_set_level(AV_LOG_ERROR);
    QApplication application(argc, argv);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));
    // A dialog that no test expected fails that test instead of waiting
    // forever on its modal loop.
    modal::setHandler([](QDialog &dialog) {
        ADD_FAILURE() << "unexpected dialog: " << dialog.windowTitle().toStdString();
        return int(QDialog::Rejected);
    });
    // Tests read a capture file right after Stop: Stop waits for it here,
    // except where a test of a slow disk says otherwise.
    CaptureSession::setFinishGrace(std::chrono::minutes(2));
    const int result = RUN_ALL_TESTS();
    QDir(QString::fromLocal8Bit(folder)).removeRecursively();
    return result;
}
