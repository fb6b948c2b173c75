#pragma once

// A bare telnet client for the harness's own tests: it answers no options (busybox telnetd does
// not insist), strips the telnet commands from what it receives and keeps every piece as read.

#include "telnet_strip.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

class RawTelnet {
  public:
    ~RawTelnet() { close(); }

    // Connects to 127.0.0.1:port within timeoutMs; false when refused or still pending.
    bool connect(int port = 23, int timeoutMs = 2000) {
        close();
        state_ = 0;
        eof_ = false;
        endError_ = 0;
        text_.clear();
        mark_ = 0;
        pieces_.clear();
        raw_.clear();
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0 && errno != EINPROGRESS)
            return false;
        pollfd pf{fd_, POLLOUT, 0};
        if (::poll(&pf, 1, timeoutMs) <= 0) return false;
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
        return err == 0;
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    void send(const std::string& bytes) {
        size_t off = 0;
        while (off < bytes.size()) {
            ssize_t w = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (w < 0) {
                if (errno == EAGAIN) {
                    pollfd pf{fd_, POLLOUT, 0};
                    ::poll(&pf, 1, 100);
                    continue;
                }
                return;
            }
            off += size_t(w);
        }
    }
    void sendLine(const std::string& line) { send(line + "\r\n"); }

    // Reads until the text received since the last mark holds what, or the time is up.
    bool expect(const std::string& what, int timeoutMs = 3000) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        for (;;) {
            if (text_.find(what, mark_) != std::string::npos) {
                mark_ = text_.find(what, mark_) + what.size();
                return true;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !readSome(int(left))) return false;
        }
    }
    // Reads for the whole time given (or until the peer closes).
    void drain(int ms) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0 || !readSome(int(left))) return;
        }
    }
    // True once the peer closed the connection (waits up to timeoutMs).
    bool closedByPeer(int timeoutMs) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!eof_) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            if (left <= 0) break;
            readSome(int(left));
        }
        return eof_;
    }

    bool login(const std::string& user, const std::string& password) {
        if (!expect("login")) return false;
        sendLine(user);
        if (!expect("Password")) return false;
        sendLine(password);
        if (!expect("\n")) return false;
        drain(100);
        sendLine("PS1=\"QB>\"");
        // The echo holds "QB>" too; the prompt is the one after it.
        return expect("PS1=\"QB>\"") && expect("QB>");
    }

    // How the peer ended the connection: 0 with a FIN, the error (ECONNRESET) with a reset.
    int endError() const { return endError_; }
    const std::string& text() const { return text_; } // everything received, telnet commands removed
    std::string sinceMark() const { return text_.substr(mark_); }
    void mark() { mark_ = text_.size(); }
    const std::vector<size_t>& pieces() const { return pieces_; } // sizes of the raw reads
    const std::vector<std::string>& rawPieces() const { return raw_; }

  private:
    bool readSome(int timeoutMs) {
        pollfd pf{fd_, POLLIN, 0};
        if (::poll(&pf, 1, timeoutMs) <= 0) return false;
        char buf[65536];
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) {
            eof_ = true;
            endError_ = n < 0 ? errno : 0;
            return false;
        }
        pieces_.push_back(size_t(n));
        raw_.emplace_back(buf, size_t(n));
        for (ssize_t i = 0; i < n; ++i)
            strip(static_cast<unsigned char>(buf[i]));
        return true;
    }
    void strip(unsigned char c) { qb::sim::StripTelnetByte(c, state_, text_); }

    int fd_ = -1;
    int state_ = 0;
    bool eof_ = false;
    int endError_ = 0;
    std::string text_;
    size_t mark_ = 0;
    std::vector<size_t> pieces_;
    std::vector<std::string> raw_;
};
