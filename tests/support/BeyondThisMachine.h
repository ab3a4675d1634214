#pragma once

#include "capture/window/dialogs/OutsideDialog.h"
#include "capture/window/dialogs/ScheduleDialog.h"

#include <QDialog>
#include <QPushButton>
#include <functional>

// For ModalAnswers: the way from Setup → Schedule… to Beyond This Machine…,
// the Schedule dialog answered by pressing its button, then `answer` with
// the Beyond dialog; any other dialog is rejected.
inline std::function<int(QDialog &)> beyondThisMachine(std::function<int(OutsideDialog *)> answer)
{
    return [answer = std::move(answer)](QDialog &dialog) {
        if (auto *schedule = dynamic_cast<ScheduleDialog *>(&dialog)) {
            schedule->outsideButton->click();
            return int(QDialog::Rejected);
        }
        auto *outside = dynamic_cast<OutsideDialog *>(&dialog);
        return outside ? answer(outside) : int(QDialog::Rejected);
    };
}
