#pragma once

#include "capture/service/ErrorReporter.h"

#include <QFrame>
#include <QPointer>
#include <QTimer>
#include <functional>

class QLabel;
class QToolButton;

// What the capture service tells the user, shown over the foot of the
// capture window's display area: never modal and never taking the focus, so
// that Stop, the close box and the menus act while it is up, and one at a
// time, a newer notice taking the place of the one shown. The news that a
// fault has ended takes the place of that fault's notice only, and closes
// itself after a while; with the fault's notice gone, there is nothing to
// correct. Its close button, or a click on it, puts it away.
//
// Everything here belongs to the user-interface thread.
class ServiceNotice : public QFrame {
public:
    static constexpr std::chrono::seconds endedShownFor{10};

    // Shows the notice in host (the capture window's parent).
    static void show(QWidget *host, const Notice &notice);
    // The notice shown in host now, if any.
    static ServiceNotice *shownIn(const QWidget *host);

    QString text() const;
    const QString &topic() const { return m_topic; }
    bool isEnded() const { return m_ended; }

    // Called with every notice as it is shown; for tests.
    using Observer = std::function<void(const Notice &notice)>;
    static Observer setObserver(Observer observer);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;

private:
    explicit ServiceNotice(QWidget *host);
    void take(const Notice &notice);
    void place();
    void putAway();

    QLabel *m_text;
    QToolButton *m_close;
    QString m_topic;
    bool m_ended = false;
    QTimer m_endedTimer;
};
