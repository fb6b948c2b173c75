#!/usr/bin/python3
"""FTP server of the simulated receiver: pyftpdlib rooted at the receiver's root.

ftpd.py ROOT CONTROL_DIR [PORT]
CONTROL_DIR holds config (user and password, one a line) and knobs (name=value lines, re-read on
every command); every command with its replies goes to CONTROL_DIR/ftp.log, the password masked.
"""
import os
import sys

from pyftpdlib.handlers import asynchat  # the module pyftpdlib's handlers are built on

from pyftpdlib.authorizers import AuthenticationFailed, DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler
from pyftpdlib.servers import FTPServer

ROOT, CTL = sys.argv[1], sys.argv[2]
PORT = int(sys.argv[3]) if len(sys.argv) > 3 else 21

_knobs = {"stamp": None, "values": {}}


def knobs():
    path = os.path.join(CTL, "knobs")
    try:
        st = os.stat(path)
    except OSError:
        return _knobs["values"]
    stamp = (st.st_ino, st.st_mtime_ns, st.st_size)
    if stamp != _knobs["stamp"]:
        values = {}
        with open(path, encoding="utf-8", errors="replace") as f:
            for line in f:
                name, sep, value = line.rstrip("\n").partition("=")
                if sep:
                    values[name] = value
        _knobs["stamp"], _knobs["values"] = stamp, values
    return _knobs["values"]


def knob(name):
    return knobs().get(name, "")


def names_match(value, receiver_path):
    """A knob naming a file or folder: '*' for all, an absolute receiver path, or a bare name."""
    if not value:
        return False
    if value == "*":
        return True
    if value.startswith("/"):
        return os.path.normpath(value) == os.path.normpath(receiver_path)
    return os.path.basename(receiver_path.rstrip("/")) == value


# The receiver keeps bytes: names and the login are Latin-1 bytes, read here (and in every command)
# as UTF-8 with the bytes that are not UTF-8 kept as they are, so they reach the disk unchanged.
BYTES = "surrogateescape"
with open(os.path.join(CTL, "config"), "rb") as f:
    USER, PASSWORD = (f.read().decode("utf-8", BYTES).split("\n") + ["", ""])[:2]

log_file = open(os.path.join(CTL, "ftp.log"), "a", encoding="utf-8", errors=BYTES, buffering=1)


# --- fault injection by count (knobs ftp_drop_at_cmd, ftp_fail_at_cmd, ftp_reboot_at_cmd,
# ftp_cut_at_transfer). Commands and transfers are counted over every session since the log was
# last cleared, in control files, so the counts go on across the receiver's restarts (a restart
# starts a new server process).
def _bump(name):
    path = os.path.join(CTL, name)
    try:
        with open(path, encoding="utf-8") as f:
            n = int(f.read().strip() or "0")
    except (OSError, ValueError):
        n = 0
    n += 1
    with open(path + ".new", "w", encoding="utf-8") as f:
        f.write("%d\n" % n)
    os.replace(path + ".new", path)
    return n


def _knob_is(name, n):
    try:
        return int(knob(name) or "0") == n
    except ValueError:
        return False


def _request_reboot(why):
    """The receiver goes down, as when rb asks the front processor (the supervisor sees it)."""
    with open(os.path.join(ROOT, "dev/dbox/fp0.reboots"), "a", encoding="utf-8") as f:
        f.write("ftp %s\n" % why)


TRANSFER_COMMANDS = ("STOR", "RETR", "NLST", "LIST", "MLSD", "APPE", "STOU")
# --- end of fault injection by count


class Authorizer(DummyAuthorizer):
    def validate_authentication(self, username, password, handler):
        if knob("ftp_refuse_login") not in ("", "0"):
            raise AuthenticationFailed("Authentication failed.")
        return DummyAuthorizer.validate_authentication(self, username, password, handler)


class CuttingDTP(DTPHandler):
    """Data channel that can break off a transfer after a number of bytes (knob ftp_cut_file)."""

    def _maybe_cut(self, moved):
        cut = getattr(self.cmd_channel, "sim_cut", None)
        if cut is not None and moved > cut:
            self.cmd_channel.sim_cut = None
            self._resp = ("426 Connection closed; transfer aborted.", lambda *a, **k: None)
            reboot = getattr(self.cmd_channel, "sim_cut_reboot", False)
            self.cmd_channel.sim_cut_reboot = False
            self.close()
            if reboot:
                # The whole receiver goes: the control connection after the 426, then the restart.
                self.cmd_channel.close_when_done()
                _request_reboot("cut")

    def handle_read(self):
        DTPHandler.handle_read(self)
        if not self._closed:
            self._maybe_cut(self.tot_bytes_received)

    handle_read_event = handle_read  # the base class binds its own handle_read here

    def send(self, data):
        n = DTPHandler.send(self, data)
        if not self._closed:
            self._maybe_cut(self.tot_bytes_sent)
        return n


class EndlessProducer:
    """Data without end, as from a hostile server: the same piece again and again."""

    def __init__(self, piece):
        self._piece = piece

    def more(self):
        return self._piece


class UnbufferedFS(AbstractedFS):
    """Uploads written straight through, so a full file system refuses them at once (426), as the
    receiver's server does, instead of failing later when the file is closed without a reply."""

    def open(self, filename, mode):
        if "w" in mode or "a" in mode:
            return WholeWriter(open(filename, mode, buffering=0))
        return AbstractedFS.open(self, filename, mode)


class WholeWriter:
    """An unbuffered file whose write writes everything or raises (a short write on a full file
    system goes on until the system says ENOSPC)."""

    def __init__(self, f):
        self._f = f

    def write(self, data):
        view = memoryview(data)
        while len(view):
            n = self._f.write(view)
            if not n:
                raise OSError(28, "No space left on device")
            view = view[n:]
        return len(data)

    def __getattr__(self, name):
        return getattr(self._f, name)


class Handler(FTPHandler):
    dtp_handler = CuttingDTP
    abstracted_fs = UnbufferedFS
    use_sendfile = False
    auth_failed_timeout = 0.1  # keeps tests of a refused login quick
    banner = "receiver FTP server ready."
    sim_cut = None
    sim_cut_reboot = False
    sim_last = "(connect)"
    sim_hold = False
    unicode_errors = BYTES

    def __init__(self, conn, server, ioloop=None):
        if knob("ftp_no_site") not in ("", "0"):
            try:
                self.timeout = int(knob("ftp_idle_sec") or "120")
            except ValueError:
                self.timeout = 120
        FTPHandler.__init__(self, conn, server, ioloop)

    def push(self, s):
        # A reply may name a Latin-1 file.
        asynchat.async_chat.push(self, s.encode("utf-8", BYTES))

    def pre_process_command(self, line, cmd, arg):
        self.sim_last = "PASS ****" if cmd.upper() == "PASS" else line
        # --- fault injection by count
        n = _bump("ftp.count")
        if _knob_is("ftp_drop_at_cmd", n):
            log_file.write("%s => (connection dropped)\n" % self.sim_last)
            self.close()
            return None
        if _knob_is("ftp_reboot_at_cmd", n):
            log_file.write("%s => (receiver restarting)\n" % self.sim_last)
            self.close()
            _request_reboot("command %d" % n)
            return None
        if _knob_is("ftp_fail_at_cmd", n):
            self.respond("550 Refused.")
            return None
        if cmd.upper() in TRANSFER_COMMANDS and _knob_is("ftp_cut_at_transfer", _bump("ftp.transfers")):
            self.sim_cut_reboot = True
        # --- end of fault injection by count
        if knob("ftp_no_site") not in ("", "0"):
            # busybox ftpd knows no SITE command at all.
            if cmd == "SITE":
                self.respond("500 Unknown command")
                return None
            # Its STOR opens the path as it is, following a link there, chrooted at the root.
            if cmd == "STOR" and arg:
                arg = self._followed(self.fs.ftpnorm(arg))
        return FTPHandler.pre_process_command(self, line, cmd, arg)

    def _followed(self, path):
        """The receiver path with every symbolic link on it followed, an absolute target taken within
        the root (as a server chrooted there sees it)."""
        todo = [c for c in path.split("/") if c]
        done = []
        hops = 0
        while todo:
            c = todo.pop(0)
            if c == ".":
                continue
            if c == "..":
                if done:
                    done.pop()
                continue
            real = os.path.join(ROOT, *done, c)
            if os.path.islink(real) and hops < 40:
                hops += 1
                target = os.readlink(real)
                if target.startswith("/"):
                    done = []
                todo = [t for t in target.split("/") if t] + todo
                continue
            done.append(c)
        return "/" + "/".join(done)

    def on_file_received(self, file):
        # A server that loses the end of an upload, yet reports it complete.
        if names_match(knob("ftp_short_store"), self._receiver_path(file)):
            os.truncate(file, os.path.getsize(file) // 2)

    def on_login(self, username):
        # A server whose login folder is not the root.
        home = knob("ftp_home")
        if home:
            self.fs.cwd = home

    def _cut_at_once(self):
        """A cut transfer with no bytes to cut (a listing, an empty file): 426, both connections
        closed, the receiver restarting."""
        self.sim_cut_reboot = False
        self.respond("426 Connection closed; transfer aborted.")
        if self._dtp_acceptor is not None:
            self._dtp_acceptor.close()
            self._dtp_acceptor = None
        if self.data_channel is not None:
            self.data_channel.close()
        self.close_when_done()
        _request_reboot("cut")

    def respond(self, resp, logfun=None):
        if self.sim_hold and resp.startswith("226"):
            # The end of a stored upload held back (knob ftp_hold_reply), as a stalled link does.
            self.sim_hold = False
            try:
                ms = int(knob("ftp_hold_ms") or "0")
            except ValueError:
                ms = 0
            log_file.write("%s => (reply held %d ms)\n" % (self.sim_last, ms))
            self.ioloop.call_later(ms / 1000.0, self._held_reply, resp)
            return None
        log_file.write("%s => %s\n" % (self.sim_last, resp.replace("\r\n", " / ")))
        if logfun is None:
            return FTPHandler.respond(self, resp)
        return FTPHandler.respond(self, resp, logfun=logfun)

    def _held_reply(self, resp):
        if not self._closed:
            try:
                self.respond(resp)
            except Exception:
                pass

    def _receiver_path(self, fs_path):
        try:
            return self.fs.fs2ftp(fs_path)
        except Exception:
            return fs_path

    def _transfer_refused(self, file):
        path = self._receiver_path(file)
        if names_match(knob("ftp_refuse_file"), path):
            self.respond("550 Permission denied.")
            return True
        self.sim_cut = 0 if self.sim_cut_reboot else None
        if names_match(knob("ftp_cut_file"), path):
            try:
                self.sim_cut = int(knob("ftp_cut_bytes") or "0")
            except ValueError:
                self.sim_cut = 0
        return False

    def ftp_STOR(self, file, mode="w"):
        if names_match(knob("ftp_fail_upload"), self._receiver_path(file)):
            self.respond("550 Cannot create file.")
            return None
        if self._transfer_refused(file):
            return None
        self.sim_hold = names_match(knob("ftp_hold_reply"), self._receiver_path(file))
        return FTPHandler.ftp_STOR(self, file, mode)

    def ftp_SIZE(self, path):
        receiver_path = self._receiver_path(path)
        # A server without SIZE.
        if names_match(knob("ftp_no_size"), receiver_path):
            self.respond("500 Unknown command")
            return None
        # A server whose SIZE is wrong by ftp_size_lie_by bytes.
        if names_match(knob("ftp_size_lie"), receiver_path) and os.path.isfile(path):
            try:
                by = int(knob("ftp_size_lie_by") or "0")
            except ValueError:
                by = 0
            self.respond("213 %d" % max(0, os.path.getsize(path) + by))
            return None
        return FTPHandler.ftp_SIZE(self, path)

    def ftp_RETR(self, file):
        if names_match(knob("ftp_endless_get"), self._receiver_path(file)):
            self.push_dtp_data(EndlessProducer(b"\x55" * 65536), isproducer=True, cmd="RETR")
            return file
        if self.sim_cut_reboot and os.path.isfile(file) and os.path.getsize(file) == 0:
            return self._cut_at_once()
        if self._transfer_refused(file):
            return None
        return FTPHandler.ftp_RETR(self, file)

    def _listing_fails(self, path):
        if self.sim_cut_reboot:
            self._cut_at_once()
            return True
        if names_match(knob("ftp_fail_list"), self._receiver_path(path)):
            self.respond("550 Listing failed.")
            return True
        return False

    def ftp_NLST(self, path):
        if self._listing_fails(path):
            return None
        if names_match(knob("ftp_endless_list"), self._receiver_path(path)):
            names = b"".join(b"endless%06d.xml\r\n" % i for i in range(4096))
            self.push_dtp_data(EndlessProducer(names), isproducer=True, cmd="NLST")
            return path
        return FTPHandler.ftp_NLST(self, path)

    def ftp_LIST(self, path):
        if self._listing_fails(path):
            return None
        return FTPHandler.ftp_LIST(self, path)

    def ftp_MLSD(self, path):
        if self._listing_fails(path):
            return None
        return FTPHandler.ftp_MLSD(self, path)

    def ftp_CWD(self, path):
        if names_match(knob("ftp_fail_cwd"), self._receiver_path(path)):
            self.respond("550 Failed to change directory.")
            return None
        return FTPHandler.ftp_CWD(self, path)


def main():
    os.umask(0o022)  # uploads stored 0644, as the receiver's server stores them
    authorizer = Authorizer()
    authorizer.add_user(USER, PASSWORD, ROOT, perm="elradfmwMT")
    Handler.authorizer = authorizer
    server = FTPServer(("127.0.0.1", PORT), Handler)
    server.max_cons = 64
    # A fixed poll timeout: pyftpdlib's own (the next scheduled call) waits for ever when a call is
    # due at once (epoll "timeout or -1"), and the idle limit would never fire.
    server.serve_forever(timeout=0.5, handle_exit=True)


if __name__ == "__main__":
    main()
