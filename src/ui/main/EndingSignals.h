#pragma once

#include <QObject>

#include <csignal>

class QSocketNotifier;

namespace ui {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the thread that created
// the object, where the program may end in an orderly way. A signal handler may
// do next to nothing, so it only writes one byte into a pipe that the event loop
// watches. One instance at a time; the previous handlers return with its end.
class TEndingSignals : public QObject {
    Q_OBJECT
public:
    explicit TEndingSignals(QObject* parent = nullptr);
    ~TEndingSignals() override;

    TEndingSignals(const TEndingSignals&) = delete;
    TEndingSignals& operator=(const TEndingSignals&) = delete;

Q_SIGNALS:
    void Received(int signal);

private:
    void ReadPipe();

    int Pipe_[2] = {-1, -1};
    QSocketNotifier* Notifier_ = nullptr;
    struct sigaction Previous_[3]{};
};

} // namespace ui
