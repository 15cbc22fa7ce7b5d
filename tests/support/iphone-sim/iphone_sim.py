#!/usr/bin/env python3
"""A simulated iPhone at the protocol level, for tests and for trying the program without one.

It listens on a Unix socket and speaks the device side of three protocols, so that the real
libimobiledevice (pointed at the socket with USBMUXD_SOCKET_ADDRESS=UNIX:PATH) reaches it as it
would reach a plugged-in device:

  usbmuxd   16-byte header + XML plist: ListDevices, Listen (Attached / Detached messages),
            Connect to a device port, ReadPairRecord, ReadBUID;
  lockdownd 4-byte big-endian length + plist on port 62078: QueryType, GetValue, ValidatePair,
            StartSession (TLS on the same connection), StartService, StopSession, Goodbye;
  AFC       40-byte "CFA6LPAA" packets on the port StartService hands out: device info,
            read directory, file info, open, read, seek, tell, close; read-only.

Each device serves a local folder. Its name and id come from the folder's ".simdevice" file
("DeviceName=...", "UniqueDeviceID=..."), which the device does not show. The pair record is
made with the openssl command when the simulator starts.

Commands, one per line on standard input (answers on standard output):
  add DIR [NAME]           another device (not attached); prints "device N UDID"
  attach N | detach N      plug in / unplug (sockets closed, Detached sent)
  fault N KIND [VALUE [PATH]]  unpaired on|off (off sends Paired, as after a pairing),
                           refuse-afc on|off,
                           detach-after BYTES (unplug once a read passes BYTES of file data),
                           read-error-after BYTES [PATH] (reads of files matching PATH fail)
  stats N                  prints "stats N key=value ..." (AFC requests by kind, bytes read)
  quit
"""

import argparse
import os
import plistlib
import shutil
import signal
import socket
import ssl
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import uuid

LOCKDOWN_PORT = 62078
AFC_PORT = 49152
CONFIG_NAME = ".simdevice"

# AFC operations and status codes.
AFC_MAGIC = b"CFA6LPAA"
AFC_HEADER = struct.Struct("<8sQQQQ")
OP_STATUS, OP_DATA, OP_READ_DIR = 0x01, 0x02, 0x03
OP_GET_FILE_INFO, OP_GET_DEVINFO = 0x0A, 0x0B
OP_FILE_OPEN, OP_FILE_OPEN_RES, OP_FILE_READ = 0x0D, 0x0E, 0x0F
OP_FILE_SEEK, OP_FILE_TELL, OP_FILE_TELL_RES, OP_FILE_CLOSE = 0x11, 0x12, 0x13, 0x14
E_SUCCESS, E_UNKNOWN_PACKET, E_INVALID_ARG = 0, 6, 7
E_READ_ERROR, E_NOT_FOUND, E_IS_DIR, E_PERM_DENIED = 4, 8, 9, 10
E_OP_NOT_SUPPORTED = 15
AFC_READ_ONLY = 1
OP_NAMES = {OP_READ_DIR: "readdir", OP_GET_FILE_INFO: "fileinfo", OP_GET_DEVINFO: "devinfo",
            OP_FILE_OPEN: "open", OP_FILE_READ: "read", OP_FILE_SEEK: "seek",
            OP_FILE_TELL: "tell", OP_FILE_CLOSE: "close"}
# One reply never carries more than this; a real device caps its reads too.
MAX_READ = 4 * 1024 * 1024

out_lock = threading.Lock()
# IPHONE_SIM_TRACE=1 writes every request to standard error.
TRACE = os.environ.get("IPHONE_SIM_TRACE") == "1"


def say(text):
    with out_lock:
        sys.stdout.write(text + "\n")
        sys.stdout.flush()


def recv_exact(sock, count):
    data = bytearray()
    while len(data) < count:
        chunk = sock.recv(count - len(data))
        if not chunk:
            raise ConnectionError("peer closed")
        data += chunk
    return bytes(data)


def make_pair_record(folder):
    """Root, host and device certificates as a pairing leaves them; returns (record, device
    certificate file, device key file)."""

    def run(*args):
        subprocess.run(["openssl", *args], check=True, cwd=folder,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    run("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", "root.key", "-out", "root.pem",
        "-days", "3650", "-subj", "/CN=Simulated Root")
    for name in ("host", "device"):
        run("req", "-newkey", "rsa:2048", "-nodes", "-keyout", name + ".key", "-out", name + ".csr",
            "-subj", "/CN=Simulated " + name)
        run("x509", "-req", "-in", name + ".csr", "-CA", "root.pem", "-CAkey", "root.key",
            "-set_serial", "1" if name == "host" else "2", "-days", "3650", "-out", name + ".pem")

    def read(name):
        with open(os.path.join(folder, name), "rb") as f:
            return f.read()

    record = {
        "DeviceCertificate": read("device.pem"),
        "HostCertificate": read("host.pem"),
        "HostPrivateKey": read("host.key"),
        "RootCertificate": read("root.pem"),
        "RootPrivateKey": read("root.key"),
        "HostID": str(uuid.uuid4()).upper(),
        "SystemBUID": str(uuid.uuid4()).upper(),
        "WiFiMACAddress": "00:00:00:00:00:00",
    }
    return record, os.path.join(folder, "device.pem"), os.path.join(folder, "device.key")


class Device:
    def __init__(self, number, folder, name=None):
        self.number = number
        self.root = os.path.realpath(folder)
        self.name, self.udid = "iPhone", "%040x" % (0x51A0000 + number)
        config = os.path.join(self.root, CONFIG_NAME)
        if os.path.isfile(config):
            with open(config, encoding="utf-8", errors="replace") as f:
                for line in f:
                    key, _, value = line.rstrip("\r\n").partition("=")
                    if key == "DeviceName" and value:
                        self.name = value
                    elif key == "UniqueDeviceID" and value:
                        self.udid = value
        if name:
            self.name = name
        self.attached = False
        self.unpaired = False
        self.refuse_afc = False
        self.detach_after = -1
        self.read_error_after = -1
        self.read_error_path = ""
        self.bytes_read = 0
        self.counts = {}
        self.sockets = set()
        self.lock = threading.Lock()

    def count(self, what):
        with self.lock:
            self.counts[what] = self.counts.get(what, 0) + 1

    def local_path(self, path):
        """The local file an AFC path names, or None when it would leave the folder: no ".."
        above the root, no symbolic link on the way (a link itself is shown as one, never
        followed), and the device's own config file stays hidden."""
        parts = []
        for part in path.split("/"):
            if part == "..":
                if not parts:
                    return None
                parts.pop()
            elif part not in ("", "."):
                parts.append(part)
        if parts and parts[0] == CONFIG_NAME:
            return None
        local = self.root
        for index, part in enumerate(parts):
            if index > 0 and os.path.islink(local):
                return None
            local = os.path.join(local, part)
        return local


class Simulator:
    def __init__(self, socket_path, state_dir):
        self.socket_path = socket_path
        self.devices = {}
        self.listeners = []
        self.lock = threading.Lock()
        self.record, cert, key = make_pair_record(state_dir)
        self.buid = self.record["SystemBUID"]
        self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.tls.load_cert_chain(cert, key)
        # As a device does, the host must show the certificate of its pairing.
        self.tls.verify_mode = ssl.CERT_REQUIRED
        self.tls.load_verify_locations(cadata=self.record["RootCertificate"].decode())
        # Devices accept the host's older ciphers.
        self.tls.set_ciphers("ALL:@SECLEVEL=0")
        self.server = None

    # ---- devices and notifications
    def add(self, folder, name=None):
        with self.lock:
            number = len(self.devices) + 1
            device = Device(number, folder, name)
            self.devices[number] = device
        return device

    def device(self, number):
        device = self.devices.get(number)
        if device is None:
            raise ValueError("no device %d" % number)
        return device

    def attached_message(self, device):
        return {"MessageType": "Attached", "DeviceID": device.number,
                "Properties": {"ConnectionSpeed": 480000000, "ConnectionType": "USB",
                               "DeviceID": device.number, "LocationID": 0, "ProductID": 0x12A8,
                               "SerialNumber": device.udid, "USBSerialNumber": device.udid}}

    def broadcast(self, message):
        with self.lock:
            listeners = list(self.listeners)
        for conn in listeners:
            try:
                conn.send_plist(message, 0)
            except OSError:
                pass

    def attach(self, device):
        if device.attached:
            return
        device.attached = True
        self.broadcast(self.attached_message(device))

    def detach(self, device):
        if not device.attached:
            return
        device.attached = False
        with device.lock:
            sockets = list(device.sockets)
            device.sockets.clear()
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        self.broadcast({"MessageType": "Detached", "DeviceID": device.number})

    # ---- usbmuxd
    def serve(self):
        if os.path.exists(self.socket_path):
            os.unlink(self.socket_path)
        self.server = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.server.bind(self.socket_path)
        self.server.listen(16)
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def accept_loop(self):
        while True:
            try:
                sock, _ = self.server.accept()
            except OSError:
                return
            threading.Thread(target=MuxClient(self, sock).run, daemon=True).start()


class MuxClient:
    """One client of the usbmuxd socket: requests until Listen or Connect turns it into a
    notification stream or a tunnel to a device port."""

    def __init__(self, sim, sock):
        self.sim = sim
        self.sock = sock
        self.write_lock = threading.Lock()

    def send_plist(self, message, tag):
        body = plistlib.dumps(message, fmt=plistlib.FMT_XML)
        with self.write_lock:
            self.sock.sendall(struct.pack("<IIII", 16 + len(body), 1, 8, tag) + body)

    def result(self, number, tag):
        self.send_plist({"MessageType": "Result", "Number": number}, tag)

    def run(self):
        try:
            while True:
                length, version, kind, tag = struct.unpack("<IIII", recv_exact(self.sock, 16))
                if length < 16 or length > 1 << 20:
                    return
                body = recv_exact(self.sock, length - 16)
                if version != 1 or kind != 8:
                    self.result(1, tag)
                    continue
                request = plistlib.loads(body)
                if self.handle(request, tag):
                    return
        except (ConnectionError, OSError, ValueError, plistlib.InvalidFileException,
                struct.error, ssl.SSLError):
            pass
        finally:
            with self.sim.lock:
                if self in self.sim.listeners:
                    self.sim.listeners.remove(self)
            try:
                self.sock.close()
            except OSError:
                pass

    def handle(self, request, tag):
        """Answers one request; True when the connection is done with (or handed over)."""
        sim = self.sim
        kind = request.get("MessageType")
        if kind == "ListDevices":
            with sim.lock:
                devices = [d for d in sim.devices.values() if d.attached]
            self.send_plist({"DeviceList": [sim.attached_message(d) for d in devices]}, tag)
        elif kind == "Listen":
            self.result(0, tag)
            with sim.lock:
                sim.listeners.append(self)
                devices = [d for d in sim.devices.values() if d.attached]
            for device in devices:
                self.send_plist(sim.attached_message(device), 0)
            # Nothing more is read; the socket now only carries notifications.
            while self.sock.recv(4096):
                pass
            return True
        elif kind == "ReadBUID":
            self.send_plist({"BUID": sim.buid}, tag)
        elif kind == "ReadPairRecord":
            device = next((d for d in sim.devices.values() if d.udid == request.get("PairRecordID")), None)
            if device is None or device.unpaired:
                self.result(2, tag)
            else:
                data = plistlib.dumps(sim.record, fmt=plistlib.FMT_BINARY)
                self.send_plist({"PairRecordData": data}, tag)
        elif kind == "Connect":
            device = sim.devices.get(request.get("DeviceID"))
            raw = request.get("PortNumber", 0)
            port = ((raw & 0xFF) << 8) | ((raw >> 8) & 0xFF)
            if device is None or not device.attached:
                self.result(2, tag)
            elif port not in (LOCKDOWN_PORT, AFC_PORT):
                self.result(3, tag)
            else:
                self.result(0, tag)
                with device.lock:
                    device.sockets.add(self.sock)
                try:
                    if port == LOCKDOWN_PORT:
                        Lockdown(sim, device, self.sock).run()
                    else:
                        Afc(sim, device, self.sock).run()
                finally:
                    with device.lock:
                        device.sockets.discard(self.sock)
                return True
        else:
            # SavePairRecord, DeletePairRecord and the rest: nothing is stored here.
            self.result(1, tag)
        return False


class Lockdown:
    def __init__(self, sim, device, sock):
        self.sim = sim
        self.device = device
        self.sock = sock
        self.session = None

    def send(self, message):
        body = plistlib.dumps(message, fmt=plistlib.FMT_XML)
        self.sock.sendall(struct.pack(">I", len(body)) + body)

    def receive(self):
        (length,) = struct.unpack(">I", recv_exact(self.sock, 4))
        if length > 1 << 20:
            raise ValueError("lockdown message too long")
        return plistlib.loads(recv_exact(self.sock, length))

    def values(self):
        d = self.device
        return {"DeviceName": d.name, "UniqueDeviceID": d.udid, "ProductVersion": "16.7",
                "BuildVersion": "20H19", "ProductType": "iPhone10,4", "DeviceClass": "iPhone",
                "HardwareModel": "D201AP", "SerialNumber": "SIM%09d" % d.number,
                "ActivationState": "Activated", "ProtocolVersion": "2", "CPUArchitecture": "arm64"}

    def run(self):
        while True:
            request = self.receive()
            verb = request.get("Request")
            self.device.count("lockdown")
            if TRACE:
                sys.stderr.write("lockdown %s\n" % {k: v for k, v in request.items() if k != "PairRecord"})
            reply = {"Request": verb}
            paired = (not self.device.unpaired and
                      request.get("PairRecord", {}).get("HostID", self.sim.record["HostID"]) ==
                      self.sim.record["HostID"])
            if verb == "QueryType":
                reply["Type"] = "com.apple.mobile.lockdown"
            elif verb == "GetValue":
                values = self.values()
                key = request.get("Key")
                if request.get("Domain"):
                    reply["Error"] = "MissingValue"
                elif key is None:
                    reply["Value"] = values
                elif key in values:
                    reply["Key"], reply["Value"] = key, values[key]
                else:
                    reply["Key"], reply["Error"] = key, "MissingValue"
            elif verb == "ValidatePair":
                if not paired:
                    reply["Error"] = "InvalidHostID"
            elif verb == "Pair":
                # The user has not tapped "Trust" on the device.
                reply["Error"] = "PairingDialogResponsePending" if self.device.unpaired else "InvalidHostID"
            elif verb == "StartSession":
                if not paired or request.get("HostID") != self.sim.record["HostID"]:
                    reply["Error"] = "InvalidHostID"
                else:
                    self.session = str(uuid.uuid4()).upper()
                    reply.update({"SessionID": self.session, "EnableSessionSSL": True})
                    self.send(reply)
                    self.sock = self.sim.tls.wrap_socket(self.sock, server_side=True)
                    continue
            elif verb == "StartService":
                service = request.get("Service")
                if self.session is None:
                    reply["Error"] = "NoRunningSession"
                elif service != "com.apple.afc" or self.device.refuse_afc:
                    reply["Error"] = "InvalidService"
                else:
                    reply.update({"Service": service, "Port": AFC_PORT})
            elif verb == "StopSession":
                self.session = None
                self.send(reply)
                if isinstance(self.sock, ssl.SSLSocket):
                    try:
                        self.sock = self.sock.unwrap()
                    except (OSError, ssl.SSLError, ValueError):
                        return
                continue
            elif verb == "Goodbye":
                self.send(reply)
                return
            else:
                reply["Error"] = "InvalidRequest"
            self.send(reply)


class Afc:
    def __init__(self, sim, device, sock):
        self.sim = sim
        self.device = device
        self.sock = sock
        self.files = {}
        self.next_handle = 1

    def send(self, number, operation, data=b"", payload=b""):
        size = AFC_HEADER.size + len(data)
        self.sock.sendall(AFC_HEADER.pack(AFC_MAGIC, size + len(payload), size, number, operation)
                          + data + payload)

    def status(self, number, code):
        self.send(number, OP_STATUS, struct.pack("<Q", code))

    def run(self):
        try:
            while True:
                magic, entire, this, number, operation = AFC_HEADER.unpack(recv_exact(self.sock, AFC_HEADER.size))
                if magic != AFC_MAGIC or this < AFC_HEADER.size or entire < this or entire > 1 << 24:
                    return
                data = recv_exact(self.sock, this - AFC_HEADER.size)
                recv_exact(self.sock, entire - this)
                self.device.count(OP_NAMES.get(operation, "other"))
                if TRACE:
                    sys.stderr.write("afc %s %s\n" % (OP_NAMES.get(operation, hex(operation)), data.hex()))
                self.handle(number, operation, data)
        finally:
            for handle in self.files.values():
                handle[0].close()

    def stat_path(self, path):
        local = self.device.local_path(path)
        if local is None:
            return None, E_PERM_DENIED
        try:
            return local, os.lstat(local)
        except OSError:
            return None, E_NOT_FOUND

    def handle(self, number, operation, data):
        device = self.device
        if operation == OP_GET_DEVINFO:
            usage = shutil.disk_usage(device.root)
            pairs = ["Model", "iPhone10,4", "FSTotalBytes", str(usage.total), "FSFreeBytes",
                     str(usage.free), "FSBlockSize", "4096"]
            self.send(number, OP_DATA, payload=b"".join(p.encode() + b"\0" for p in pairs))
        elif operation in (OP_READ_DIR, OP_GET_FILE_INFO):
            path = data.split(b"\0", 1)[0].decode("utf-8", "surrogateescape")
            local, st = self.stat_path(path)
            if local is None:
                return self.status(number, st)
            if operation == OP_GET_FILE_INFO:
                kind = ("S_IFDIR" if stat.S_ISDIR(st.st_mode) else "S_IFREG" if stat.S_ISREG(st.st_mode)
                        else "S_IFLNK" if stat.S_ISLNK(st.st_mode) else "S_IFIFO")
                pairs = ["st_size", str(st.st_size), "st_blocks", str(st.st_blocks), "st_nlink",
                         str(st.st_nlink), "st_ifmt", kind, "st_mtime", str(st.st_mtime_ns),
                         "st_birthtime", str(st.st_mtime_ns)]
                return self.send(number, OP_DATA, payload=b"".join(p.encode() + b"\0" for p in pairs))
            if not stat.S_ISDIR(st.st_mode):
                return self.status(number, E_INVALID_ARG)
            names = os.listdir(os.fsencode(local))
            if os.path.realpath(local) == device.root:
                names = [n for n in names if n != CONFIG_NAME.encode()]
            entries = [b".", b".."] + sorted(names)
            self.send(number, OP_DATA, payload=b"".join(n + b"\0" for n in entries))
        elif operation == OP_FILE_OPEN:
            if len(data) < 9:
                return self.status(number, E_INVALID_ARG)
            (mode,) = struct.unpack_from("<Q", data)
            path = data[8:].split(b"\0", 1)[0].decode("utf-8", "surrogateescape")
            if mode != AFC_READ_ONLY:
                # Read-only: nothing is ever written to this device.
                return self.status(number, E_PERM_DENIED)
            local, st = self.stat_path(path)
            if local is None:
                return self.status(number, st)
            if stat.S_ISDIR(st.st_mode):
                return self.status(number, E_IS_DIR)
            if not stat.S_ISREG(st.st_mode):
                return self.status(number, E_PERM_DENIED)
            try:
                f = os.fdopen(os.open(local, os.O_RDONLY | os.O_NOFOLLOW), "rb")
            except OSError:
                return self.status(number, E_PERM_DENIED)
            handle = self.next_handle
            self.next_handle += 1
            self.files[handle] = (f, path, [0])
            self.send(number, OP_FILE_OPEN_RES, struct.pack("<Q", handle))
        elif operation in (OP_FILE_READ, OP_FILE_SEEK, OP_FILE_TELL, OP_FILE_CLOSE):
            if len(data) < 8:
                return self.status(number, E_INVALID_ARG)
            (handle,) = struct.unpack_from("<Q", data)
            entry = self.files.get(handle)
            if entry is None:
                return self.status(number, E_INVALID_ARG)
            f, path, served = entry
            if operation == OP_FILE_CLOSE:
                f.close()
                del self.files[handle]
                return self.status(number, E_SUCCESS)
            if operation == OP_FILE_TELL:
                return self.send(number, OP_FILE_TELL_RES, struct.pack("<Q", f.tell()))
            if operation == OP_FILE_SEEK:
                if len(data) < 24:
                    return self.status(number, E_INVALID_ARG)
                whence, offset = struct.unpack_from("<Qq", data, 8)
                if whence > 2 or (whence == 0 and offset < 0):
                    return self.status(number, E_INVALID_ARG)
                f.seek(offset, whence)
                return self.status(number, E_SUCCESS)
            if len(data) < 16:
                return self.status(number, E_INVALID_ARG)
            (wanted,) = struct.unpack_from("<Q", data, 8)
            if device.detach_after >= 0 and device.bytes_read >= device.detach_after:
                # Unplugged in the middle of a read: no answer, the sockets close.
                device.detach_after = -1
                self.sim.detach(device)
                raise ConnectionError("detached")
            if (device.read_error_after >= 0 and device.read_error_path in path
                    and served[0] >= device.read_error_after):
                return self.status(number, E_READ_ERROR)
            if device.detach_after >= 0:
                # Served up to the point of unplugging; the next read meets the unplugged device.
                wanted = min(wanted, device.detach_after - device.bytes_read)
            chunk = f.read(min(wanted, MAX_READ))
            served[0] += len(chunk)
            device.bytes_read += len(chunk)
            self.send(number, OP_DATA, payload=chunk)
        else:
            self.status(number, E_OP_NOT_SUPPORTED)


def command(sim, line):
    words = line.split()
    if not words:
        return True
    verb, args = words[0], words[1:]
    if verb == "quit":
        return False
    if verb == "add":
        device = sim.add(args[0], " ".join(args[1:]) or None)
        say("device %d %s" % (device.number, device.udid))
    elif verb in ("attach", "detach"):
        device = sim.device(int(args[0]))
        (sim.attach if verb == "attach" else sim.detach)(device)
        say("%s %d" % (verb, device.number))
    elif verb == "fault":
        device, kind = sim.device(int(args[0])), args[1]
        value = args[2] if len(args) > 2 else "on"
        if kind == "unpaired":
            was_unpaired, device.unpaired = device.unpaired, value == "on"
            if was_unpaired and not device.unpaired and device.attached:
                # What usbmuxd says once a host has paired with a plugged-in device.
                sim.broadcast({"MessageType": "Paired", "DeviceID": device.number})
        elif kind == "refuse-afc":
            device.refuse_afc = value == "on"
        elif kind == "detach-after":
            device.bytes_read, device.detach_after = 0, int(value)
        elif kind == "read-error-after":
            device.read_error_after = int(value)
            device.read_error_path = args[3] if len(args) > 3 else ""
        else:
            raise ValueError("unknown fault " + kind)
        say("fault %d %s %s" % (device.number, kind, value))
    elif verb == "stats":
        device = sim.device(int(args[0]))
        with device.lock:
            counts = dict(device.counts)
        fields = " ".join("%s=%d" % item for item in sorted(counts.items()))
        say("stats %d bytes=%d %s" % (device.number, device.bytes_read, fields))
    else:
        raise ValueError("unknown command " + verb)
    return True


def main():
    parser = argparse.ArgumentParser(description="A simulated iPhone on a usbmuxd socket.")
    parser.add_argument("folder", help="the device folder to serve")
    parser.add_argument("socket", help="the Unix socket to listen on")
    parser.add_argument("--name", help="device name (default: the folder's .simdevice or iPhone)")
    parser.add_argument("--unpaired", action="store_true", help="the device is not paired")
    parser.add_argument("--detached", action="store_true", help="start with the device unplugged")
    parser.add_argument("--commands", action="store_true",
                        help="read commands from standard input and stop at its end")
    options = parser.parse_args()
    if not os.path.isdir(options.folder):
        parser.error("no such folder: " + options.folder)

    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    state = tempfile.mkdtemp(prefix="iphone-sim-")
    try:
        sim = Simulator(os.path.abspath(options.socket), state)
        device = sim.add(options.folder, options.name)
        device.unpaired = options.unpaired
        sim.serve()
        if not options.detached:
            sim.attach(device)
        say("ready %s device 1 %s \"%s\"" % (sim.socket_path, device.udid, device.name))
        for line in sys.stdin:
            try:
                if not command(sim, line):
                    break
            except (ValueError, IndexError) as error:
                say("error %s" % error)
        else:
            # Started in the background with no commands to read: serve until stopped.
            if not options.commands and not sys.stdin.isatty():
                threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        shutil.rmtree(state, ignore_errors=True)
        try:
            os.unlink(options.socket)
        except OSError:
            pass


if __name__ == "__main__":
    main()
