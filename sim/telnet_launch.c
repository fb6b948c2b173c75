/*
 * Accept-and-exec launcher for a telnet server that expects inetd (inetutils telnetd): listens on
 * 127.0.0.1:PORT and starts the server for each connection with the connection as its standard
 * input, output and error. That server closes every descriptor above 2 before it starts the login
 * program, so the login program is started through this launcher again, which opens the
 * harness's control folder as descriptor 3 (as busybox telnetd's login program inherits it) and
 * enters the receiver's root.
 *
 *   telnet_launch serve PORT TELNETD CTLDIR ROOT LOGINPATH
 *   telnet_launch login CTLDIR ROOT LOGINPATH
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <fcntl.h>
#include <limits.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

static int login_mode(const char* ctl, const char* root, const char* login) {
    int fd = open(ctl, O_RDONLY | O_DIRECTORY);
    if (fd < 0 || (fd != 3 && dup2(fd, 3) < 0)) return 127;
    if (fd != 3) close(fd);
    if (chroot(root) < 0 || chdir("/") < 0) return 127;
    execl(login, login, (char*)NULL);
    return 127;
}

static int serve_mode(int port, const char* telnetd, const char* ctl, const char* root, const char* login) {
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return 1;
    self[n] = 0;
    char invocation[4 * PATH_MAX + 16];
    /* inetutils splits the login line at blanks: the paths must hold none */
    snprintf(invocation, sizeof invocation, "%s login %s %s %s", self, ctl, root, login);
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in a;
    memset(&a, 0, sizeof a);
    a.sin_family = AF_INET;
    a.sin_port = htons((unsigned short)port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, (struct sockaddr*)&a, sizeof a) < 0 || listen(s, 8) < 0) return 1;
    signal(SIGCHLD, SIG_IGN); /* sessions reap themselves */
    for (;;) {
        int c = accept4(s, NULL, NULL, SOCK_CLOEXEC);
        if (c < 0) continue;
        pid_t pid = fork();
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL); /* the session goes with the launcher */
            signal(SIGCHLD, SIG_DFL);
            dup2(c, 0);
            dup2(c, 1);
            dup2(c, 2);
            execl(telnetd, telnetd, "-h", "-E", invocation, (char*)NULL);
            _exit(127);
        }
        close(c);
    }
}

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], "login") == 0) return login_mode(argv[2], argv[3], argv[4]);
    if (argc == 7 && strcmp(argv[1], "serve") == 0)
        return serve_mode(atoi(argv[2]), argv[3], argv[4], argv[5], argv[6]);
    fprintf(stderr,
            "usage: telnet_launch serve PORT TELNETD CTLDIR ROOT LOGINPATH | login CTLDIR ROOT LOGINPATH\n");
    return 2;
}
