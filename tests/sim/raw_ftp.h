#pragma once

// A bare FTP client for the harness's own tests: one control connection, passive data connections.

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

class RawFtp {
  public:
    ~RawFtp() { close(); }

    // Connects and reads the greeting; the reply code, or 0 when nothing answers.
    int connect(int port = 21) {
        fd_ = open(port);
        return fd_ < 0 ? 0 : reply();
    }
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

    // Sends a command and returns the code of its reply; the reply's text is in last().
    int cmd(const std::string& line) {
        sendAll(fd_, line + "\r\n");
        return reply();
    }
    const std::string& last() const { return last_; }
    // How the last download's data connection ended: 0 with a FIN, the error with a reset.
    int dataError() const { return dataError_; }

    bool login(const std::string& user, const std::string& password) {
        return cmd("USER " + user) == 331 && cmd("PASS " + password) == 230 && cmd("TYPE I") == 200;
    }

    // A command with a passive data connection. For an upload, data is sent; for a download or
    // listing, data receives what came. Returns the final reply's code (or the first one when the
    // server refused at once).
    // A download stops reading after limit bytes and closes its data connection.
    int transfer(const std::string& line, std::string& data, bool upload, size_t limit = std::string::npos) {
        dataError_ = 0;
        if (cmd("PASV") != 227) return 0;
        const size_t open = last_.find('(');
        int h1, h2, h3, h4, p1, p2;
        if (open == std::string::npos ||
            std::sscanf(last_.c_str() + open, "(%d,%d,%d,%d,%d,%d)", &h1, &h2, &h3, &h4, &p1, &p2) != 6)
            return 0;
        int dfd = this->open(p1 * 256 + p2);
        if (dfd < 0) return 0;
        const int first = cmd(line);
        if (first != 150 && first != 125) {
            ::close(dfd);
            return first;
        }
        if (upload) {
            sendAll(dfd, data);
            ::shutdown(dfd, SHUT_WR);
            char c;
            while (::recv(dfd, &c, 1, 0) > 0) {
            }
        } else {
            data.clear();
            char buf[65536];
            ssize_t n;
            while (data.size() < limit && (n = ::recv(dfd, buf, sizeof buf, 0)) > 0)
                data.append(buf, size_t(n));
            dataError_ = n < 0 ? errno : 0;
        }
        ::close(dfd);
        return reply();
    }

  private:
    static int open(int port) {
        int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) < 0) {
            ::close(fd);
            return -1;
        }
        timeval tv{5, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        return fd;
    }
    static void sendAll(int fd, const std::string& s) {
        size_t off = 0;
        while (off < s.size()) {
            ssize_t w = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (w <= 0) return;
            off += size_t(w);
        }
    }
    bool readLine(std::string& line) {
        line.clear();
        for (;;) {
            const size_t nl = buf_.find("\r\n");
            if (nl != std::string::npos) {
                line = buf_.substr(0, nl);
                buf_.erase(0, nl + 2);
                return true;
            }
            char b[4096];
            ssize_t n = ::recv(fd_, b, sizeof b, 0);
            if (n <= 0) return false;
            buf_.append(b, size_t(n));
        }
    }
    // A reply, multi-line ones included ("NNN-" ... "NNN ").
    int reply() {
        std::string line;
        if (!readLine(line) || line.size() < 3) return 0;
        last_ = line;
        if (line.size() > 3 && line[3] == '-') {
            const std::string end = line.substr(0, 3) + " ";
            while (readLine(line)) {
                last_ += "\n" + line;
                if (line.compare(0, 4, end) == 0) break;
            }
        }
        return std::atoi(last_.c_str());
    }

    int fd_ = -1;
    int dataError_ = 0;
    std::string buf_;
    std::string last_;
};
