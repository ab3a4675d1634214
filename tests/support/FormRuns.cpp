#include "tests/support/FormRuns.h"

#include "capture/service/dialogs/CompressionDialog.h"
#include "tests/support/Helpers.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QAction>
#include <QComboBox>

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
