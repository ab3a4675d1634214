// What a screen reader hears for the main window's fields and the picture.

#include "tests/support/Helpers.h"
#include "capture/window/CaptureWindowWidget.h"
#include "ui/Unit1.h"
#include "ui/vcl/SpinEdit.h"

#include <QAccessible>
#include <QLineEdit>
#include <gtest/gtest.h>

TEST(AccessibleNames, EachFieldIsNamedByItsCaptionAndThePictureSaysWhatItShows)
{
    DriverChoice driver("test-pattern");
    ModalAnswers answers;
    TForm1 form;
    form.show();
    const struct {
        QWidget *control;
        QString name;
        QAccessible::Role role;
    } controls[] = {
        {form.SpinEdit1, "Hours", QAccessible::SpinBox},
        {form.SpinEdit2, "Mins.", QAccessible::SpinBox},
        {form.SpinEdit3, "Sec.", QAccessible::SpinBox},
        {form.SpinEdit4, "mSec", QAccessible::SpinBox},
        {form.Edit1, "Frame Count", QAccessible::EditableText},
        {form.CaptureWindow, "Live picture from the camera", QAccessible::Client},
    };
    for (const auto &c : controls) {
        SCOPED_TRACE(c.name.toStdString());
        QAccessibleInterface *accessible = QAccessible::queryAccessibleInterface(c.control);
        ASSERT_NE(accessible, nullptr);
        EXPECT_EQ(accessible->text(QAccessible::Name), c.name);
        EXPECT_EQ(accessible->role(), c.role);
    }
    // The names are for the screen reader only: the fields show their values.
    EXPECT_EQ(form.SpinEdit3->text(), "20");
    EXPECT_EQ(form.Edit1->text(), "0");
}
