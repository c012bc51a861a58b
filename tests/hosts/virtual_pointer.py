#!/usr/bin/env python3
"""A pointer for a compositor without input devices, through the wlroots virtual pointer
protocol (zwlr_virtual_pointer_manager_v1, which sway offers), spoken directly on the Wayland
socket. The device lives as long as this process, so menus opened with it stay open.

Reads commands from stdin, one a line, and answers "ok" after each:
    move X Y        the pointer to X, Y of the output (absolute, WIDTH x HEIGHT from argv)
    click BUTTON    press and release; 1 left, 2 middle, 3 right
Usage: virtual_pointer.py WIDTH HEIGHT   (WAYLAND_DISPLAY and XDG_RUNTIME_DIR set)
"""

import os
import socket
import struct
import sys
import time

BUTTONS = {1: 0x110, 2: 0x112, 3: 0x111}  # BTN_LEFT, BTN_MIDDLE, BTN_RIGHT


class Connection:
    def __init__(self):
        path = os.environ["WAYLAND_DISPLAY"]
        if not path.startswith("/"):
            path = os.path.join(os.environ["XDG_RUNTIME_DIR"], path)
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.next_id = 2  # 1 is wl_display
        self.buffer = b""

    def new_id(self):
        self.next_id += 1
        return self.next_id - 1

    def send(self, obj, opcode, payload=b""):
        self.sock.sendall(struct.pack("<II", obj, ((8 + len(payload)) << 16) | opcode) + payload)

    def events(self):
        """Reads what has arrived until a wl_callback (sync) fires; yields (obj, opcode, body)."""
        while True:
            while len(self.buffer) >= 8:
                obj, word = struct.unpack_from("<II", self.buffer)
                size = word >> 16
                if len(self.buffer) < size:
                    break
                body = self.buffer[8:size]
                self.buffer = self.buffer[size:]
                yield obj, word & 0xFFFF, body
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("the compositor closed the connection")
            self.buffer += chunk


def string(text):
    data = text.encode() + b"\0"
    return struct.pack("<I", len(data)) + data + b"\0" * (-len(data) % 4)


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    wl = Connection()
    registry = wl.new_id()
    wl.send(1, 1, struct.pack("<I", registry))  # wl_display.get_registry
    callback = wl.new_id()
    wl.send(1, 0, struct.pack("<I", callback))  # wl_display.sync
    globals_ = {}
    for obj, opcode, body in wl.events():
        if obj == registry and opcode == 0:  # wl_registry.global(name, interface, version)
            name, length = struct.unpack_from("<II", body)
            interface = body[8:8 + length - 1].decode()
            version = struct.unpack_from("<I", body, 8 + length + (-length % 4))[0]
            globals_[interface] = (name, version)
        elif obj == 1 and opcode == 0:  # wl_display.error
            raise RuntimeError("protocol error")
        elif obj == callback:
            break
    if "zwlr_virtual_pointer_manager_v1" not in globals_:
        raise RuntimeError("the compositor offers no virtual pointer")
    name, version = globals_["zwlr_virtual_pointer_manager_v1"]
    manager = wl.new_id()
    wl.send(registry, 0, struct.pack("<I", name) + string("zwlr_virtual_pointer_manager_v1") +
            struct.pack("<II", min(version, 1), manager))  # wl_registry.bind
    pointer = wl.new_id()
    wl.send(manager, 0, struct.pack("<II", 0, pointer))  # create_virtual_pointer(no seat)

    def roundtrip():
        done = wl.new_id()
        wl.send(1, 0, struct.pack("<I", done))
        for obj, opcode, _ in wl.events():
            if obj == 1 and opcode == 0:
                raise RuntimeError("protocol error")
            if obj == done:
                return

    def now():
        return int(time.monotonic() * 1000) & 0xFFFFFFFF

    roundtrip()
    print("ok", flush=True)
    for line in sys.stdin:
        words = line.split()
        if words[:1] == ["move"]:
            x, y = int(words[1]), int(words[2])
            wl.send(pointer, 1, struct.pack("<IIIII", now(), x, y, width, height))
            wl.send(pointer, 4)  # frame
        elif words[:1] == ["click"]:
            button = BUTTONS[int(words[1])]
            for state in (1, 0):
                wl.send(pointer, 2, struct.pack("<III", now(), button, state))
                wl.send(pointer, 4)
                roundtrip()
                time.sleep(0.05)
        roundtrip()
        print("ok", flush=True)


if __name__ == "__main__":
    main()
