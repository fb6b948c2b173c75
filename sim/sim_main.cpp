// qb-sim: the simulated receiver on its own, until it is interrupted. Run it through sim/netns-run
// (scripts/sim-run does, with the program beside it).
#include "sim_receiver.h"
#include "sim_scenarios.h"

#include <QFile>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {
// The receivers --scenario names (sim_scenarios.h builds them).
const char* const kScenarios[][2] = {
    {"plain", "no plugin; an empty USB stick with one partition, mounted (the default)"},
    {"stick-set", "the plugin; a multiboot set of three entries on the stick (default entry 1)"},
    {"disk-set", "the plugin; a set of four entries on the hard disk (default entry 2); no stick"},
    {"both-sets", "the plugin; the stick's set and the hard disk's set"},
    {"disk-set-stick-blank", "the plugin; the hard disk's set; a stick without a file system"},
    {"disk-set-running", "disk-set, the receiver running the image of entry 2"},
    {"stick-set-running", "stick-set, the receiver running the image of entry 2"},
    {"setup-only", "only the plugin's flash_setup.so, no boot menu anywhere"},
    {"install-leftover", "only the plugin's flash_install.so, no boot menu anywhere"},
    {"set-without-plugin", "the stick's set, no plugin file"},
    {"no-stick", "no plugin, no stick"},
};

void usage(FILE* to) {
    std::fprintf(to, "usage: qb-sim [--scenario NAME] [--user NAME] [--password TEXT] [--proxy MODE]\n"
                     "              [--knob NAME=VALUE]... [--ready-file PATH]\n"
                     "The simulated receiver on 127.0.0.1 (telnet 23, FTP 21, web 80) until interrupted.\n"
                     "It needs root and its own network namespace: scripts/sim-run starts it with the\n"
                     "program, sim/netns-run build-test/sim/qb-sim starts it alone. Login root, password\n"
                     "tolvaksu unless --user and --password say otherwise. Multiboot installs work (the\n"
                     "root has /proc and loop devices for un's squashfs mount).\n"
                     "Scenarios (--scenario NAME; the options after it change that receiver):\n");
    for (const auto& s : kScenarios)
        std::fprintf(to, "  %-21s %s\n", s[0], s[1]);
    std::fprintf(
        to, "--proxy MODE   a proxy on port 23 cutting the receiver's output: off, onebyte, random,\n"
            "               coalesce\n"
            "--knob NAME=VALUE  faults and delays (their meanings: sim/sim_receiver.h, SimReceiver::knob):\n"
            "  shell:   login_delay_ms prompt_delay_ms prompt_never drop_after_lines refuse_login\n"
            "           hold_port_23 drop_at_line reboot_at_line garbage_login garbage_shell\n"
            "           df_table df_free_kb fs_free_kb proxy_delay_ms\n"
            "  FTP:     ftp_refuse_login ftp_refuse_file ftp_cut_file ftp_cut_bytes ftp_fail_list\n"
            "           ftp_fail_cwd ftp_fail_upload ftp_no_site ftp_home ftp_short_store\n"
            "           ftp_drop_at_cmd ftp_fail_at_cmd ftp_reboot_at_cmd ftp_cut_at_transfer\n"
            "  reboots: reboot_delay_ms reboot_down_ms reboot_stay_down refuse_login_after_reboot\n"
            "           reboot_silent reboot_ignore\n"
            "  web:     web_reload_delay_ms web_down\n"
            "  stick:   usb_stick usb_mounted usb_umount_busy usb_fail\n"
            "--ready-file PATH  written with the receiver's root folder once it answers\n");
}
} // namespace

int main(int argc, char** argv) {
    qb::sim::Scenario scenario;
    QString readyFile;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            usage(stdout);
            return 0;
        }
        if (i + 1 >= argc) {
            usage(stderr);
            return 2;
        }
        const QString v = QString::fromLocal8Bit(argv[++i]);
        if (a == "--scenario") {
            // first, so the options after it change the named receiver
            try {
                scenario = qb::sim::namedScenario(v);
            } catch (const std::exception& e) {
                std::fprintf(stderr, "qb-sim: %s (qb-sim --help lists the scenarios)\n", e.what());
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
            usage(stderr);
            return 2;
        }
    }
    // The receiver the multiboot tests use: un's squashfs loop mount needs the kernel's /proc and
    // the loop devices in the root.
    scenario.loopMounts = true;
    if (::geteuid() != 0) {
        std::fprintf(stderr,
                     "qb-sim: the simulated receiver needs root (chroot, mounts, device nodes, its own "
                     "network namespace): run scripts/sim-run as root, or sim/netns-run qb-sim as root\n");
        return 1;
    }
    if (qgetenv("QB_NETNS") != "1") {
        std::fprintf(stderr,
                     "qb-sim: not in a private network namespace: start it as sim/netns-run qb-sim ... "
                     "(scripts/sim-run does)\n");
        return 1;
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
