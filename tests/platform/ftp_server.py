"""FTP peer for the FTP client tests: pyftpdlib on an ephemeral 127.0.0.1 port, rooted in a folder.

Prints the port on its first output line. Writes one line per event to the log file:
"CONNECT", "DISCONNECT" and "CMD <command line>" (the password masked).
"SITE HANGUP" answers 200 and closes the session a moment later, as a receiver that goes away.
"SITE SLOW" answers 200 half a second later, as a busy receiver.
"""
import argparse
import logging
import os
import sys
import threading

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

parser = argparse.ArgumentParser()
parser.add_argument("--root", required=True)
parser.add_argument("--log", required=True)
parser.add_argument("--user", default="root")
parser.add_argument("--password", default="pw")
parser.add_argument("--nlst", choices=["bare", "dot", "full", "cut"], default="bare")
args = parser.parse_args()

log = open(args.log, "a", buffering=1)


class Handler(FTPHandler):
    auth_failed_timeout = 0
    last_arg = ""
    proto_cmds = dict(FTPHandler.proto_cmds)
    proto_cmds["SITE HANGUP"] = dict(perm=None, auth=True, arg=None, help="Syntax: SITE HANGUP")
    proto_cmds["SITE SLOW"] = dict(perm=None, auth=True, arg=None, help="Syntax: SITE SLOW")

    def ftp_SITE_HANGUP(self, arg):
        self.respond("200 Hanging up.")
        self.ioloop.call_later(0.1, self.close)

    def ftp_SITE_SLOW(self, arg):
        self.ioloop.call_later(0.5, self.respond, "200 Done slowly.")

    def on_connect(self):
        log.write("CONNECT\n")

    def on_disconnect(self):
        log.write("DISCONNECT\n")

    def pre_process_command(self, line, cmd, arg):
        shown = "PASS ***" if cmd == "PASS" else line
        log.write("CMD %s\n" % shown)
        self.last_arg = arg
        return FTPHandler.pre_process_command(self, line, cmd, arg)

    def ftp_NLST(self, path):
        # Some receivers' servers answer "./name" or "dir/name" instead of bare names.
        if args.nlst == "bare" or not self.fs.isdir(path):
            return FTPHandler.ftp_NLST(self, path)
        prefix = "./" if args.nlst == "dot" else self.last_arg.rstrip("/") + "/"
        names = sorted(self.fs.listdir(path))
        data = "".join(prefix + n + "\r\n" for n in names).encode("utf8")
        if args.nlst == "cut":
            # A listing whose data connection broke inside its last name, the server unaware.
            data = "".join(n + "\r\n" for n in names).encode("utf8")[:-4]
        self.push_dtp_data(data, cmd="NLST")
        return path


authorizer = DummyAuthorizer()
authorizer.add_user(args.user, args.password, os.path.abspath(args.root), perm="elradfmwMT")
Handler.authorizer = authorizer
Handler.banner = "test server ready."

logging.basicConfig(level=logging.ERROR)


def exit_with_parent():
    # The test keeps our stdin open; when it ends, even by a crash, so do we.
    sys.stdin.buffer.read()
    os._exit(0)


threading.Thread(target=exit_with_parent, daemon=True).start()

server = FTPServer(("127.0.0.1", 0), Handler)
print(server.socket.getsockname()[1], flush=True)
server.serve_forever()
