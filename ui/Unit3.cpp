#include "capture/window/Modal.h"
#include "ui/Unit3.h"

#include "ui/vcl/Dialogs.h"
#include "ui/vcl/Font.h"

#include <QLabel>
#include <QPushButton>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>

TForm3::TForm3(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Form3"));
    setWindowTitle(QStringLiteral("About Zemrak  V1.3"));
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    setFont(vcl::dialogFont(-11));
    setFixedSize(298, 224);

    Label1 = new QLabel(QStringLiteral("Zemrak  V1.3"), this);
    Label1->setFont(vcl::dialogFont(-19, true));
    Label1->setGeometry(72, 8, 129, 24);
    vcl::shrinkToFit(Label1);

    Memo2 = new QTextEdit(this);
    Memo2->setGeometry(16, 56, 265, 121);
    Memo2->setReadOnly(true);
    Memo2->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Memo2->hide();
    const QStringList lines{QString(), QStringLiteral("Thank you for choosing Zemrak"), QString(),
                            QStringLiteral("For updates and additional info. visit"), webAddress()};
    Memo2->setPlainText(lines.join(u'\n'));
    for (QTextBlock block = Memo2->document()->begin(); block.isValid(); block = block.next()) {
        QTextCursor cursor(block);
        QTextBlockFormat format = block.blockFormat();
        format.setAlignment(Qt::AlignHCenter);
        cursor.setBlockFormat(format);
    }

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setGeometry(112, 192, 75, 25);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TForm3::Button1Click);

    FormCreate();
}

QString TForm3::webAddress() { return QStringLiteral("example.org/zemrak"); }

void TForm3::FormCreate() { Memo2->show(); }

void TForm3::Button1Click() { accept(); }

int TForm3::showModal()
{
    // A dialog that has been moved is not centred again.
    if (m_placed)
        move(m_place);
    return modal::exec(*this);
}

void TForm3::hideEvent(QHideEvent *event)
{
    m_place = pos();
    m_placed = true;
    QDialog::hideEvent(event);
}
