/*
 * Builds the reporter in steps that can each end it early: find the address, parse it, complete
 * its password, pick the camera's name, then start the publisher and hand it over.
 */
#include "outside/mqtt/MqttSetup.h"

#include "base/Failure.h"
#include "capture/service/CaptureSettings.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSysInfo>

std::unique_ptr<MqttReporter> startMqtt(CaptureSession &session, const CaptureSettings &store,
                                        const MqttChoice &choice, const QString &cameraName,
                                        const QString &version, MqttPublisher::Log log,
                                        QString *error)
{
    // A choice that is given but empty still wins over the store, so it turns publishing off.
    const QString url = choice.broker.value_or(store.mqttBroker());
    // Null with the error untouched means no broker; the failures below pass the error on to be
    // filled in.
    if (url.isEmpty())
        return nullptr;
    auto address = parseMqttAddress(url, error);
    if (!address || !completePassword(*address, choice.passwordFile.value_or(QString()), error))
        return nullptr;
    QString name = choice.name.value_or(store.mqttName());
    if (name.isEmpty())
        name = cameraName;
    // The publisher tells from its thread; the log belongs to this one.
    QPointer<QCoreApplication> application = QCoreApplication::instance();
    // Queued, so the log runs later from the application's event loop; line and flag are captured
    // by value because the publisher's call has returned by then.
    auto tell = [application, log = std::move(log)](const QString &line, bool trouble) {
        if (application && log)
            QMetaObject::invokeMethod(application, [log, line, trouble] { log(line, trouble); }, Qt::QueuedConnection);
    };
    auto publisher =
        std::make_unique<MqttPublisher>(std::move(*address), MqttTopics(QSysInfo::machineHostName(), name), version, tell);
    return std::make_unique<MqttReporter>(session, std::move(publisher));
}
