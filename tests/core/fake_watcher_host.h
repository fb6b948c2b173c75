#pragma once

#include "core/watchers.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

// Records what the watchers did to the program.
struct FakeWatcherHost : qb::WatcherHost {
    std::vector<std::string> sent;
    std::vector<std::string> logged;
    std::vector<int> gauges;
    std::vector<std::string> captions;
    std::string login = "root";
    std::string pass = "s3cret";
    bool sendFails = false;
    bool gaugeFails = false;

    void sendLine(const std::string& text) override {
        if (sendFails) throw std::runtime_error("connection lost");
        sent.push_back(text);
    }
    void logLine(const std::string& line) override { logged.push_back(line); }
    void setGauge(int position) override {
        if (gaugeFails) throw std::runtime_error("no gauge");
        gauges.push_back(position);
    }
    void setStatusCaption(const std::string& text) override { captions.push_back(text); }
    std::string loginName() override { return login; }
    std::string password() override { return pass; }
};

// Watchers on a connection whose login has already ended with the prompt.
struct LoggedIn {
    FakeWatcherHost host;
    qb::ResponseWatchers w{host};

    LoggedIn() {
        w.startLogin();
        w.dataAvailable("box login: ");
        w.dataAvailable("Password: ");
        w.dataAvailable("\r\n");
        w.dataAvailable("PS1=\"QB>\"\r\nQB>\x1b[6n");
        EXPECT_TRUE(w.loggedIn());
        host.sent.clear();
        host.logged.clear();
    }

    // Sends a shell line as the program's WriteLn does; returns its target.
    int send(const std::string& text) { return w.shellLineSent(text); }
    // The same with the exit-status marker; typed gets the line as sent.
    int sendMarked(const std::string& command, std::string* typed = nullptr) {
        int target = 0;
        const std::string line = w.markedLineSent(command, target);
        if (typed) *typed = line;
        return target;
    }
    // The marker line as the shell prints it for that command.
    std::string marker(int target, int status) { return w.markerLineFor(target, status); }
    void feed(const std::string& piece) { w.dataAvailable(piece); }
};
