// A capture box's MQTT publisher alone, for the tests that kill it: it
// publishes a state, says "connected" on standard output once the broker
// has it, and then waits to be killed.
//   zemrak_mqtt_child URL MACHINE CAMERA
#include "outside/mqtt/MqttPublisher.h"

#include <QCoreApplication>
#include <QTimer>
#include <cstdio>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4)
        return 2;
    auto address = parseMqttAddress(QString::fromLocal8Bit(argv[1]));
    if (!address)
        return 2;
    MqttPublisher publisher(*address, MqttTopics(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3])),
                            QStringLiteral("test"));
    RunStatus status;
    status.run = RunStatus::Run::TimeLapse;
    status.framesStored = 7;
    publisher.publishStatus(status);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (publisher.counts().acknowledged >= 2) {
            std::puts("connected");
            std::fflush(stdout);
            poll.stop();
        }
    });
    poll.start(20);
    return app.exec();
}
