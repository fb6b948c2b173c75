/*
 * Login program of the simulated receiver, started by busybox telnetd inside the receiver's root.
 *
 * It asks for the login and the password (echo off), and on success starts the login shell in "/"
 * under a pty relay that records every line sent to the shell. The harness's control folder is
 * reached through file descriptor 3, inherited from telnetd, so nothing of it shows in the root:
 *   config    user name and password, one a line
 *   knobs     name=value lines, re-read whenever the harness replaces the file
 *   commands  the command log this program appends to (one line per line sent to the shell)
 * Built static: the root holds nothing but busybox.
 */
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#define CTL_FD 3

static char user[1024] = "root";
static char password[1024] = "tolvaksu";

struct knobs {
    long login_delay_ms;
    long prompt_delay_ms;
    long prompt_never;
    long drop_after_lines;
    long refuse_login;
    /* fault injection by count: lines counted over the whole command log (every session) */
    long drop_at_line;
    long reboot_at_line;
    long garbage_login;
    long garbage_shell;
    long mute_shell;
    ino_t ino;
    struct timespec mtime;
};
static struct knobs K;

static void sleep_ms(long ms) {
    if (ms <= 0) return;
    struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&ts, &ts) < 0 && errno == EINTR) {
    }
}

static int write_all(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                struct pollfd pf = {fd, POLLOUT, 0};
                poll(&pf, 1, 100);
                continue;
            }
            return -1;
        }
        p += w;
        n -= (size_t)w;
    }
    return 0;
}

static void say(const char* s) {
    write_all(1, s, strlen(s));
}

static int read_ctl_file(const char* name, char* buf, size_t size) {
    int fd = openat(CTL_FD, name, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t n = 0;
    while (n + 1 < size) {
        ssize_t r = read(fd, buf + n, size - 1 - n);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        n += (size_t)r;
    }
    buf[n] = 0;
    close(fd);
    return (int)n;
}

static void load_config(void) {
    char buf[1024];
    if (read_ctl_file("config", buf, sizeof buf) < 0) return;
    char* nl = strchr(buf, '\n');
    if (!nl) return;
    *nl = 0;
    snprintf(user, sizeof user, "%s", buf);
    char* pw = nl + 1;
    char* end = strchr(pw, '\n');
    if (end) *end = 0;
    snprintf(password, sizeof password, "%s", pw);
}

/* Re-reads the knobs when the harness has replaced the file (it writes a new file and renames it). */
static void load_knobs(void) {
    struct stat st;
    if (fstatat(CTL_FD, "knobs", &st, 0) < 0) return;
    if (st.st_ino == K.ino && st.st_mtim.tv_sec == K.mtime.tv_sec && st.st_mtim.tv_nsec == K.mtime.tv_nsec)
        return;
    char buf[4096];
    if (read_ctl_file("knobs", buf, sizeof buf) < 0) return;
    struct knobs k;
    memset(&k, 0, sizeof k);
    k.ino = st.st_ino;
    k.mtime = st.st_mtim;
    for (char* line = strtok(buf, "\n"); line; line = strtok(NULL, "\n")) {
        char* eq = strchr(line, '=');
        if (!eq) continue;
        *eq = 0;
        long v = strtol(eq + 1, NULL, 10);
        if (!strcmp(line, "login_delay_ms"))
            k.login_delay_ms = v;
        else if (!strcmp(line, "prompt_delay_ms"))
            k.prompt_delay_ms = v;
        else if (!strcmp(line, "prompt_never"))
            k.prompt_never = v;
        else if (!strcmp(line, "drop_after_lines"))
            k.drop_after_lines = v;
        else if (!strcmp(line, "refuse_login"))
            k.refuse_login = v;
        else if (!strcmp(line, "drop_at_line"))
            k.drop_at_line = v;
        else if (!strcmp(line, "reboot_at_line"))
            k.reboot_at_line = v;
        else if (!strcmp(line, "garbage_login"))
            k.garbage_login = v;
        else if (!strcmp(line, "garbage_shell"))
            k.garbage_shell = v;
        else if (!strcmp(line, "mute_shell"))
            k.mute_shell = v;
    }
    K = k;
}

/* Reads one line from telnetd's terminal, still in canonical mode during the login (its output
 * turns "\n" into CR LF); returns -1 on hang-up. */
static int read_line(char* buf, size_t size) {
    size_t n = 0;
    for (;;) {
        char c;
        ssize_t r = read(0, &c, 1);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return -1;
        if (c == '\n' || c == '\r') break;
        if (n + 1 < size) buf[n++] = c;
    }
    buf[n] = 0;
    return (int)n;
}

/* ---- fault injection: garbage and faults by count ---- */

/* Bytes that are no text a client could take for a login prompt, a password question or a
 * prompt: control characters, escape sequences cut short, high bytes. */
static unsigned junk_state = 12345u;
static char junk_byte(void) {
    for (;;) {
        junk_state = junk_state * 1103515245u + 12345u;
        unsigned char c = (unsigned char)(junk_state >> 23);
        if (c == 0xFF) continue; /* telnetd would take it for a command */
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '>') continue;
        return (char)c;
    }
}

static void say_junk(size_t n) {
    char buf[512];
    while (n > 0) {
        size_t m = n < sizeof buf ? n : sizeof buf;
        for (size_t i = 0; i < m; i++)
            buf[i] = junk_byte();
        if (write_all(1, buf, m) < 0) return;
        n -= m;
    }
}

/* In place of the login dialogue: garbage now and then, input swallowed, until the hang-up. */
static void garbage_forever(void) {
    for (;;) {
        say_junk(64);
        struct pollfd pf = {0, POLLIN, 0};
        int r = poll(&pf, 1, 300);
        if (r > 0) {
            char in[256];
            ssize_t n = read(0, in, sizeof in);
            if (n <= 0 && !(n < 0 && errno == EINTR)) return;
        }
    }
}

/* Lines in the command log: the line number of the one just recorded, over every session. */
static long logged_lines(void) {
    int fd = openat(CTL_FD, "commands", O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    long lines = 0;
    char buf[8192];
    for (;;) {
        ssize_t r = read(fd, buf, sizeof buf);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        for (ssize_t i = 0; i < r; i++)
            if (buf[i] == '\n') lines++;
    }
    close(fd);
    return lines;
}

/* The receiver restarts, as when rb asks the front processor (the harness's supervisor sees it). */
static void request_reboot(long line) {
    int fd = open("/dev/dbox/fp0.reboots", O_WRONLY | O_APPEND | O_CLOEXEC);
    if (fd < 0) return;
    char text[64];
    int n = snprintf(text, sizeof text, "line %ld\n", line);
    write_all(fd, text, (size_t)n);
    close(fd);
}

/* ---- end of fault injection ---- */

static int login_dialogue(void) {
    struct termios saved;
    int have_tty = tcgetattr(0, &saved) == 0;
    for (int attempt = 0; attempt < 3; attempt++) {
        load_knobs();
        if (K.garbage_login) {
            garbage_forever();
            return -1;
        }
        sleep_ms(K.login_delay_ms);
        char name[256], pass[256];
        say("\nreceiver login: ");
        if (read_line(name, sizeof name) < 0) return -1;
        /* Echo off before the password prompt, so the password never comes back. */
        if (have_tty) {
            struct termios t = saved;
            t.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL);
            tcsetattr(0, TCSANOW, &t);
        }
        say("Password: ");
        int r = read_line(pass, sizeof pass);
        if (have_tty) tcsetattr(0, TCSANOW, &saved);
        say("\n");
        if (r < 0) return -1;
        load_knobs();
        int ok = !K.refuse_login && strcmp(name, user) == 0 && strcmp(pass, password) == 0;
        memset(pass, 0, sizeof pass);
        if (ok) return 0;
        sleep_ms(200);
        say("Login incorrect\n");
    }
    return -1;
}

/* ---- the relay between telnetd's terminal and the shell's own terminal ---- */

static int master = -1;
static volatile sig_atomic_t winch = 1;
static void on_winch(int sig) {
    (void)sig;
    winch = 1;
}

static int log_fd = -1;
static char linebuf[8192];
static size_t linelen;
static long lines_in;

static void record_line(void) {
    if (log_fd >= 0) {
        char out[sizeof linebuf + 1];
        memcpy(out, linebuf, linelen);
        out[linelen] = '\n';
        write_all(log_fd, out, linelen + 1);
    }
    linelen = 0;
    lines_in++;
}

/* Output filter: the shell's prompt "QB>" (not the echo of PS1="QB>", which a quote follows) can be
 * delayed or swallowed. A match cut by a read boundary is carried to the next read. */
static char carry[4];
static size_t carrylen;

static void out_shell(const char* p, size_t n) {
    char buf[8192 + 4];
    load_knobs();
    /* A silent link: what the shell says is lost on the way, the connection stays. */
    if (K.mute_shell) return;
    if (K.garbage_shell) {
        /* The shell's answers replaced by as many bytes of garbage. */
        say_junk(n);
        return;
    }
    memcpy(buf, carry, carrylen);
    memcpy(buf + carrylen, p, n);
    n += carrylen;
    carrylen = 0;
    load_knobs();
    size_t start = 0;
    for (size_t i = 0; i < n; i++) {
        if (buf[i] != 'Q') continue;
        size_t left = n - i;
        if (left < 3) {
            if (memcmp(buf + i, "QB>", left) == 0 && (K.prompt_never || K.prompt_delay_ms > 0)) {
                write_all(1, buf + start, i - start);
                memcpy(carry, buf + i, left);
                carrylen = left;
                return;
            }
            continue;
        }
        if (memcmp(buf + i, "QB>", 3) != 0) continue;
        if (left > 3 && buf[i + 3] == '"') continue;
        write_all(1, buf + start, i - start);
        if (K.prompt_never) {
            start = i + 3;
        } else {
            sleep_ms(K.prompt_delay_ms);
            start = i;
        }
        i += 2;
    }
    write_all(1, buf + start, n - start);
}

static void relay(pid_t child) {
    struct termios raw;
    if (tcgetattr(0, &raw) == 0) {
        cfmakeraw(&raw);
        tcsetattr(0, TCSANOW, &raw);
    }
    log_fd = openat(CTL_FD, "commands", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    int last_cr = 0;
    for (;;) {
        if (winch) {
            winch = 0;
            struct winsize ws;
            if (ioctl(0, TIOCGWINSZ, &ws) == 0) ioctl(master, TIOCSWINSZ, &ws);
        }
        struct pollfd pf[2] = {{0, POLLIN, 0}, {master, POLLIN, 0}};
        int r = poll(pf, 2, -1);
        if (r < 0) {
            if (errno == EINTR) continue;
            break;
        }
        if (pf[1].revents) {
            char buf[8192];
            ssize_t n = read(master, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break; /* the shell has gone */
            out_shell(buf, (size_t)n);
        }
        if (pf[0].revents) {
            char in[4096], pass[4096];
            ssize_t n = read(0, in, sizeof in);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break; /* the connection has gone */
            size_t m = 0;
            int drop = 0;
            for (ssize_t i = 0; i < n; i++) {
                char c = in[i];
                /* A CR LF that telnetd passed on in two reads is still one line end. */
                if (c == '\n' && last_cr) {
                    last_cr = 0;
                    continue;
                }
                last_cr = c == '\r';
                pass[m++] = c;
                if (c == '\r' || c == '\n') {
                    record_line();
                    load_knobs();
                    if (K.drop_after_lines > 0 && lines_in >= K.drop_after_lines) {
                        drop = 1;
                        break;
                    }
                    if (K.drop_at_line > 0 || K.reboot_at_line > 0) {
                        long at = logged_lines();
                        if (K.reboot_at_line > 0 && at == K.reboot_at_line) {
                            request_reboot(at);
                            drop = 1;
                            break;
                        }
                        if (K.drop_at_line > 0 && at == K.drop_at_line) {
                            drop = 1;
                            break;
                        }
                    }
                } else if (linelen < sizeof linebuf) {
                    linebuf[linelen++] = c;
                }
            }
            write_all(master, pass, m);
            if (drop) {
                sleep_ms(50);
                break;
            }
        }
    }
    kill(-child, SIGHUP);
    kill(child, SIGHUP);
    close(master);
}

int main(void) {
    signal(SIGPIPE, SIG_IGN);
    load_config();
    if (login_dialogue() < 0) return 1;

    master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master < 0 || grantpt(master) < 0 || unlockpt(master) < 0) {
        say("cannot open a terminal\n");
        return 1;
    }
    const char* slave_name = ptsname(master);
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        setsid();
        int s = open(slave_name, O_RDWR);
        if (s < 0) _exit(127);
        ioctl(s, TIOCSCTTY, 0);
        struct winsize ws;
        if (ioctl(0, TIOCGWINSZ, &ws) == 0) ioctl(s, TIOCSWINSZ, &ws);
        dup2(s, 0);
        dup2(s, 1);
        dup2(s, 2);
        if (s > 2) close(s);
        close(CTL_FD);
        if (chdir("/") < 0) _exit(127);
        signal(SIGPIPE, SIG_DFL);
        clearenv();
        setenv("HOME", "/", 1);
        setenv("PATH", "/sbin:/bin:/usr/sbin:/usr/bin", 1);
        setenv("SHELL", "/bin/sh", 1);
        setenv("USER", user, 1);
        setenv("LOGNAME", user, 1);
        setenv("TERM", "dumb", 1);
        setenv("QEMU_CPU", "405", 1);
        execl("/bin/sh", "-sh", (char*)NULL);
        _exit(127);
    }
    struct sigaction sa;
    memset(&sa, 0, sizeof sa);
    sa.sa_handler = on_winch;
    sigaction(SIGWINCH, &sa, NULL);
    relay(child);
    int status;
    while (waitpid(child, &status, WNOHANG) == 0) {
        kill(child, SIGKILL);
        sleep_ms(5);
    }
    return 0;
}
