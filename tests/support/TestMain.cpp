// Runs the tests inside a QApplication, offscreen unless told otherwise, with
// HOME and the XDG folders in a scratch folder so that no test touches the
// user's own files.

#include "ui/vcl/Application.h"
#include "ui/vcl/Dialogs.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

QtMessageHandler standardHandler = nullptr;

// The offscreen platform warns about every main window; nothing to act on.
void quietMessages(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (!message.contains(QLatin1String("does not support propagateSizeHints")))
        standardHandler(type, context, message);
}

} // namespace

int main(int argc, char **argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    char scratch[] = "/tmp/zemrak-test-XXXXXX";
    if (!mkdtemp(scratch))
        return 1;
    const QByteArray home(scratch);
    qputenv("HOME", home);
    qputenv("XDG_CONFIG_HOME", home + "/.config");
    qputenv("XDG_RUNTIME_DIR", home + "/.runtime");
    QDir().mkpath(QString::fromLocal8Bit(home + "/.runtime"));
    QFile::setPermissions(QString::fromLocal8Bit(home + "/.runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    standardHandler = qInstallMessageHandler(quietMessages);
    QApplication application(argc, argv);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));
    // A dialog that no test expected fails that test instead of waiting
    // forever on its modal loop.
    vcl::setModalHandler([](QDialog &dialog) {
        ADD_FAILURE() << "unexpected dialog: " << dialog.windowTitle().toStdString();
        return int(QDialog::Rejected);
    });
    const int result = RUN_ALL_TESTS();
    QDir(QString::fromLocal8Bit(home)).removeRecursively();
    return result;
}
