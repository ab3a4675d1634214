#include "tests/support/FormRuns.h"

#include "capture/window/dialogs/CompressionDialog.h"
#include "capture/window/CaptureWindowWidget.h"
#include "tests/support/Helpers.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QAction>
#include <QComboBox>
#include <QDateTime>
#include <QRandomGenerator>
#include <cmath>
#include <gtest/gtest.h>

void setIntervalMs(TForm1 &form, int milliseconds)
{
    form.SpinEdit1->setValue(milliseconds / 3600000);
    form.SpinEdit2->setValue(milliseconds / 60000 % 60);
    form.SpinEdit3->setValue(milliseconds / 1000 % 60);
    form.SpinEdit4->setValue(milliseconds % 1000);
}

void snapRun(TForm1 &form, int frames)
{
    setIntervalMs(form, 0);
    form.SpeedButton1->performClick();
    for (int i = 0; i < frames; ++i)
        form.SpeedButton4->performClick();
    form.SpeedButton2->performClick();
}

void useCodec(TForm1 &form, const QString &name)
{
    ModalAnswers answers([&](QDialog &dialog) {
        auto &compression = dynamic_cast<CompressionDialog &>(dialog);
        compression.codecBox->setCurrentIndex(compression.codecBox->findText(name));
        return int(QDialog::Accepted);
    });
    form.VideoCompression1->trigger();
}

void expectFreshFramesAtEachRequest(TForm1 &form)
{
    form.SpeedButton1->performClick();
    QRandomGenerator random(7);
    for (int i = 0; i < 12; ++i) {
        runEventLoop(int(random.bounded(50, 450))); // requests at every phase of the camera's frames
        const qint64 period = qint64(std::ceil(1000 / form.CaptureWindow->driver()->format().framesPerSecond));
        const qint64 asked = QDateTime::currentMSecsSinceEpoch();
        ASSERT_EQ(capCaptureSingleFrame(form.CaptureWindow), TRUE);
        const qint64 taken = form.CaptureWindow->session().lastFrameTakenMs();
        EXPECT_GE(taken, asked - period) << "request " << i << ": a stale frame";
        EXPECT_LE(taken, QDateTime::currentMSecsSinceEpoch());
    }
    form.SpeedButton2->performClick();
}
