#pragma once

#include <QDialog>
#include <QPoint>

class QLabel;
class QPushButton;
class QTextEdit;

// The About box: created once, hidden, at start; shown modally as often as
// asked. It keeps only its place on the screen between showings: centred the
// first time, where it was last closed after that.
class TForm3 : public QDialog {
public:
    // Creates the controls, then runs FormCreate.
    explicit TForm3(QWidget *parent = nullptr);

    // The project's web address, shown here and on the main window's panel.
    static QString webAddress();

    // Shows the box and waits until it is closed.
    int showModal();

    QLabel *Label1;
    QTextEdit *Memo2;
    QPushButton *Button1;

    void FormCreate();
    void Button1Click();

protected:
    void hideEvent(QHideEvent *event) override;

private:
    bool m_placed = false;
    QPoint m_place;
};
