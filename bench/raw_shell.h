#pragma once

// The floor for the receiver's shell: a bare telnet client on its own socket, with the socket
// options the program uses (no Nagle delay, quick acknowledgements after every read). It answers no
// telnet options (busybox telnetd does not insist) and reads until the prompt after each line.

#include "telnet_strip.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

class RawShell {
  public:
    ~RawShell() { close(); }

    bool connect(int port = 23) {
        close();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) return false;
#ifdef TCP_NODELAY
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#endif
        quickAck();
        text_.clear();
        mark_ = 0;
        return true;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // The program's login dialogue: name, password, then the prompt setting after the next piece.
    bool login(const std::string& user, const std::string& password) {
        if (!expect("login")) return false;
        sendLine(user);
        if (!expect("Password")) return false;
        sendLine(password);
        if (!readSome(kLimitMs)) return false;
        sendLine("PS1=\"QB>\"");
        return prompt();
    }
    const std::string& text() const {
        return text_;
    }
    // Sends one shell line and reads until its prompt.
    bool run(const std::string& line) {
        mark_ = text_.size();
        sendLine(line);
        return prompt();
    }

  private:
    static constexpr int kLimitMs = 60000;

    void quickAck() {
#ifdef TCP_QUICKACK
        int one = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
#endif
    }
    void sendLine(const std::string& line) {
        const std::string bytes = line + "\r\n";
        size_t off = 0;
        while (off < bytes.size()) {
            const ssize_t w = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) return;
            off += size_t(w);
        }
    }
    // The prompt: "QB>" that is not the echo of the prompt setting (the terminal and the shell
    // may both echo that line).
    bool prompt() {
        for (;;) {
            for (size_t at = text_.find("QB>", mark_); at != std::string::npos;
                 at = text_.find("QB>", mark_)) {
                mark_ = at + 3;
                if (at < 5 || text_.compare(at - 5, 5, "PS1=\"") != 0) return true;
            }
            if (!readSome(kLimitMs)) return false;
        }
    }
    bool expect(const std::string& what) {
        for (;;) {
            const size_t at = text_.find(what, mark_);
            if (at != std::string::npos) {
                mark_ = at + what.size();
                return true;
            }
            if (!readSome(kLimitMs)) return false;
        }
    }
    bool readSome(int timeoutMs) {
        pollfd pf{fd_, POLLIN, 0};
        if (::poll(&pf, 1, timeoutMs) <= 0) return false;
        char buf[65536];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) return false;
        quickAck();
        for (ssize_t i = 0; i < n; ++i)
            strip(static_cast<unsigned char>(buf[i]));
        return true;
    }
    void strip(unsigned char c) { qb::sim::StripTelnetByte(c, state_, text_); }

    int fd_ = -1;
    int state_ = 0;
    std::string text_;
    size_t mark_ = 0;
};
