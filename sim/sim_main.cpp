// qb-sim: the simulated receiver on its own, until it is interrupted. Run it through sim/netns-run
// (scripts/sim-run does, with the program beside it).
#include "sim_receiver.h"
#include "sim_scenarios.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
void usage() {
    std::fprintf(stderr,
                 "usage: qb-sim [--scenario NAME] [--user NAME] [--password TEXT] [--proxy MODE] "
                 "[--knob NAME=VALUE]... [--ready-file PATH]\n"
                 "  NAME: plain, stick-set, disk-set, both-sets, disk-set-stick-blank, disk-set-running,\n"
                 "        stick-set-running, setup-only, install-leftover, set-without-plugin, no-stick\n");
}
} // namespace

int main(int argc, char** argv) {
    qb::sim::Scenario scenario;
    QString readyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (i + 1 >= argc) {
            usage();
            return 2;
        }
        const QString v = QString::fromLocal8Bit(argv[++i]);
        if (a == "--scenario") {
            // first, so the options after it change the named receiver
            try {
                scenario = qb::sim::namedScenario(v);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "qb-sim: %s\n", e.what());
                return 2;
            }
        } else if (a == "--user")
            scenario.user = v;
        else if (a == "--password")
            scenario.password = v;
        else if (a == "--proxy") {
            scenario.proxy = true;
            scenario.knobs["proxy"] = v;
        } else if (a == "--knob" && v.contains('='))
            scenario.knobs[v.section('=', 0, 0)] = v.section('=', 1);
        else if (a == "--ready-file")
            readyFile = v;
        else {
            usage();
            return 2;
        }
    }
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);

    qb::sim::SimReceiver sim;
    try {
        sim.start(scenario);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qb-sim: %s\n", e.what());
        return 1;
    }
    std::printf("qb-sim: receiver on 127.0.0.1 (telnet 23), login %s, root %s\n", qPrintable(scenario.user),
                qPrintable(sim.rootPath()));
    std::fflush(stdout);
    if (!readyFile.isEmpty()) {
        QFile f(readyFile);
        if (f.open(QIODevice::WriteOnly)) f.write(sim.rootPath().toLocal8Bit() + '\n');
    }
    int sig = 0;
    sigwait(&set, &sig);
    sim.stop();
    return 0;
}
