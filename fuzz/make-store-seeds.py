#!/usr/bin/python3
"""Writes the seed inputs of tavrel_fuzz_store: plain (decrypted) store trees in the framework's binary
value-tree form, as the store writes them.
  users     two users with the properties a status reply and a pull leave, the second one current
  legacy    the older settings file's four texts
  empty     a store without users
  cut-short-id  a user whose hrtf_id ends in a character cut short, with no zero after it, as a damaged
            file may hold it (the name check once read past its end)
  fuzz/make-store-seeds.py"""
import os
import struct

def cint(n):
    mag = abs(n)
    body = b""
    while mag:
        body += bytes([mag & 0xff])
        mag >>= 8
    return bytes([len(body) | (0x80 if n < 0 else 0)]) + body

def text(s):
    return s.encode("utf-8") + b"\0"

def raw_text(data):
    """A text value of exactly these bytes, without the zero the framework writes after them."""
    return cint(len(data) + 1) + b"\x05" + data

def var(v):
    if isinstance(v, bool):
        return cint(1) + bytes([2 if v else 3])
    if isinstance(v, int):
        return cint(5) + b"\x01" + struct.pack("<i", v)
    if isinstance(v, float):
        return cint(9) + b"\x04" + struct.pack("<d", v)
    raw = v.encode("utf-8")
    return cint(len(raw) + 2) + b"\x05" + raw + b"\0"

def tree(kind, props, children=()):
    out = text(kind) + cint(len(props))
    for name, value in props:
        out += text(name) + var(value)
    out += cint(len(children))
    for child in children:
        out += child
    return out

def user(name, current_version):
    return tree("preset", [
        ("profileName", name), ("localMachineId", "T0123456AB"), ("timestamp", 1700000000.5),
        ("isFirstTimeUser", False), ("hrtf_allowed", 1), ("hrtf_requested", 1), ("hrtf_status_code", 200),
        ("hrtf_return_code", 0), ("hrtf_message", "ok"), ("hrtf_id", "hrtf_5f3a9c"),
        ("hrtf_url", "https://files.example/h.sofa"), ("img_id", "img_1"), ("orvante_id", "orv_1"),
        ("software_update_status_code", 200), ("software_update_return_code", 1),
        ("latest_release_version", "2.4.0"), ("softwareUpdateShownVersion", "2.3.0"), ("softwareUpdateShown", True),
        ("orvante_update_status_code", 200), ("orvante_update_return_code", 3), ("qr_status_code", 200),
        ("current_version", current_version), ("force_download", True), ("isForceDownloadShown", False),
        ("hrtf_digest", "9f" * 32)])

out = os.path.join(os.path.dirname(os.path.abspath(__file__)), "seeds", "tavrel_fuzz_store")
os.makedirs(out, exist_ok=True)
seeds = {
    "users": tree("bank", [("lastSelectedPreset", 1), ("headphonesMessageDismissed", True)],
                  [user("ana@example.com", "2.3.0"), user("ben@example.com", "2.2.0")]),
    "legacy": tree("settings", [("ValidEmail", "old@example.com"), ("hrtfID", "hrtf_old"), ("imgID", "img_old"),
                                ("orvanteID", "orv_old")]),
    "empty": tree("bank", []),
    "cut-short-id": text("bank") + cint(0) + cint(1) + text("preset") + cint(2)
                    + text("profileName") + var("a@b.c") + text("hrtf_id") + raw_text(b"hrtf_\xef\xbc") + cint(0),
}
for name, data in seeds.items():
    with open(os.path.join(out, name), "wb") as f:
        f.write(data)
