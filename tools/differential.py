#!/usr/bin/env python3
# tools/differential.py: runs two builds of KSTRL on the same mail and
# compares every file they leave, byte for byte.
#
#   python3 tools/differential.py OLD-BIN NEW-BIN [SCENARIO ...]
#
# OLD-BIN and NEW-BIN are the bin directories of two builds (each with KSTRL
# and pofetch). For every scenario (all when none is named; --list names
# them), two installations are laid out as bench/mail.sh lays them out, one
# per build, under build/differential/SCENARIO/{old,new}; the same outbox is
# written into both and the same sequence of polls is run in both. After
# every poll the whole installation (common area, gateway directories, the
# post office) is snapshotted, and the output file is taken away as the
# gateway would take it. Then each snapshot of one build is compared with
# the same snapshot of the other: the set of files, their bytes, their
# permission bits and the target of every link, and the exit status of every
# poll.
#
# What may differ and is not compared: the date and time in columns 4 to 17
# of every activity log record, and the current date and time written into
# messages that carry none of their own (DATE and TIME lines and their
# P2SEND group); both are replaced by a mark before the compare. The runs
# of one scenario are made close in time, so a date that differs marks a
# real fault.
#
# The scenarios (--list) cover line ends (-F0, -F1, -F2), the -Y
# combinations, -J, -N and -P limits, both gateways alternating, texts with
# lone CR, lone LF and mixed line ends and CRs at 4 KB and 64 KB boundaries,
# empty texts and attachments, many parts, 4 to 5,000 recipients, groups and
# P2TO/P2CC, malformed header lines, CR LF at every power of two from 512
# bytes to 256 KB, a message cut short (768), one without recipients (770), a
# damaged drop file (813/814), leftovers in TEMP and beside the outputs,
# planted links, read-only files, a killed run's fetched file and scratch
# journal, a full disk at a sweep of sizes (fullN: a file size limit of N
# bytes on some polls) and "crowded": three quarters of all the names the
# generator can give already taken, so that the names a run draws hang on
# exactly which names it holds or has made at every draw (slow: about two
# minutes and half a million files; crowded95 at 95 %, crowdedks also the
# common area).
#
# Exit status 0 when every scenario left the same bytes, 1 otherwise; each
# difference is printed with the snapshot and the file. KEEP=1 leaves the
# installations in place for a look; what each run printed on its error
# stream is kept in stderr/ beside the snapshots.
import os
import re
import resource
import shutil
import signal
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
WORK = os.environ.get("DIFFERENTIAL_DIR", os.path.join(ROOT, "build", "differential"))

# ---------------------------------------------------------------------------
# Messages as the post office writes them (CR LF line ends).


def ext_address(keyword, type_code, type_text, name):
    def field(letter, key, value):
        return b"%s:%d:%s\r\n%s\r\n" % (letter, len(value) + 2, key, value)

    content = field(b"I", b"TYPE", b"%d" % type_code) + field(b"A", b"TYPE", type_text) + field(b"A", b"NAME", name)
    return b"EXT:G:%d:%s:ADDR\r\n" % (len(content), keyword) + content


def message(to, subject, text=b"Hello.\r\n", attachments=(), priority=None, sender=b"CSI:NET1/PO1/ADMIN",
            ext=(), dated=True, to_keyword=b"TO"):
    s = b""
    for t in to:
        s += to_keyword + b":" + t + b"\r\n"
    s += b"FROM:" + sender + b"\r\n"
    if dated:
        s += b"DATE:2024-03-05\r\nTIME:10:30\r\n"
    s += b"SUBJECT:" + subject + b"\r\n"
    if priority is not None:
        s += b"PRIORITY:" + priority + b"\r\n"
    for e in ext:
        s += e
    for name, body in attachments:
        s += b"ATTACHMENT:%s %d\r\n" % (name, len(body))
    s += b"TEXT:%d\r\n" % len(text) + text
    for _, body in attachments:
        s += body
    return s


def filler(n, seed, line_end=b"\r\n"):
    words = [b"mail", b"gateway", b"route", b"queue", b"message", b"post", b"drop", b"poll"]
    out = bytearray()
    state = seed * 2654435761 + 1
    line = 0
    while len(out) < n:
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        w = words[(state >> 16) % len(words)]
        out += w
        line += len(w)
        if line > 70:
            out += line_end
            line = 0
        else:
            out += b" "
    return bytes(out[:n])


def binary(n, seed):
    out = bytearray(n)
    state = seed + 7
    for i in range(n):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        out[i] = (state >> 16) & 0xFF
    return bytes(out)


SMTP1 = b"SMTP:alice@example.com"
SMTP2 = b"SMTP:bob@example.org"
CSI_S = b"CSI:NET1/PO1/JOHN"  # SMTP gateway, by the address map
CSI_S2 = b"CSI:NET1/PO2/MARY"
CSI_V = b"CSI:FAR/POX/KARL"  # VOXA gateway, indirect post office
CSI_V2 = b"CSI:NET2/PO5/EVA"
FAX = b"SMTP:fax!0123456"  # VOXA by prefix
X400 = b"X400:c=de;a=box;p=org;s=smith"  # VOXA, unknown address kind


def mix(n, seed=1):
    """A batch for both gateways: texts, attachments, priorities, CSI."""
    out = []
    kinds = [[SMTP1], [FAX], [SMTP1, FAX], [CSI_S, SMTP2], [CSI_V, X400], [CSI_S, CSI_V], [SMTP2, CSI_V2, FAX]]
    for i in range(n):
        to = kinds[i % len(kinds)]
        atts = []
        if i % 3 == 0:
            atts.append((b"DATA%d.BIN" % i, binary(300 + 97 * i, i)))
        if i % 5 == 0:
            atts.append((b"NOTE.TXT", filler(1000 + i, i + 3)))
        prio = [None, b"1", b"2", b"3", b"", b"5", b"A"][i % 7]
        out.append(message(to, b"MIX %04d" % i, filler(200 + 131 * i, i), atts, priority=prio))
    return out


# ---------------------------------------------------------------------------
# Scenarios: messages (name -> bytes, in outbox order), polls (gateway,
# options), and optional steps between polls.


def polls_of(seq, opts):
    return [(g, opts) for g in seq]


ALT = ["SMTP", "VOXA"] * 6


def line_end_texts():
    cr4k = bytearray(filler(70000, 9))
    for at in (4095, 4096 * 2 - 1, 4096 * 3, 65535, 65536):
        cr4k[at] = 0x0D
    lone = bytearray(filler(9000, 11, b"\r"))
    lf = filler(9000, 12, b"\n")
    mixed = b"a\rb\nc\r\nd\n\re\r\r\nf\r" * 700 + b"\r"
    crlf_split = bytearray(filler(70000, 13))
    for at in (4095, 8191, 65535):
        crlf_split[at] = 0x0D
        crlf_split[at + 1] = 0x0A
    return [bytes(cr4k), bytes(lone), lf, mixed, bytes(crlf_split), b"\r", b"\n", b"\r\n", b"x\r"]


def scenario_messages(name):
    if name in ("f0", "f1", "f2", "yNN", "yYN", "yNY", "yYY", "j", "jY", "n", "p", "alt"):
        return mix(28)
    if name.startswith("lineend"):
        msgs = []
        for i, t in enumerate(line_end_texts()):
            msgs.append(message([SMTP1, FAX], b"LE %d" % i, t, [(b"ATT%d.TXT" % i, t)]))
        return msgs
    if name == "parts":
        many = [(b"A%02d.BIN" % k, binary(k * 50, k)) for k in range(20)]
        thirteen = [(b"T%02d.TXT" % k, filler(k * 10, k)) for k in range(13)]
        return [
            message([SMTP1, FAX], b"EMPTY TEXT", b""),
            message([SMTP1, FAX], b"ZERO ATT", b"x\r\n", [(b"ZERO.BIN", b""), (b"ONE.BIN", b"1"), (b"Z2.BIN", b"")]),
            message([SMTP1, FAX, CSI_S], b"THIRTEEN", b"t\r\n", thirteen),
            message([SMTP1, FAX, CSI_V], b"TWENTY", filler(5000, 3), many),
            message([SMTP1], b"EMPTY ALL", b"", [(b"E.BIN", b"")]),
        ]
    if name == "rcpt":
        msgs = []
        for count in (4, 100, 5000):
            to = []
            for k in range(count):
                to.append([b"SMTP:u%d@example.com" % k, b"SMTP:fax!%d" % k, b"CSI:NET1/PO1/U%d" % k,
                           b"CSI:FAR/PO/V%d" % k][k % 4])
            msgs.append(message(to, b"RCPT %d" % count, filler(3000, count)))
        return msgs
    if name == "groups":
        ext = [
            ext_address(b"P1GROUP", 2, b"CSI", b"NET1/PO1/STAFF"),
            ext_address(b"P2TO", 20, b"SMTP", b"alice@example.com"),
            ext_address(b"P2TO", 2, b"CSI", b"FAR/POX/KARL"),
            ext_address(b"P2CC", 21, b"FAX", b"0123"),
            ext_address(b"P1RECIP", 20, b"SMTP", b"carol@example.net"),
        ]
        return [
            message([SMTP1, CSI_V, CSI_S], b"GROUPS", b"g\r\n", ext=ext),
            message([FAX, CSI_S2], b"GROUPS2", filler(700, 2), [(b"G.BIN", binary(90, 2))], ext=ext[:3]),
            message([SMTP1, CSI_V], b"UNDATED", b"u\r\n", dated=False),
            message([SMTP2, CSI_S], b"XO KEYWORD", b"x\r\n", to_keyword=b"XO"),
        ]
    if name == "cut":
        whole = message([SMTP1, FAX], b"WHOLE", filler(2000, 1))
        cut = message([SMTP1, FAX], b"CUT", filler(5000, 2))[:-1000]
        return [whole, cut]
    if name == "norcpt":
        return [message([SMTP1], b"BEFORE", b"b\r\n"), message([], b"NOBODY", b"n\r\n"),
                message([FAX], b"AFTER", b"a\r\n")]
    if name in ("damaged", "leftover", "links", "readonly"):
        return mix(14, seed=5)
    if name.startswith("full"):
        return mix(10, seed=5) + [message([SMTP1, FAX, CSI_S], b"BIG %d" % i, t, [(b"B.TXT", t)])
                                  for i, t in enumerate(line_end_texts()[:2])]
    if name == "big":
        return mix(240, seed=3)
    if name == "parts80":
        return [message([SMTP1, FAX, CSI_S, CSI_V], b"EIGHTY %d" % i, filler(900, i),
                        [(b"P%02d.BIN" % k, binary(k * 3 + i, k)) for k in range(80 - 13 * i)]) for i in range(3)]
    if name.startswith("bigtext"):
        t = bytearray(filler(3 << 20, 21))
        for at in range(0, len(t), 4096):
            t[at - 1] = 0x0D
            t[at] = [0x0A, 0x0D, 0x41][(at >> 12) % 3]
        t = bytes(t)
        return [message([SMTP1, FAX], b"BIGTEXT", t, [(b"BIG.TXT", t[: 1 << 20])])]
    if name == "attsizes":
        sizes = [4095, 4096, 4097, 16383, 16384, 16385, 65535, 65536, 65537, 131072]
        return [message([SMTP1, FAX, CSI_S], b"ATT %d" % n, filler(n, n), [(b"S.BIN", binary(n, n)),
                                                                          (b"T.TXT", filler(n, 1))]) for n in sizes]
    if name in ("keep", "notemp", "fetched", "journal"):
        return mix(14, seed=6)
    if name.startswith("boundaries"):
        msgs = []
        for k in range(9, 19):
            t = bytearray(filler((1 << k) + 300, k))
            t[(1 << k) - 1] = 0x0D
            t[1 << k] = 0x0A
            t[(1 << k) - 200] = 0x0D
            t[(1 << k) + 100] = 0x0A
            msgs.append(message([SMTP1, FAX], b"B %d" % k, bytes(t), [(b"B.TXT", bytes(t[: (1 << k) + 1]))]))
        return msgs
    if name == "badinput":
        good = message([SMTP1, FAX], b"GOOD", b"g\r\n")
        return [
            good,
            message([SMTP1, FAX], b"LF HEADER", b"l\r\n").replace(b"\r\n", b"\n", 3),
            message([SMTP1, FAX], b"CR HEADER", b"c\r\n").replace(b"\r\n", b"\r", 2),
            message([SMTP1, FAX], b"S" * 300, b"long subject\r\n"),
            message([SMTP1 + b"x" * 2000, FAX], b"LONG LINE", b"x\r\n"),
            message([SMTP1, FAX], b"HIGH \xe9\xff", b"\x80\xff\r\n", sender=b"CSI:NET1/PO1/\xe9T\xc9"),
            message([SMTP1, FAX], b"BLANKS", b"b\r\n").replace(b"SUBJECT:", b" \t SUBJECT:  \t"),
            good.replace(b"TEXT:3", b"TEXT:-5"),
            good.replace(b"TEXT:3", b"TEXT:abc"),
            message([SMTP1, FAX], b"ATT BIG", b"a\r\n", [(b"A.BIN", b"12345")]).replace(b"A.BIN 5", b"A.BIN 99"),
            message([SMTP1, FAX], b"AFTER", b"after\r\n"),
        ]
    if name == "crowded":
        return mix(60, seed=8) + scenario_messages("parts80")[:1] + scenario_messages("rcpt")[:2]
    if name == "crowdedks":
        return mix(40, seed=12) + scenario_messages("norcpt") + scenario_messages("parts80")[:1] + scenario_messages(
            "cut")
    if name == "crowded95":
        return (scenario_messages("groups") + scenario_messages("parts") + scenario_messages("rcpt") +
                scenario_messages("lineend0") + scenario_messages("parts80"))
    if name == "config":
        return mix(21, seed=4) + [message([b"CSI:NET7/PO%d/X" % k for k in range(40)] +
                                          [b"SMTP:telex!%d" % k for k in range(9)], b"TABLES", b"t\r\n")]
    raise KeyError(name)


def scenario_polls(name):
    if name in ("f0", "f1", "f2"):
        return polls_of(ALT, ["-F" + name[1], "-N5"])
    if name.startswith("y"):
        return polls_of(ALT, ["-Y" + name[1:], "-N6"])
    if name == "j":
        return polls_of(ALT, ["-J", "-N4"])
    if name == "jY":
        return [(g, ["-J", "-N3", y]) for g, y in zip(ALT, ["-YYY", "-YNY", "-YYN", "-YNN"] * 3)]
    if name == "n":
        seq = []
        for n in ("0", "1", "7", "255", "1", "0", "7", "255"):
            seq += [("SMTP", ["-N" + n]), ("VOXA", ["-N" + n])]
        return seq
    if name == "p":
        seq = []
        for p in ("5", "3", "A", "1", "2", "1"):
            seq += [("SMTP", ["-P" + p, "-N9"]), ("VOXA", ["-P" + p, "-N9"])]
        return seq
    if name == "alt":
        return [(g, o) for g, o in zip(["SMTP", "SMTP", "VOXA", "SMTP", "VOXA", "VOXA", "SMTP", "VOXA"],
                                       [["-N3"], ["-N2", "-J"], ["-N1"], ["-N255", "-YYY"], ["-J", "-N4"],
                                        ["-N255"], ["-N255"], ["-N255"]])]
    if name == "lineend0":
        return polls_of(["SMTP", "VOXA"] * 3, ["-F0", "-N3"])
    if name == "lineend1":
        return polls_of(["SMTP", "VOXA"] * 3, ["-F1", "-N3", "-YYY"])
    if name == "lineend2":
        return polls_of(["SMTP", "VOXA"] * 3, ["-F2", "-N3", "-YNY"])
    if name == "parts":
        return [("SMTP", ["-N2"]), ("VOXA", ["-N2", "-J"]), ("SMTP", ["-YYY"]), ("VOXA", ["-YNY"]),
                ("SMTP", ["-J"]), ("VOXA", [])]
    if name == "rcpt":
        return [("SMTP", ["-N1"]), ("VOXA", ["-N1", "-J"]), ("SMTP", ["-J"]), ("VOXA", ["-YYY"]),
                ("SMTP", []), ("VOXA", [])]
    if name == "groups":
        return [("SMTP", ["-J"]), ("VOXA", ["-J", "-YYY"]), ("SMTP", []), ("VOXA", [])]
    if name in ("cut", "norcpt"):
        return [("SMTP", []), ("VOXA", []), ("SMTP", []), ("VOXA", [])]
    if name in ("damaged", "leftover", "links", "readonly") or name.startswith("full"):
        return polls_of(["SMTP", "VOXA"] * 4, ["-N4"])
    if name == "big":
        return [(g, o) for g, o in zip(["SMTP", "VOXA"] * 5, [["-N255", "-J"], ["-N255", "-YYY", "-J"], ["-N7"],
                                                              ["-N255", "-F0"], ["-N255", "-YNY"]] * 2)]
    if name == "config":
        return polls_of(["SMTP", "VOXA"] * 4, ["-N5", "-J"])
    if name == "parts80":
        return [("SMTP", ["-N1"]), ("VOXA", ["-YNY", "-N1"]), ("SMTP", ["-J", "-YYY"]), ("VOXA", ["-J"]),
                ("SMTP", []), ("VOXA", [])]
    if name.startswith("bigtext"):
        return polls_of(["SMTP", "VOXA"], ["-" + name.split("-", 1)[1]])
    if name == "attsizes":
        return [(g, o) for g, o in zip(["SMTP", "VOXA"] * 4, [["-N3"], ["-N3", "-YNY"], ["-J", "-N3", "-F0"],
                                                              ["-N3", "-YYY", "-F1"]] * 2)]
    if name in ("keep", "notemp", "fetched", "journal"):
        return polls_of(["SMTP", "VOXA"] * 4, ["-N3"])
    if name.startswith("boundaries"):
        return polls_of(["SMTP", "VOXA"] * 2, ["-" + name.split("-", 1)[1], "-N5"])
    if name == "badinput":
        return polls_of(["SMTP", "VOXA"] * 4, ["-N3"])
    if name == "crowdedks":
        return [(g, o) for g, o in zip(["SMTP", "VOXA"] * 4, [["-N7", "-YYY", "-J"], ["-N5", "-YNY"], ["-N9", "-J"],
                                                              ["-N255"]] * 2)]
    if name == "crowded95":
        return [(g, o) for g, o in zip(["SMTP", "VOXA"] * 4, [["-N2", "-YYY", "-J"], ["-N3", "-YNY"], ["-F0", "-N4"],
                                                              ["-J", "-N5", "-YYN"]] * 2)]
    if name == "crowded":
        return [(g, o) for g, o in zip(["SMTP", "VOXA"] * 6, [["-N9", "-YYY"], ["-N9", "-J", "-YNY"], ["-J", "-N20"],
                                                              ["-N30", "-YYN"], ["-N255", "-J", "-YYY"], ["-N255"]] * 2)]
    raise KeyError(name)


SCENARIOS = ["f0", "f1", "f2", "yNN", "yYN", "yNY", "yYY", "j", "jY", "n", "p", "alt", "lineend0", "lineend1",
             "lineend2", "parts", "rcpt", "groups", "cut", "norcpt", "damaged", "leftover", "links", "readonly",
             "big", "config", "parts80", "bigtext-F0", "bigtext-F1", "bigtext-F2", "bigtext-YYN", "attsizes", "keep",
             "notemp", "fetched", "journal", "boundaries-F0", "boundaries-F1", "boundaries-YYY", "badinput", "crowded", "crowded95", "crowdedks"] + ["full%d" % k for k in (2000, 9000, 30000, 70000, 150000, 400000)]

# ---------------------------------------------------------------------------
# Installations


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def layout(inst, bindir, tables=False):
    if os.path.lexists(inst):
        shutil.rmtree(inst)
    for d in ("c/KS/TEMP", "c/SMTPGW", "c/VOXAGW", "post/SMTP", "post/OUTBOX", "taken"):
        os.makedirs(os.path.join(inst, d))
    write(inst + "/c/SMTPGW/SMTPGET.INI", b"[KESTREL Local]\r\nCallingGateway=SMTP\r\nKSTRLPath=C:\\KS\r\n")
    write(inst + "/c/VOXAGW/SMTPGET.INI", b"[KESTREL Local]\r\nCallingGateway=VOXA\r\nKSTRLPath=C:\\KS\r\n")
    write(inst + "/c/VOXAGW/VXAGW.INI", b"[VXAGateway]\r\nIndirect_PO=FAR,FARGATE\r\nIndirect_PO=NET2/PO5,GATE5\r\n")
    write(inst + "/c/KS/KSCOMMON.INI",
          b"[KESTREL Common]\r\nVOXAGatewayINI=C:\\VOXAGW\\VXAGW.INI\r\n[VXA TYPES]\r\nVXAaddr=vxamail!\r\n"
          b"VXAaddr=fax!\r\nVXAaddr=telex!\r\n")
    write(inst + "/post/SMTP/ADDR_MAP.CFG", b"NET1/PO1 po1.example.com\r\nNET1/PO2 po2.example.com\r\n" +
          (b"".join(b"NET7/PO%d po%d.seven.example\r\n" % (k, k) for k in range(0, 60, 2)) if tables else b""))
    if tables:
        write(inst + "/c/VOXAGW/VXAGW.INI", b"[VXAGateway]\r\nIndirect_PO=FAR,FARGATE\r\n" +
              b"".join(b"Indirect_PO=NET7/PO%d,G%d\r\n" % (k, k) for k in range(1, 30, 2)))
        write(inst + "/c/KS/KSCOMMON.INI",
              b"[KESTREL Common]\r\nVOXAGatewayINI=C:\\VOXAGW\\VXAGW.INI\r\n[VXA TYPES]\r\n" +
              b"".join(b"VXAaddr=p%d!\r\n" % k for k in range(12)) + b"VXAaddr=fax!\r\nVXAaddr=telex!\r\n")
    # The programs are reached through bin/, outside what is compared, so
    # that the links themselves read the same in both installations.
    os.symlink(bindir, inst + "/bin")
    os.symlink("../../bin/pofetch", inst + "/c/KS/SMTPGET.BIN")
    os.symlink("../../bin/KSTRL", inst + "/c/SMTPGW/SMTPGET.EXE")
    os.symlink("../../bin/KSTRL", inst + "/c/VOXAGW/SMTPGET.EXE")


def post(inst, messages):
    for i, m in enumerate(messages):
        write("%s/post/OUTBOX/%06d.MMF" % (inst, i + 1), m)


def gw_dir(g):
    return "SMTPGW" if g == "SMTP" else "VOXAGW"


def poll(inst, gateway, options, fsize=0):
    d = gw_dir(gateway)
    args = [inst + "/c/" + d + "/SMTPGET.EXE", "-BFC:\\" + d + "\\RUN.LOG", "C:\\" + d + "\\OUT.MMF", "-DM", "-F2"]
    args += options
    env = dict(os.environ, KESTREL_DRIVES="C=%s/c;M=%s/post" % (inst, inst))

    def limit():
        if fsize:
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (fsize, fsize))

    r = subprocess.run(args, cwd=inst + "/c/" + d, env=env, stdin=subprocess.DEVNULL, capture_output=True,
                       preexec_fn=limit, timeout=600)
    # What a run printed on its error stream is kept beside the snapshots,
    # for a look, and not compared.
    os.makedirs(inst + "/stderr", exist_ok=True)
    with open("%s/stderr/%02d-%s" % (inst, len(os.listdir(inst + "/stderr")), gateway), "wb") as f:
        f.write(r.stderr)
    return r.returncode, r.stdout


def snapshot(inst, number):
    snap = "%s/snap/%02d" % (inst, number)
    for part in ("c", "post"):
        shutil.copytree(inst + "/" + part, snap + "/" + part, symlinks=True)


def take(inst, gateway, number):
    out = inst + "/c/" + gw_dir(gateway) + "/OUT.MMF"
    if os.path.isfile(out) and not os.path.islink(out):
        os.rename(out, "%s/taken/%02d-%s.MMF" % (inst, number, gateway))


# Steps between polls, the same in both installations.


def damage(inst, number):
    if number != 2:
        return
    path = inst + "/c/KS/DROPSMTP.BIN"
    if os.path.isfile(path):
        with open(path, "r+b") as f:
            data = bytearray(f.read())
            # A link of the chain pointing past the end and a record cut.
            for at in range(len(data) // 3, min(len(data), len(data) // 3 + 6)):
                data[at] = 0xFF
            f.seek(0)
            f.write(bytes(data[: len(data) - 37]))
            f.truncate()
    path = inst + "/c/KS/DROPVXA.BIN"
    if os.path.isfile(path):
        with open(path, "r+b") as f:
            f.seek(2)
            f.write(b"\x00\x00\x00\x00")


def leftovers(inst, number):
    if number != 0:
        return
    t = inst + "/c/KS/TEMP"
    for k in range(1, 400):
        write("%s/%06d.TMP" % (t, k), b"")
    for i, name in enumerate(sorted(os.listdir(os.path.join(WORK, "names")))):
        write(t + "/" + name, b"left over")
        if i % 3 == 0:
            write(inst + "/c/" + ("SMTPGW/" if i % 2 else "VOXAGW/") + name, b"handed over before")
    os.makedirs(t + "/SUBDIR.TMP", exist_ok=True)


def links(inst, number):
    if number == 0:
        os.makedirs(inst + "/elsewhere", exist_ok=True)
        write(inst + "/elsewhere/target", b"must stay")
        # Drawn scratch names planted as links, and the output file.
        for i, name in enumerate(sorted(os.listdir(os.path.join(WORK, "names")))):
            if i % 2:
                os.symlink("../../../elsewhere/target", inst + "/c/KS/TEMP/" + name)
            else:
                os.symlink("../../elsewhere/" + name, inst + "/c/SMTPGW/" + name)
        os.symlink("../../elsewhere/target", inst + "/c/SMTPGW/OUT.MMF")
    if number == 3:
        os.remove(inst + "/c/SMTPGW/OUT.MMF") if os.path.islink(inst + "/c/SMTPGW/OUT.MMF") else None
        if os.path.isfile(inst + "/c/KS/DROPVXA.BIN"):
            os.rename(inst + "/c/KS/DROPVXA.BIN", inst + "/elsewhere/DROPVXA.BIN")
            os.symlink("../../elsewhere/DROPVXA.BIN", inst + "/c/KS/DROPVXA.BIN")


def readonly(inst, number):
    if number == 1:
        for name in ("DROPSMTP.BIN", "KSTRL.LOG"):
            p = inst + "/c/KS/" + name
            if os.path.exists(p):
                os.chmod(p, 0o444)
    if number == 3:
        for name in ("DROPSMTP.BIN", "KSTRL.LOG"):
            p = inst + "/c/KS/" + name
            if os.path.exists(p):
                os.chmod(p, 0o644)
        write(inst + "/c/VOXAGW/OUT.MMF", b"VERSION:3.00\r\n")
        os.chmod(inst + "/c/VOXAGW/OUT.MMF", 0o444)
    if number == 5 and os.path.exists(inst + "/c/VOXAGW/OUT.MMF"):
        os.chmod(inst + "/c/VOXAGW/OUT.MMF", 0o644)


def crowded(inst, number):
    # Most names the generator can give are taken, so that nearly every draw
    # is drawn again: the names a run draws then hang on exactly which names
    # it holds or has made at each draw.
    if number != 0:
        return
    state = 99
    scenario = os.path.basename(os.path.dirname(inst))
    taken = 95 if scenario == "crowded95" else 75
    for n in range(32768):
        state = (state * 1103515245 + 12345) & 0xFFFFFFFF
        r = (state >> 16) % 100
        if r < taken:
            open("%s/c/KS/TEMP/%06d" % (inst, n), "wb").close()
        if r % 2:
            open("%s/c/%s/%06d" % (inst, "SMTPGW" if r % 4 == 1 else "VOXAGW", n), "wb").close()
        if scenario == "crowdedks" and r % 4 != 2:
            open("%s/c/KS/%06d" % (inst, n), "wb").close()


def notemp(inst, number):
    if number in (0, 3):
        shutil.rmtree(inst + "/c/KS/TEMP")


def fetched(inst, number):
    # What a run killed between the fetch and the split leaves: the fetched
    # file, one of its messages cut short.
    if number == 0:
        write(inst + "/c/KS/KSPMMFF.GET", b"VERSION:3.00\r\n" + b"".join(mix(5, seed=9)) +
              message([SMTP1], b"HALF", filler(900, 1))[:-300])


def journal(inst, number):
    # A killed run's journal listing files of the scratch form and others.
    if number == 2:
        names = sorted(os.listdir(os.path.join(WORK, "names")))[:6]
        for n in names:
            write(inst + "/c/KS/TEMP/" + n, b"scratch of a killed run")
        write(inst + "/c/KS/TEMP/KEEP.ME", b"not a scratch name")
        write(inst + "/c/KS/KSTRL.TMP", b"".join(b"+C:\\KS\\TEMP\\" + n.encode() + b"\n" for n in names) +
              b"-C:\\KS\\TEMP\\" + names[0].encode() + b"\n+C:\\KS\\TEMP\\KEEP.ME\n+C:\\KS\\DROPSMTP.BIN\n")


STEPS = {"crowded": crowded, "crowdedks": crowded, "crowded95": crowded, "notemp": notemp, "fetched": fetched, "journal": journal, "damaged": damage, "leftover": leftovers, "links": links, "readonly": readonly}

# ---------------------------------------------------------------------------
# Compare

STAMP = re.compile(rb"^(\d{3})\d{14}", re.M)


def normal(path, data, today):
    if os.path.basename(path) == "KSTRL.LOG":
        return STAMP.sub(rb"\1<time>", data)
    for d in today:
        data = data.replace(b"DATE:" + d, b"DATE:<today>")
    data = re.sub(rb"DATE:<today>(\r\n|\r|\n)TIME:\d\d:\d\d", rb"DATE:<today>\1TIME:<now>", data)
    return data


def tree(base):
    files = {}
    for dirpath, dirnames, filenames in os.walk(base):
        for n in dirnames + filenames:
            p = os.path.join(dirpath, n)
            files[os.path.relpath(p, base)] = p
    return files


def compare(old, new, today):
    diffs = []
    a, b = tree(old), tree(new)
    for rel in sorted(set(a) | set(b)):
        if rel not in a or rel not in b:
            diffs.append("only in %s: %s" % ("old" if rel in a else "new", rel))
            continue
        pa, pb = a[rel], b[rel]
        if os.path.islink(pa) or os.path.islink(pb):
            if not (os.path.islink(pa) and os.path.islink(pb) and os.readlink(pa) == os.readlink(pb)):
                diffs.append("link differs: " + rel)
            continue
        if os.path.isdir(pa) != os.path.isdir(pb):
            diffs.append("kind differs: " + rel)
            continue
        if (os.lstat(pa).st_mode & 0o7777) != (os.lstat(pb).st_mode & 0o7777):
            diffs.append("mode differs: %s %o %o" % (rel, os.lstat(pa).st_mode, os.lstat(pb).st_mode))
        if os.path.isdir(pa):
            continue
        da = normal(rel, open(pa, "rb").read(), today)
        db = normal(rel, open(pb, "rb").read(), today)
        if da != db:
            at = next((i for i in range(min(len(da), len(db))) if da[i] != db[i]), min(len(da), len(db)))
            diffs.append("bytes differ: %s (sizes %d/%d, first at %d: %r / %r)" %
                         (rel, len(da), len(db), at, da[max(0, at - 20):at + 40], db[max(0, at - 20):at + 40]))
    return diffs


def dates():
    out = set()
    for t in (time.time() - 86400, time.time(), time.time() + 86400):
        out.add(time.strftime("%Y-%m-%d", time.localtime(t)).encode())
    return out


def run_scenario(name, old_bin, new_bin):
    base = os.path.join(WORK, name)
    messages = scenario_messages(name)
    polls = scenario_polls(name)
    step = STEPS.get(name)
    results = {}
    for side, bindir in (("old", old_bin), ("new", new_bin)):
        inst = os.path.join(base, side)
        layout(inst, bindir, tables=(name == "config"))
        post(inst, messages)
        statuses = []
        for number, (gateway, options) in enumerate(polls):
            if step:
                step(inst, number)
            fsize = 0
            if name.startswith("full") and number in (1, 2, 5):
                fsize = int(name[4:]) * (1 if number < 5 else 3)
            rc, out = poll(inst, gateway, options, fsize)
            statuses.append((gateway, " ".join(options), rc, out))
            snapshot(inst, number)
            if name != "keep" or number % 3 == 2:
                take(inst, gateway, number)
        snapshot(inst, len(polls))
        results[side] = statuses
    diffs = []
    for number, (so, sn) in enumerate(zip(results["old"], results["new"])):
        if so != sn:
            diffs.append("poll %d: old %r, new %r" % (number, so, sn))
    diffs += compare(base + "/old/snap", base + "/new/snap", dates())
    diffs += compare(base + "/old/taken", base + "/new/taken", dates())
    nfiles = len(tree(base + "/old/snap")) + len(tree(base + "/old/taken"))
    ntaken = len(os.listdir(base + "/old/taken"))
    return diffs, nfiles, ntaken, [s[2] for s in results["old"]]


def scratch_names():
    """Names the unique-name generator draws: every run starts it the same
    way, so the files a -YYY run hands over beside its output carry names
    that the scratch files of any run draw too."""
    names = set()
    base = os.path.join(WORK, "yYY", "old", "snap")
    for snap in os.listdir(base):
        for d in ("SMTPGW", "VOXAGW"):
            names.update(n for n in os.listdir(os.path.join(base, snap, "c", d)) if re.fullmatch(r"\d{6}", n))
    os.makedirs(os.path.join(WORK, "names"), exist_ok=True)
    for n in names:
        write(os.path.join(WORK, "names", n), b"")
    return names


def main():
    args = sys.argv[1:]
    if args == ["--list"]:
        print(" ".join(SCENARIOS))
        return 0
    if len(args) < 2:
        print("usage: differential.py OLD-BIN NEW-BIN [SCENARIO ...]", file=sys.stderr)
        return 2
    old_bin, new_bin = os.path.abspath(args[0]), os.path.abspath(args[1])
    wanted = args[2:] or SCENARIOS
    os.makedirs(WORK, exist_ok=True)
    if any(w in ("leftover", "links", "journal") for w in wanted):
        if not os.path.isdir(os.path.join(WORK, "yYY", "old", "snap")):
            run_scenario("yYY", old_bin, new_bin)
        scratch_names()
    failed = 0
    for name in wanted:
        diffs, nfiles, ntaken, statuses = run_scenario(name, old_bin, new_bin)
        print("%-10s %s  %d files compared, %d outputs, statuses %s" %
              ("[" + name + "]", "same" if not diffs else "DIFFERS", nfiles, ntaken, statuses))
        for d in diffs[:30]:
            print("    " + d)
        if diffs:
            failed += 1
        elif not os.environ.get("KEEP"):
            if name != "yYY":
                shutil.rmtree(os.path.join(WORK, name), ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
