// Main-thread CPU of Tardigo's main window: idle with the relay active, hidden
// in the tray, and with 200 clients downloading at "Modem (56k)".
// Usage: bench_main_window_idle [--seconds S]   (runs on the offscreen platform)
#include "controls/treeview/VTNTreeNodes.h"
#include "controls/treeview/VTNodeTreeView.h"
#include "support/Loopback.h"
#include "ui/main/ClientStatistics.h"
#include "ui/main/Main.h"

#include <QAbstractEventDispatcher>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QEventLoop>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

#include <poll.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

using namespace testsupport;

namespace {

// Length in seconds of each of the three measurements, overwritten by main before the first.
// Fractions count: 0.5 gives a 500 ms timer in Measure.
double Seconds = 5.0;

// CPU time used so far by the calling thread alone, so Measure must run on the main thread; the
// reader thread does not count here.
double ThreadCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Runs the event loop for the measuring time; the main thread's CPU share in
// percent of one core, and the idle passes per second.
std::pair<double, double> Measure(ui::TformMain& window)
{
    int passes = 0;
    // The dispatcher emits aboutToBlock each time it is about to wait, so a window that keeps
    // waking itself shows up as a high count. The lambda holds a reference to a local, so it is
    // disconnected before Measure returns.
    const auto connection = QObject::connect(QAbstractEventDispatcher::instance(),
                                             &QAbstractEventDispatcher::aboutToBlock, &window, [&] { ++passes; });
    const double cpu = ThreadCpuSeconds();
    const auto wall = std::chrono::steady_clock::now();
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(Seconds * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    // The timer may fire late, so both results are divided by the time that really passed: 0.1 s
    // of CPU over 5.0 s is 2 %.
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall).count();
    QObject::disconnect(connection);
    return {100.0 * (ThreadCpuSeconds() - cpu) / elapsed, passes / elapsed};
}

} // namespace

int main(int argc, char** argv)
{
    // Must come before QApplication is constructed, which picks the platform plugin.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::string(argv[i]) == "--seconds")
            Seconds = std::atof(argv[i + 1]);
    }
    // The clients, the relay and the source server share this process, so 200 connections need
    // several hundred descriptors. The soft limit is therefore raised to the hard one.
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tardigo"));
    QTemporaryDir dir;
    // Ends both the source's send loop and the reader thread.
    std::atomic<bool> stop{false};
    TTestServer source([&](engine::TSocket& s) {
        const std::string block(65536, 's');
        try {
            while (!stop)
                SendAll(s, block);
        } catch (const std::exception&) {}
    });
    ui::TformMain window(std::make_unique<QSettings>(dir.filePath(QStringLiteral("s.ini")), QSettings::IniFormat));
    window.ShowError = [](const QString&, const QString& text) { std::fprintf(stderr, "%s\n", qPrintable(text)); };
    window.show();
    window.findChild<QComboBox*>(QStringLiteral("cmboSpeed"))->setCurrentIndex(15); // Modem (56k)
    window.findChild<QCheckBox*>(QStringLiteral("cbSimulateOnLine"))->setChecked(false);
    // Port 0 lets the system choose a free port, so the real one can be read from BoundPort only
    // after the click on btnActive.
    window.findChild<QSpinBox*>(QStringLiteral("edtListenPort"))->setValue(0);
    window.findChild<QSpinBox*>(QStringLiteral("edtMappedPort"))->setValue(source.Port());
    window.findChild<QPushButton*>(QStringLiteral("btnActive"))->click();
    const int port = window.Mapping().Relay().BoundPort();

    auto [idle, idlePasses] = Measure(window);
    std::printf("relay active, no clients, window shown: main thread %.2f%% of a core, %.1f idle passes/s\n", idle,
                idlePasses);
    window.hide();
    auto [hidden, hiddenPasses] = Measure(window);
    std::printf("relay active, window hidden:            main thread %.2f%% of a core, %.1f idle passes/s\n", hidden,
                hiddenPasses);
    window.show();

    // 200 clients, all read by one thread.
    std::vector<engine::TSocket> clients;
    // All clients are connected before the reader starts, so the vector no longer changes while
    // that thread uses it.
    for (int i = 0; i < 200; ++i)
        clients.push_back(ConnectTo(port));
    std::thread reader([&] {
        std::vector<pollfd> fds;
        for (const auto& c : clients)
            fds.push_back({c.Fd(), POLLIN, 0});
        char buffer[65536];
        while (!stop) {
            // The 100 ms timeout lets the thread notice stop even when no data arrives.
            if (::poll(fds.data(), fds.size(), 100) <= 0)
                continue;
            for (std::size_t i = 0; i < fds.size(); ++i) {
                if (fds[i].revents & POLLIN)
                    clients[i].Receive(buffer, sizeof buffer);
            }
        }
    });
    // Lets the window handle the burst of new connections first, keeping it out of the
    // measurement.
    QEventLoop settle;
    QTimer::singleShot(1500, &settle, &QEventLoop::quit);
    settle.exec();
    auto* list = window.findChild<ui::TVTNodeTreeView*>(QStringLiteral("tvClients"));
    auto [busy, busyPasses] = Measure(window);
    std::printf("200 clients at Modem (56k), %d rows:     main thread %.2f%% of a core, %.1f idle passes/s, %s\n",
                list->Nodes()->RootCount(), busy, busyPasses, qPrintable(window.Statistics().StatusText(2)));
    // stop must be set before the join, or the reader would never end; the join must precede the
    // destruction of clients.
    stop = true;
    window.close();
    reader.join();
    return 0;
}
