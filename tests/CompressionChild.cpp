// The real main window, offscreen, with the driver ZEMRAK_DRIVER names,
// opening Setup → Video Compression: prints "offers: <name>" for each
// compressor the dialog lists and "says: <text>" for each text it shows,
// saves a picture of the dialog to PNG, and cancels it. A test runs a copy
// of it where the modules are not, as where zemrak-libav is not installed.
//
//   zemrak_compression_child PNG

#include "capture/window/Modal.h"
#include "capture/window/dialogs/CompressionDialog.h"
#include "ui/Unit1.h"
#include "ui/vcl/Application.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 2)
        return 2;
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    vcl::Application::setTitle(QStringLiteral("Zemrak"));
    bool shown = false;
    modal::setHandler([&](QDialog &dialog) {
        auto *compression = dynamic_cast<CompressionDialog *>(&dialog);
        if (!compression) {
            std::printf("dialog: %s\n", qPrintable(dialog.windowTitle()));
            return int(QDialog::Rejected);
        }
        shown = true;
        for (int i = 0; i < compression->codecBox->count(); ++i)
            std::printf("offers: %s\n", qPrintable(compression->codecBox->itemText(i)));
        for (const QLabel *label : compression->findChildren<QLabel *>())
            if (!label->text().isEmpty())
                std::printf("says: %s\n", qPrintable(label->text()));
        compression->adjustSize();
        compression->grab().save(QString::fromLocal8Bit(argv[1]));
        return int(QDialog::Rejected);
    });

    TForm1 form;
    form.show();
    form.VideoCompression1->trigger();
    std::fflush(stdout);
    return shown ? 0 : 3;
}
