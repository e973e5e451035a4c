#!/usr/bin/python3
"""A real FTP server on loopback standing in for the update server (pyftpdlib).

Usage: /usr/bin/python3 ftp_server.py --root DIR --user NAME --password TEXT
                                      [--mode normal|slow|stall|short] [--paced GLOB]
                                      [--stall-after BYTES]
                                      [--lifetime SECONDS]

Serves DIR read-only to one account on 127.0.0.1 at a free port, prints that port alone on the first
line of standard output once it listens, then one line "USER <name>" for every login attempt (the
password is never printed), "RETR <path>" for every download and "SIZE <path>" for every size query
(a client asks for the size first and does not ask for a file that has none), with the path as the
client sent it. Exits by itself after --lifetime seconds (default 60).

Modes, applied to the files whose name matches --paced (default "*.bin"); other files go at full speed:
  normal  no pacing;
  slow    128 bytes every 0.1 s: slow, but bytes keep coming;
  stall   the first --stall-after bytes (default 1024), then nothing more while the connection stays open;
  short   the first --stall-after bytes, then the transfer is reported complete.
"""

import argparse
import fnmatch
import logging
import os
import sys
import threading

try:
    from pyftpdlib.authorizers import DummyAuthorizer
    from pyftpdlib.handlers import DTPHandler, FTPHandler
    from pyftpdlib.servers import FTPServer
except ImportError as error:  # python3-pyftpdlib missing
    print(f"pyftpdlib is not available: {error}", file=sys.stderr, flush=True)
    sys.exit(77)

SLOW_CHUNK = 128
SLOW_INTERVAL_S = 0.1


class PacedDTPHandler(DTPHandler):
    """Data channel that paces or stops the sending of matching files."""

    mode = "normal"
    paced = "*.bin"
    stall_after = 1024

    def __init__(self, sock, cmd_channel):
        super().__init__(sock, cmd_channel)
        self._paced_sent = 0
        self._resume = None

    def use_sendfile(self):
        return False

    def _is_paced(self):
        name = os.path.basename(getattr(self.file_obj, "name", "") or "")
        return self.mode != "normal" and fnmatch.fnmatch(name, self.paced)

    def _pause(self, seconds):
        self.del_channel()
        if seconds is not None:
            self._resume = self.ioloop.call_later(
                seconds, lambda: self.add_channel(events=self.ioloop.WRITE), _errback=self.handle_error)

    def send(self, data):
        if not self._is_paced():
            return super().send(data)
        if self.mode == "slow":
            sent = super().send(data[:SLOW_CHUNK])
            self._pause(SLOW_INTERVAL_S)
            return sent
        # stall and short: the first bytes go out, then the channel is no longer served, or closed
        # as if the file had ended there
        room = self.stall_after - self._paced_sent
        if room <= 0:
            self._cut_off()
            return 0
        sent = super().send(data[:room])
        self._paced_sent += sent
        if self._paced_sent >= self.stall_after:
            self._cut_off()
        return sent

    def _cut_off(self):
        self._pause(None)
        if self.mode == "short" and self._resume is None:
            # Outside send(): with nothing left to send, the close reports a complete transfer.
            self._resume = self.ioloop.call_later(0, self._end_early, _errback=self.handle_error)

    def _end_early(self):
        self.discard_buffers()
        self.handle_close()

    def close(self):
        if self._resume is not None and not self._resume.cancelled:
            self._resume.cancel()
        super().close()


class LoggingFTPHandler(FTPHandler):
    dtp_handler = PacedDTPHandler
    auth_failed_timeout = 0.2  # the default 3 s per wrong password only slows the tests down

    def pre_process_command(self, line, cmd, arg):
        # Every login attempt, download and size query, also for files that do not exist.
        if cmd.upper() in ("USER", "RETR", "SIZE"):
            print(cmd.upper() + " " + (arg or ""), flush=True)
        return super().pre_process_command(line, cmd, arg)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--user", required=True)
    parser.add_argument("--password", required=True)
    parser.add_argument("--mode", choices=("normal", "slow", "stall", "short"), default="normal")
    parser.add_argument("--paced", default="*.bin")
    parser.add_argument("--stall-after", type=int, default=1024)
    parser.add_argument("--lifetime", type=float, default=60.0)
    args = parser.parse_args()

    logging.basicConfig(level=logging.WARNING)
    authorizer = DummyAuthorizer()
    authorizer.add_user(args.user, args.password, os.path.abspath(args.root), perm="elr")
    PacedDTPHandler.mode = args.mode
    PacedDTPHandler.paced = args.paced
    PacedDTPHandler.stall_after = args.stall_after
    LoggingFTPHandler.authorizer = authorizer
    LoggingFTPHandler.banner = "update server ready"

    server = FTPServer(("127.0.0.1", 0), LoggingFTPHandler)
    print(server.address[1], flush=True)

    # Never outlive the test that started it.
    timer = threading.Timer(args.lifetime, lambda: os._exit(0))
    timer.daemon = True
    timer.start()
    server.serve_forever(timeout=None, handle_exit=False)


if __name__ == "__main__":
    main()
