// The main window's capture setup commands and the choice of capture file.

#include "capture/window/Modal.h"
#include "ui/CaptureSetup.h"
#include "capture/service/DefaultCaptureFile.h"
#include "ui/Unit1.h"
#include "ui/vcl/Dialogs.h"

#include <QFile>
#include <QFileDialog>

CaptureFileParts splitCaptureFileName(const QString &path)
{
    const qsizetype split =
        std::max({path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'), path.lastIndexOf(u':')}) + 1;
    return {path.left(split), path.mid(split)};
}

void TForm1::VideoFormat1Click() { capDlgVideoFormat(CaptureWindow); }

void TForm1::VideoSettings1Click() { capDlgVideoSource(CaptureWindow); }

void TForm1::VideoCompression1Click() { capDlgVideoCompression(CaptureWindow); }

void TForm1::Schedule1Click() { capDlgSchedule(CaptureWindow); }

void TForm1::VideoFile1Click()
{
    const CaptureFileParts parts = splitCaptureFileName(CaptureFileName);
    const std::unique_ptr<QFileDialog> dialog = createSaveDialog();
    SaveDialog1 = dialog.get();
    SaveDialog1->setDirectory(parts.folder);
    SaveDialog1->selectFile(parts.name);
    const bool chosen = modal::exec(*SaveDialog1) == QDialog::Accepted && !SaveDialog1->selectedFiles().isEmpty();
    const QString choice = chosen ? SaveDialog1->selectedFiles().constFirst() : QString();
    SaveDialog1 = nullptr;
    if (!chosen)
        return;

    CaptureFileName = choice;
    const QByteArray path = QFile::encodeName(CaptureFileName);
    if (capFileSetCaptureFile(CaptureWindow, path.constData()) != 1) {
        vcl::showErrorDialog(QStringLiteral("ERROR: Can not create ") + CaptureFileName);
        CaptureFileName = defaultCaptureFile();
    }
}
