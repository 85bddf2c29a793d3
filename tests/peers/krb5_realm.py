#!/usr/bin/env python3
"""A throw-away Kerberos realm for the SNC tests.

Makes a realm "ZOR.TEST" in a new temporary directory (database, stash,
principals, keytab), starts the KDC on a free loopback port and prints the
environment a client needs, one NAME=VALUE line each, then "READY". It keeps
the KDC running until its standard input closes (the test ended or died),
then stops it and removes the directory. Nothing is looked up in DNS.

Principals: alice, bob and zorsrv/host1 in the keytab (service and client
keytab alike); carol exists in the realm but not in the keytab.
The acceptors' replay cache (KRB5RCACHEDIR) is a folder inside that
directory, so that it goes with the realm instead of staying in /var/tmp.
On any failure it prints "SKIP <reason>" and exits.
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

REALM = "ZOR.TEST"
IN_KEYTAB = ["alice", "bob", "zorsrv/host1"]
NOT_IN_KEYTAB = ["carol"]


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def run(cmd, env):
    r = subprocess.run(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                       stdin=subprocess.DEVNULL, timeout=60)
    if r.returncode != 0:
        raise RuntimeError("%s: %s" % (" ".join(cmd), r.stdout.decode(errors="replace")[-300:]))


def write_conf(conf, kdcconf, top, port):
    with open(conf, "w") as f:
        f.write("[libdefaults]\n default_realm = %s\n dns_lookup_kdc = false\n"
                " dns_lookup_realm = false\n rdns = false\n dns_canonicalize_hostname = false\n"
                " udp_preference_limit = 1\n"
                "[realms]\n %s = {\n  kdc = 127.0.0.1:%d\n }\n" % (REALM, REALM, port))
    with open(kdcconf, "w") as f:
        f.write("[kdcdefaults]\n kdc_listen = 127.0.0.1:%d\n kdc_tcp_listen = 127.0.0.1:%d\n"
                "[realms]\n %s = {\n  database_name = %s/principal\n  key_stash_file = %s/stash\n"
                "  acl_file = %s/kadm5.acl\n  kdc_listen = 127.0.0.1:%d\n"
                "  kdc_tcp_listen = 127.0.0.1:%d\n }\n"
                "[logging]\n kdc = FILE:%s/kdc.log\n"
                % (port, port, REALM, top, top, top, port, port, top))
    return port


def listens(pid, port):
    """Whether process pid holds the loopback TCP listener on port. Another
    realm's KDC may take the port between its choice and our start (ours
    then cannot bind it): a connect alone would not tell the two apart, and
    our clients would ask a KDC that does not know our keys."""
    inodes = set()
    try:
        with open("/proc/net/tcp") as f:
            for line in f.readlines()[1:]:
                cols = line.split()
                if cols[1] == "0100007F:%04X" % port and cols[3] == "0A":
                    inodes.add("socket:[%s]" % cols[9])
        fds = "/proc/%d/fd" % pid
        return any(os.readlink(os.path.join(fds, fd)) in inodes for fd in os.listdir(fds))
    except OSError:
        return False


def stop_kdc(kdc):
    kdc.send_signal(signal.SIGTERM)
    try:
        kdc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        kdc.kill()


def start_kdc(port, env):
    """The KDC once it listens on port itself, else None."""
    kdc = subprocess.Popen(["krb5kdc", "-n", "-r", REALM], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.time() + 30
    while time.time() < deadline and kdc.poll() is None:
        if listens(kdc.pid, port):
            return kdc
        time.sleep(0.05)
    stop_kdc(kdc)
    return None


def main():
    for tool in ("kdb5_util", "kadmin.local", "krb5kdc"):
        if shutil.which(tool) is None and not os.path.exists("/usr/sbin/" + tool):
            print("SKIP %s not installed (scripts/deps.sh installs krb5-kdc, krb5-admin-server)" % tool,
                  flush=True)
            return
    os.environ["PATH"] = os.environ.get("PATH", "") + ":/usr/sbin"
    top = tempfile.mkdtemp(prefix="zor_krb5_")
    kdc = None
    try:
        conf = os.path.join(top, "krb5.conf")
        kdcconf = os.path.join(top, "kdc.conf")
        keytab = os.path.join(top, "zor.keytab")
        rcache = os.path.join(top, "rcache")
        os.mkdir(rcache, 0o700)
        port = write_conf(conf, kdcconf, top, free_port())
        env = dict(os.environ, KRB5_CONFIG=conf, KRB5_KDC_PROFILE=kdcconf)
        run(["kdb5_util", "create", "-s", "-r", REALM, "-P", "zor-master-" + str(os.getpid())], env)
        for p in IN_KEYTAB + NOT_IN_KEYTAB:
            run(["kadmin.local", "-r", REALM, "-q", "addprinc -randkey %s" % p], env)
        for p in IN_KEYTAB:
            run(["kadmin.local", "-r", REALM, "-q", "ktadd -k %s %s" % (keytab, p)], env)
        # The database does not depend on the port: a KDC that lost its
        # port to another starts again on a new one.
        for attempt in range(5):
            if attempt > 0:
                port = write_conf(conf, kdcconf, top, free_port())
            kdc = start_kdc(port, env)
            if kdc is not None:
                break
        if kdc is None:
            raise RuntimeError("the KDC did not listen on a port of its own")
        out = {
            "KRB5_CONFIG": conf,
            "KRB5_KDC_PROFILE": kdcconf,
            "KRB5_KTNAME": "FILE:" + keytab,
            "KRB5_CLIENT_KTNAME": "FILE:" + keytab,
            "KRB5CCNAME": "FILE:" + os.path.join(top, "ccache"),
            "KRB5RCACHEDIR": rcache,
            "KRB5_REALM": REALM,
        }
        for k, v in out.items():
            print("%s=%s" % (k, v))
        print("READY", flush=True)
        sys.stdin.read()
    except Exception as e:  # the caller skips with the reason
        print("SKIP cannot make a Kerberos realm: %s" % e, flush=True)
    finally:
        if kdc is not None:
            stop_kdc(kdc)
        shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    main()
