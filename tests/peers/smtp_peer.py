#!/usr/bin/python3
"""SMTP test peer for Corvanta's integration tests (Debian python3-aiosmtpd 1.4.x).

Run it with /usr/bin/python3 (Debian's interpreter, where python3-aiosmtpd lives).
Modes:  plain     no TLS; AUTH PLAIN offered on the clear connection
        starttls  clear connection offering STARTTLS; AUTH only after STARTTLS
        smtps     implicit TLS from the first byte
AUTH PLAIN is required before MAIL (530 5.7.0 otherwise); LOGIN is not offered
unless --allow-login. Each accepted message is stored in MAILDIR as NNNN.json
(envelope, login, TLS flag) and then NNNN.eml (the DATA bytes, dot-unstuffed);
both appear atomically (temp name + rename), so tests wait for NNNN.eml.
Prints "READY <port>" on stdout when connections are accepted. SIGTERM/SIGINT
stop it with exit code 0; a port already in use exits 1 at once.
"""
import argparse, json, logging, os, signal, socket, ssl, sys, threading, warnings

warnings.filterwarnings("ignore")                      # "AUTH without TLS" warnings
logging.getLogger("mail.log").setLevel(logging.ERROR)

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, LoginPassword

ap = argparse.ArgumentParser()
ap.add_argument("--host", default="127.0.0.1")
ap.add_argument("--port", type=int, required=True)
ap.add_argument("--mode", choices=["plain", "starttls", "smtps"], required=True)
ap.add_argument("--user", required=True)
ap.add_argument("--password", required=True)
ap.add_argument("--maildir", required=True)
ap.add_argument("--cert")
ap.add_argument("--key")
ap.add_argument("--require-starttls", action="store_true",
                help="starttls mode: refuse everything but EHLO/NOOP/QUIT before STARTTLS")
ap.add_argument("--allow-login", action="store_true", help="offer AUTH LOGIN too")
args = ap.parse_args()
os.makedirs(args.maildir, exist_ok=True)

lock = threading.Lock()
counter = [0]


def authenticator(server, session, envelope, mechanism, auth_data):
    ok = (isinstance(auth_data, LoginPassword)
          and auth_data.login == args.user.encode()
          and auth_data.password == args.password.encode())
    return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)


def atomic_write(path, data):
    with open(path + ".tmp", "wb") as f:
        f.write(data)
    os.rename(path + ".tmp", path)


class Handler:
    async def handle_DATA(self, server, session, envelope):
        with lock:
            counter[0] += 1
            base = os.path.join(args.maildir, "%04d" % counter[0])
        login = getattr(session.auth_data, "login", None)
        data = envelope.original_content or envelope.content or b""
        meta = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "auth_login": login.decode() if isinstance(login, bytes) else login,
            "tls": session.ssl is not None or args.mode == "smtps",
            "peer": list(session.peer) if session.peer else None,
            "size": len(data),
        }
        atomic_write(base + ".json", json.dumps(meta).encode())
        atomic_write(base + ".eml", data)
        return "250 Message accepted for delivery"


tls_ctx = None
if args.mode in ("starttls", "smtps"):
    if not (args.cert and args.key):
        sys.exit("--cert and --key are required for mode " + args.mode)
    tls_ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    tls_ctx.load_cert_chain(args.cert, args.key)

kw = dict(hostname=args.host, port=args.port, server_hostname="corvanta-test-smtp",
          authenticator=authenticator, auth_required=True,
          auth_exclude_mechanism=[] if args.allow_login else ["LOGIN"])
if args.mode == "plain":
    kw["auth_require_tls"] = False          # allow AUTH on the clear connection
elif args.mode == "starttls":
    kw["tls_context"] = tls_ctx             # advertises STARTTLS
    kw["auth_require_tls"] = True           # AUTH advertised/accepted only after STARTTLS
    kw["require_starttls"] = args.require_starttls
else:
    kw["ssl_context"] = tls_ctx             # implicit TLS on the listening socket
    kw["auth_require_tls"] = False          # 1.4.x does not count implicit TLS as TLS

# Fail fast on a taken port (Controller.start() would first wait 5 s).
probe = socket.socket(socket.AF_INET6 if ":" in args.host else socket.AF_INET)
probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)       # as asyncio does
try:
    probe.bind((args.host, args.port))
except OSError as e:
    sys.exit("cannot bind %s:%d: %s" % (args.host, args.port, e))
finally:
    probe.close()

signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM, signal.SIGINT})  # before threads
controller = Controller(Handler(), **kw)
controller.start()
print("READY %d" % args.port, flush=True)
signal.sigwait({signal.SIGTERM, signal.SIGINT})
controller.stop()
