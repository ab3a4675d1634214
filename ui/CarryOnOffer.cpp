// The main window's offer, at start, to carry on a capture run that a kill,
// a crash or a power cut ended without Stop.

#include "capture/window/CaptureWindowWidget.h"
#include "ui/Unit1.h"
#include "ui/vcl/Application.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"

#include <QFileInfo>
#include <QMessageBox>
#include <QPushButton>

namespace {

// The four interval fields as the run had them, within what they hold.
void showInterval(TForm1 &form, std::chrono::milliseconds interval)
{
    const qint64 ms = std::min<qint64>(interval.count(), ((23 * 60 + 59) * 60 + 59) * 1000 + 750);
    form.SpinEdit1->setValue(int(ms / 3600000));
    form.SpinEdit2->setValue(int(ms / 60000 % 60));
    form.SpinEdit3->setValue(int(ms / 1000 % 60));
    form.SpinEdit4->setValue(int(ms % 1000));
}

} // namespace

void TForm1::offerToCarryOn()
{
    if (!CaptureWindow)
        return;
    CaptureSession &session = CaptureWindow->session();
    // A file someone holds may be the run itself, going on in another copy
    // of the program: nothing to offer, and its note stays.
    const std::optional<CaptureSession::Unfinished> unfinished = session.unfinishedRun();
    if (!unfinished || unfinished->inUse)
        return;
    const UnfinishedRun run = unfinished->run;
    const bool canCarryOn = unfinished->whyNot.isEmpty();
    // Carrying on is Start, told to write on in the run's own file; a new
    // run is Start as ever, the old file kept aside. Either one only while
    // no run has been started since the offer.
    const auto start = [this, run](bool carryOn) {
        if (!CaptureWindow || SpeedButton2->isEnabled())
            return;
        showInterval(*this, run.interval);
        if (carryOn)
            CaptureWindow->session().carryOnAtNextOpen(run);
        else
            CaptureWindow->session().forgetUnfinishedRun();
        vcl::Application::handle([this] { SpeedButton1Click(); });
    };
    const QString name = QFileInfo(run.file).fileName();
    if (session.carryOnByItself()) {
        session.reportActionError(
            canCarryOn ? QStringLiteral("The capture run into %1 did not end with Stop: it goes on in the same file.")
                             .arg(name)
                       : QStringLiteral("The capture run into %1 did not end with Stop, and cannot be carried on: "
                                        "%2. A new run starts; the file is kept as it is.")
                             .arg(name, unfinished->whyNot));
        start(canCarryOn);
        return;
    }
    // A box of its own, not modal: the picture goes on and nothing waits for
    // an answer, so that with nobody at the screen the program stays as it
    // would be without the offer, idle, and says so.
    auto *box = new QMessageBox(this);
    box->setObjectName(QStringLiteral("CarryOnOffer"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowModality(Qt::NonModal);
    box->setWindowTitle(vcl::Application::title());
    box->setIcon(QMessageBox::Question);
    QPushButton *yes = nullptr;
    if (canCarryOn) {
        box->setText(QStringLiteral("The capture run into %1 did not end with Stop. Carry it on in the same file?")
                         .arg(name));
        box->setInformativeText(QStringLiteral("Until then nothing is recorded. With \"Carry on by itself\" in "
                                               "Setup → Schedule… Zemrak carries on without asking."));
        yes = box->addButton(QStringLiteral("Carry on"), QMessageBox::AcceptRole);
    } else {
        box->setText(QStringLiteral("The capture run into %1 did not end with Stop, and cannot be carried on: %2.")
                         .arg(name, unfinished->whyNot));
        box->setInformativeText(
            QStringLiteral("A new run keeps that file as it is and captures into a new one. Until then nothing is "
                           "recorded."));
        yes = box->addButton(QStringLiteral("Start a new run"), QMessageBox::AcceptRole);
    }
    QPushButton *no = box->addButton(QStringLiteral("Not now"), QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    box->setEscapeButton(no);
    QObject::connect(yes, &QPushButton::clicked, this, [start, canCarryOn] { start(canCarryOn); });
    QObject::connect(no, &QPushButton::clicked, this, [this] {
        if (CaptureWindow)
            CaptureWindow->session().forgetUnfinishedRun();
    });
    box->show();
    box->raise();
    box->activateWindow();
}
