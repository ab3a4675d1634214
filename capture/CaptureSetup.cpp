// The main window's capture setup commands and the choice of capture file.

#include "capture/service/DefaultCaptureFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/Dialogs.h"

#include <QFile>
#include <QFileDialog>

void TForm1::VideoFormat1Click() { capDlgVideoFormat(CaptureWindow); }

void TForm1::VideoSettings1Click() { capDlgVideoSource(CaptureWindow); }

void TForm1::VideoCompression1Click() { capDlgVideoCompression(CaptureWindow); }

void TForm1::VideoFile1Click()
{
    // The folder runs up to and including the last separator; the name is the rest.
    const qsizetype split = std::max({CaptureFileName.lastIndexOf(u'/'), CaptureFileName.lastIndexOf(u'\\'),
                                      CaptureFileName.lastIndexOf(u':')}) + 1;
    SaveDialog1->setDirectory(CaptureFileName.left(split));
    SaveDialog1->selectFile(CaptureFileName.mid(split));
    if (vcl::execModal(*SaveDialog1) != QDialog::Accepted || SaveDialog1->selectedFiles().isEmpty())
        return;

    CaptureFileName = SaveDialog1->selectedFiles().constFirst();
    const QByteArray path = QFile::encodeName(CaptureFileName);
    if (capFileSetCaptureFile(CaptureWindow, path.constData()) != 1) {
        vcl::showErrorDialog(QStringLiteral("ERROR: Can not create ") + CaptureFileName);
        CaptureFileName = defaultCaptureFile();
    }
}
