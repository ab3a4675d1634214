#include "ui/Unit1.h"

#include "capture/window/CaptureWindowWidget.h"
#include "capture/service/CaptureSettings.h"
#include "outside/copies/Copies.h"
#include "capture/service/DefaultCaptureFile.h"
#include "outside/events/EventCommands.h"
#include "outside/mqtt/MqttSetup.h"
#include "capture/service/ErrorReporter.h"
#include "settings/BackgroundWrite.h"
#include "settings/SettingsFile.h"
#include "ui/Glyphs.h"
#include "ui/Unit3.h"
#include "ui/vcl/Application.h"
#include "ui/vcl/Dialogs.h"
#include "ui/vcl/Font.h"
#include "ui/vcl/SpeedButton.h"
#include "ui/vcl/SpinEdit.h"
#include "ui/vcl/StatusBar.h"
#include "ui/vcl/Timer.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QFileDialog>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>
#include <algorithm>
#include <cstdio>
#include <utility>

namespace {

constexpr int narrowestWidth = 347;
const QString noDriverText = QStringLiteral("No video capture hardware detected");

QLabel *label(QWidget *parent, const QString &text, int left, int top)
{
    auto *l = new QLabel(text, parent);
    l->adjustSize();
    l->move(left, top);
    return l;
}

QLabel *label(QWidget *parent, const QString &text, const QRect &place, const QFont &font,
              const QColor &colour = QColor())
{
    auto *l = new QLabel(text, parent);
    l->setFont(font);
    if (colour.isValid()) {
        QPalette palette = l->palette();
        palette.setColor(QPalette::WindowText, colour);
        l->setPalette(palette);
    }
    l->setGeometry(place);
    vcl::shrinkToFit(l);
    return l;
}

vcl::SpinEdit *spinEdit(QWidget *parent, const QRect &place, int maximum, int step, int value, int maxLength)
{
    auto *spin = new vcl::SpinEdit(parent);
    spin->setGeometry(place);
    spin->setRange(0, maximum);
    spin->setSingleStep(step);
    spin->setValue(value);
    spin->setMaxLength(maxLength);
    return spin;
}

vcl::SpeedButton *speedButton(QWidget *parent, const QString &caption, const QImage &glyph, int index)
{
    auto *button = new vcl::SpeedButton(parent);
    button->setText(caption);
    button->setGlyph(glyph);
    button->setGeometry(2 + index * 40, 3, 40, 39);
    return button;
}

} // namespace

TForm1::TForm1(QWidget *parent) : QMainWindow(parent)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Zemrak  V1.3"));
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setFont(vcl::dialogFont(-11));
    move(216, 116);
    resize(347, 445);
    // The window manager learns the least width too, so that a drag of the
    // frame stops there; FormResize keeps the rule for any other width.
    setMinimumWidth(narrowestWidth);

    createControls();
    createMenu();
    bindHandlers();
    FormCreate();
    // The capture window learns when the next tick is due, so that a camera
    // resting between ticks far apart rests from the first one, and the
    // run's state shows the timer's interval and next tick.
    if (CaptureWindow)
        CaptureWindow->session().setRequestTimer([this] {
            CaptureSession::RequestPace pace;
            pace.next = Timer1->nextTickAt();
            if (pace.next)
                pace.interval = std::chrono::milliseconds(Timer1->interval());
            return pace;
        });
    // The command is read from the store as each event comes, on the
    // commands' own thread: a change in the dialog holds from the next event.
    m_eventCommands = std::make_unique<EventCommands>(
        [store = CaptureSettings::standardPath()] { return CaptureSettings::load(store).eventCommand(); });
    if (CaptureWindow)
        CaptureWindow->session().addEventSink(m_eventCommands->sink());
}

TForm1::~TForm1()
{
    // A write still going is given its time, so that no write outlives the
    // window that began it; the program's end has waited for it already.
    backgroundWrite::waitForAll(std::chrono::steady_clock::now() + std::chrono::seconds(30));
}

void TForm1::createControls()
{
    auto *client = new QWidget(this);
    auto *column = new QVBoxLayout(client);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The height has no lower limit: a short window cuts its display area off.
    layout()->setSizeConstraint(QLayout::SetNoConstraint);
    setCentralWidget(client);

    ToolBar1 = new QWidget(client);
    ToolBar1->setFixedHeight(45);
    SpeedButton3 = speedButton(ToolBar1, QStringLiteral("File"), Glyphs::file(), 0);
    SpeedButton1 = speedButton(ToolBar1, QStringLiteral("Start"), Glyphs::start(), 1);
    SpeedButton2 = speedButton(ToolBar1, QStringLiteral("Stop"), Glyphs::stop(), 2);
    SpeedButton4 = speedButton(ToolBar1, QStringLiteral("Snap"), Glyphs::snap(), 3);
    SpeedButton5 = speedButton(ToolBar1, QStringLiteral("Exit"), Glyphs::exit(), 4);
    column->addWidget(ToolBar1);

    GroupBox3 = new QGroupBox(client);
    GroupBox3->setFixedHeight(73);
    Label2 = label(GroupBox3, QStringLiteral("Hours"), 24, 16);
    Label3 = label(GroupBox3, QStringLiteral("Mins."), 80, 16);
    Label4 = label(GroupBox3, QStringLiteral("Sec."), 136, 16);
    Label5 = label(GroupBox3, QStringLiteral("mSec"), 192, 16);
    Label17 = label(GroupBox3, QStringLiteral("Frame Count"), 256, 16);
    SpinEdit1 = spinEdit(GroupBox3, {16, 32, 49, 22}, 23, 1, 0, 5);
    SpinEdit2 = spinEdit(GroupBox3, {72, 32, 49, 22}, 59, 1, 0, 5);
    SpinEdit3 = spinEdit(GroupBox3, {128, 32, 49, 22}, 59, 1, 20, 5);
    SpinEdit4 = spinEdit(GroupBox3, {184, 32, 49, 22}, 750, 250, 0, 0);
    Edit1 = new QLineEdit(QStringLiteral("0"), GroupBox3);
    Edit1->setGeometry(256, 32, 65, 21);
    Edit1->setReadOnly(true);
    Edit1->setFocusPolicy(Qt::ClickFocus);
    // A screen reader names each field by the caption above it.
    SpinEdit1->setAccessibleName(Label2->text());
    SpinEdit2->setAccessibleName(Label3->text());
    SpinEdit3->setAccessibleName(Label4->text());
    SpinEdit4->setAccessibleName(Label5->text());
    Edit1->setAccessibleName(Label17->text());
    Label1 = label(GroupBox3, noDriverText, {32, 56, 196, 13}, vcl::dialogFont(-11));
    Label1->hide();
    column->addWidget(GroupBox3);

    GroupBox4 = new QGroupBox(client);
    Label9 = label(GroupBox4, QStringLiteral("Time Lapse Video Capture"), {12, 16, 313, 29},
                   vcl::dialogFont(-24, true));
    Panel1 = new QFrame(GroupBox4);
    Panel1->setGeometry(64, 64, 225, 153);
    Panel1->setFrameStyle(QFrame::Box | QFrame::Plain);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    QPalette aqua = Panel1->palette();
    aqua.setColor(QPalette::Window, QColor(0, 255, 255));
    Panel1->setPalette(aqua);
    Label12 = label(Panel1, QStringLiteral("Zemrak V1.3"), {48, 40, 123, 24}, vcl::dialogFont(-19, true), Qt::red);
    Label14 = label(Panel1, QStringLiteral("by Brannoc"), {56, 80, 119, 20}, vcl::dialogFont(-16, true), Qt::red);
    Label15 = label(Panel1, TForm3::webAddress(), {56, 104, 119, 13}, vcl::dialogFont(-11), Qt::red);
    column->addWidget(GroupBox4, 1);

    StatusBar1 = new vcl::StatusBar(this);
    StatusBar1->setFixedHeight(23);
    setStatusBar(StatusBar1);

    Timer1 = new vcl::Timer(this);

    // Qt's own file dialog keeps its history and layout in a settings file of
    // Qt's, ~/.config/QtProject.conf, which it writes whenever a dialog is
    // destroyed, shown or not. The program leaves nothing in the user's
    // folders but its settings file and the capture file, so Qt's user
    // settings go where no file can be made; the dialog keeps them for as
    // long as it lives, as before.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null"));
}

std::unique_ptr<QFileDialog> TForm1::createSaveDialog()
{
    auto dialog = std::make_unique<QFileDialog>(this, QStringLiteral("Save video as"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    // The one entry shows the files of both kinds the capture service
    // writes, an AVI and, by its name, an MP4.
    dialog->setNameFilter(QStringLiteral("avi (video file) (*.avi *.mp4)"));
    // A name typed without an extension stays so (the capture service says
    // what it makes of it), and choosing an existing file asks nothing.
    // Qt's own dialog keeps ticks going while it is open.
    dialog->setDefaultSuffix(QString());
    dialog->setOptions(QFileDialog::DontConfirmOverwrite | QFileDialog::DontUseNativeDialog);
    return dialog;
}

void TForm1::createMenu()
{
    QMenu *file = menuBar()->addMenu(QStringLiteral("&File"));
    Setup1 = file->addAction(QStringLiteral("&Start"));
    sTop1 = file->addAction(QStringLiteral("S&top"));
    eXit1 = file->addAction(QStringLiteral("E&xit"));

    QMenu *setup = menuBar()->addMenu(QStringLiteral("&Setup"));
    VideoFormat1 = setup->addAction(QStringLiteral("Video &Format"));
    VideoSettings1 = setup->addAction(QStringLiteral("Video &Settings"));
    VideoCompression1 = setup->addAction(QStringLiteral("Video &Compression"));
    VideoFile1 = setup->addAction(QStringLiteral("Video &File"));
    setup->addSeparator();
    Schedule1 = setup->addAction(QStringLiteral("Sc&hedule\u2026"));

    QMenu *help = menuBar()->addMenu(QStringLiteral("&Help"));
    About1 = help->addAction(QStringLiteral("&About"));
}

void TForm1::bindHandlers()
{
    // Every handler runs under the application's error box, as the class
    // library runs them.
    const auto handler = [this](void (TForm1::*method)()) {
        return [this, method] { vcl::Application::handle([this, method] { (this->*method)(); }); };
    };
    SpeedButton3->onClick = handler(&TForm1::SpeedButton3Click);
    SpeedButton1->onClick = handler(&TForm1::SpeedButton1Click);
    SpeedButton2->onClick = handler(&TForm1::SpeedButton2Click);
    SpeedButton4->onClick = handler(&TForm1::SpeedButton4Click);
    SpeedButton5->onClick = handler(&TForm1::SpeedButton5Click);
    Timer1->onTimer = handler(&TForm1::Timer1Timer);

    connect(Setup1, &QAction::triggered, this, handler(&TForm1::Setup1Click));
    connect(sTop1, &QAction::triggered, this, handler(&TForm1::sTop1Click));
    connect(eXit1, &QAction::triggered, this, handler(&TForm1::eXit1Click));
    connect(VideoFormat1, &QAction::triggered, this, handler(&TForm1::VideoFormat1Click));
    connect(VideoSettings1, &QAction::triggered, this, handler(&TForm1::VideoSettings1Click));
    connect(VideoCompression1, &QAction::triggered, this, handler(&TForm1::VideoCompression1Click));
    connect(VideoFile1, &QAction::triggered, this, handler(&TForm1::VideoFile1Click));
    connect(Schedule1, &QAction::triggered, this, handler(&TForm1::Schedule1Click));
    connect(About1, &QAction::triggered, this, handler(&TForm1::About1Click));
}

void TForm1::FormCreate()
{
    // The window size as read, but no larger than the screen can show: a
    // window far past it cannot even be painted, and the file is only
    // written at close. Nor is it shorter than the menu, the toolbar and the
    // interval fields: a window without them cannot be used, and would be
    // written back so for every later start. A height between that and the
    // default cuts the display area off, as the user chose. The width rule
    // holds below; the fields clamp what they are given.
    const SettingsFile settings;
    // The screen the window is on, else the primary one; with none at all,
    // the default size and place are the limit.
    const QScreen *screen = this->screen();
    const QRect room = screen ? screen->availableGeometry() : geometry();
    const auto fit = [](int value, int least, int most) { return std::max(least, std::min(value, most)); };
    resize(width(), fit(settings.readInteger(QStringLiteral("WINDOW"), QStringLiteral("HEIGHT"), 445), leastHeight(),
                        room.height()));
    resize(fit(settings.readInteger(QStringLiteral("WINDOW"), QStringLiteral("WIDTH"), 347), narrowestWidth,
               room.width()),
           height());
    // Its place, moved as little as it takes to lie wholly on the screen's
    // free area, as on a small screen or at a large scale.
    move(fit(x(), room.left(), room.right() + 1 - width()), fit(y(), room.top(), room.bottom() + 1 - height()));
    SpinEdit4->setValue(settings.readInteger(QStringLiteral("INTERVAL"), QStringLiteral("MSEC"), 0));
    SpinEdit3->setValue(settings.readInteger(QStringLiteral("INTERVAL"), QStringLiteral("SEC"), 20));
    SpinEdit2->setValue(settings.readInteger(QStringLiteral("INTERVAL"), QStringLiteral("MINS"), 0));
    SpinEdit1->setValue(settings.readInteger(QStringLiteral("INTERVAL"), QStringLiteral("HOUR"), 0));

    CaptureFileName = defaultCaptureFile();
    Timer1->setEnabled(false);

    char driverName[41] = {};
    char driverVersion[41] = {};
    if (!capGetDriverDescriptionA(0, driverName, sizeof driverName, driverVersion, sizeof driverVersion)) {
        vcl::showMessage(noDriverText);
        Label1->setText(noDriverText);
        Label1->show();
    }

    SpeedButton1->setEnabled(true);
    SpeedButton2->setEnabled(false);
    SpeedButton4->setEnabled(false);

    CaptureWindow = capCreateCaptureWindowA("Preview Window", WS_CHILD, 10, 15, 320, 240, GroupBox4, 1);
    // What a run finishes goes off the machine with rclone, where the
    // service's store says; what waited since the last time goes first.
    m_copies = std::make_unique<Copies>(CaptureSettings::standardPath());
    CaptureWindow->session().addEventSink(m_copies->sink());
    capDriverConnect(CaptureWindow, 0);
    capOverlay(CaptureWindow, WPARAM(-1));
    // The runs go to the MQTT broker the store names, from this start on;
    // trouble with it is told once until it is over, the rest is logged.
    CaptureSession &session = CaptureWindow->session();
    QString mqttProblem;
    m_mqtt = startMqtt(session, CaptureSettings::load(), {}, session.runStatus().camera,
                       QCoreApplication::applicationVersion(),
                       [](const QString &line, bool trouble) {
                           if (trouble)
                               reportToUser(line);
                           else
                               std::fprintf(stderr, "%s\n", qPrintable(line));
                       },
                       &mqttProblem);
    if (!mqttProblem.isEmpty())
        reportToUser(QStringLiteral("MQTT: %1").arg(mqttProblem));
    session.setRequestListener([this](bool added) {
        if (m_mqtt)
            m_mqtt->afterRequest(added);
    });
}

int TForm1::leastHeight() const
{
    return menuBar()->sizeHint().height() + ToolBar1->height() + GroupBox3->height();
}

void TForm1::FormClose()
{
    // A run still going is stopped first, as Stop does, so that its capture
    // file is finished.
    if (SpeedButton2->isEnabled())
        capCaptureSingleFrameClose(CaptureWindow);
    capDriverDisconnect(CaptureWindow);
    DestroyWindow(CaptureWindow);
    CaptureWindow = nullptr;

    // The six values as they are now, written with one replace of the file
    // on a thread of its own: the window goes at once, and the program's
    // end waits for the write and tells of a failure (waitForSettings).
    const QString window = QStringLiteral("WINDOW"), interval = QStringLiteral("INTERVAL");
    const std::vector<SettingsFile::Integer> values = {{window, QStringLiteral("HEIGHT"), height()},
                                                       {window, QStringLiteral("WIDTH"), width()},
                                                       {interval, QStringLiteral("MSEC"), SpinEdit4->value()},
                                                       {interval, QStringLiteral("SEC"), SpinEdit3->value()},
                                                       {interval, QStringLiteral("MINS"), SpinEdit2->value()},
                                                       {interval, QStringLiteral("HOUR"), SpinEdit1->value()}};
    m_settingsPath = SettingsFile::standardPath();
    m_settingsWrite = backgroundWrite::start(
        [file = SettingsFile(m_settingsPath), values](QString *error) { return file.writeIntegers(values, error); });
}

bool TForm1::waitForSettings(std::chrono::steady_clock::time_point deadline, Telling telling)
{
    if (!m_settingsWrite)
        return true;
    if (!m_settingsWrite->waitUntil(deadline))
        return false;
    const std::optional<QString> failure = std::exchange(m_settingsWrite, nullptr)->failure();
    if (!failure)
        return true;
    const QString text = QStringLiteral("Unable to write to %1").arg(m_settingsPath);
    if (telling == Telling::Box)
        vcl::Application::showException(text);
    else
        std::fprintf(stderr, "zemrak: %s: %s.\n", qPrintable(text), qPrintable(*failure));
    return true;
}

void TForm1::FormResize()
{
    if (width() < narrowestWidth)
        resize(narrowestWidth, height());
}

void TForm1::closeEvent(QCloseEvent *event)
{
    // Closed once is closed: a signal that comes after the close box finds
    // nothing left to do.
    if (!CaptureWindow) {
        event->accept();
        return;
    }
    // The window closes whatever becomes of the settings write, so that a
    // read-only settings folder or a hung disk never keeps the user from
    // quitting.
    vcl::Application::handle([this] { FormClose(); });
    event->accept();
}

void TForm1::resizeEvent(QResizeEvent *event)
{
    QMainWindow::resizeEvent(event);
    vcl::Application::handle([this] { FormResize(); });
    fitFrameOnScreen();
}

void TForm1::moveEvent(QMoveEvent *event)
{
    QMainWindow::moveEvent(event);
    fitFrameOnScreen();
}

void TForm1::fitFrameOnScreen()
{
    // Start-up placed the window on the screen's free area, but only a
    // window manager knows its frame, and only once the window is shown.
    // The first time the frame is known, the window is moved, and made
    // shorter if it must, so that its frame lies wholly on that area too.
    if (m_frameFitted || !isVisible() || !screen())
        return;
    const QRect frame = frameGeometry();
    if (frame.size() == size())
        return;
    m_frameFitted = true;
    const QRect room = screen()->availableGeometry();
    const int extraWidth = frame.width() - width(), extraHeight = frame.height() - height();
    const QSize fitted(std::max(std::min(width(), room.width() - extraWidth), narrowestWidth),
                       std::max(std::min(height(), room.height() - extraHeight), std::min(height(), leastHeight())));
    if (fitted != size())
        resize(fitted);
    const auto fit = [](int value, int least, int most) { return std::max(least, std::min(value, most)); };
    const QPoint place(fit(frame.x(), room.left(), room.right() + 1 - fitted.width() - extraWidth),
                       fit(frame.y(), room.top(), room.bottom() + 1 - fitted.height() - extraHeight));
    if (place != frame.topLeft())
        move(place);
}

void TForm1::SpeedButton3Click()
{
    // A menu item acts only while enabled, so during a run this does nothing.
    VideoFile1->trigger();
}

void TForm1::SpeedButton5Click() { close(); }

void TForm1::Setup1Click() { SpeedButton1->performClick(); }

void TForm1::sTop1Click() { SpeedButton2->performClick(); }

void TForm1::eXit1Click() { close(); }

void TForm1::About1Click()
{
    if (m_aboutBox)
        m_aboutBox->showModal();
}
