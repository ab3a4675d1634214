#include "tests/support/FormRuns.h"

#include "ui/Unit1.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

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
