#!/usr/bin/python3
"""Checks a PDF against the conditions of PDF/A-1b, -2b and -3b (ISO
19005-1 and -2, -3 as -2 with attachments allowed) that a file of images
only can miss: header and binary comment, trailer ID and no encryption,
the cross-reference form, the XMP identification and an Info dictionary
that says the same, the output intent and its ICC profile, the images'
colour spaces, filters, interpolation, soft masks and transparency, and
the implementation limits of page sizes and numbers.

usage: pdfa_check.py FILE PART [--title T] [--author A] [--subject S]
                      [--source NAME]
PART is 1b, 2b or 3b. Every condition missed is printed on a line of its
own; the exit status is 0 only when none is.
"""
import argparse
import datetime
import io
import re
import sys
import xml.etree.ElementTree as ET

import pikepdf
from PIL import ImageCms

NS = {
    "x": "adobe:ns:meta/",
    "rdf": "http://www.w3.org/1999/02/22-rdf-syntax-ns#",
    "pdfaid": "http://www.aiim.org/pdfa/ns/id/",
    "dc": "http://purl.org/dc/elements/1.1/",
    "xmp": "http://ns.adobe.com/xap/1.0/",
    "pdf": "http://ns.adobe.com/pdf/1.3/",
}
XML_LANG = "{http://www.w3.org/XML/1998/namespace}lang"


class Report:
    def __init__(self):
        self.missed = []

    def need(self, condition, text):
        if not condition:
            self.missed.append(text)
        return condition


def pdf_date(text):
    """A PDF date string as an aware datetime; None when it is not one."""
    m = re.fullmatch(r"D:(\d{4})(\d{2})(\d{2})(\d{2})(\d{2})(\d{2})(?:(Z)|([+-])(\d{2})'(\d{2})'?)?(?:Z00'00'?)?", text)
    if not m or m.group(7) is None and m.group(8) is None:
        return None
    y, mo, d, h, mi, s = (int(g) for g in m.groups()[:6])
    offset = 0
    if m.group(8):
        offset = (int(m.group(9)) * 60 + int(m.group(10))) * (1 if m.group(8) == "+" else -1)
    return datetime.datetime(y, mo, d, h, mi, s, tzinfo=datetime.timezone(datetime.timedelta(minutes=offset)))


def xmp_date(text):
    try:
        value = datetime.datetime.fromisoformat(text.replace("Z", "+00:00"))
    except ValueError:
        return None
    return value if value.tzinfo is not None else None


def check_header(raw, part, r):
    first = raw.split(b"\n", 1)[0].rstrip(b"\r")
    versions = [b"%PDF-1.4"] if part == 1 else [b"%%PDF-1.%d" % n for n in range(8)]
    r.need(first in versions, "header %r is not one of part %d's %s" % (first, part, versions[-1]))
    second = raw[len(first):].lstrip(b"\r\n").split(b"\n", 1)[0].rstrip(b"\r")
    r.need(second[:1] == b"%" and len(second) >= 5 and all(c >= 128 for c in second[1:5]),
           "no comment of four bytes above 127 after the header")
    tail = raw.rstrip(b"\r\n")
    r.need(tail.endswith(b"%%EOF"), "the file does not end with %%EOF")
    m = re.search(rb"startxref\s+(\d+)\s+%%EOF\s*$", raw)
    if r.need(m is not None, "no startxref before %%EOF"):
        at = int(m.group(1))
        # PDF/A-1 is PDF 1.4: a classic cross-reference table, no streams of it.
        r.need(raw[at:at + 4] == b"xref", "startxref does not point at an xref table")
    if part == 1:
        r.need(b"/ObjStm" not in raw and b"/XRef" not in raw, "object or cross-reference streams in PDF/A-1")


def check_trailer(pdf, r):
    r.need("/Encrypt" not in pdf.trailer, "the trailer has /Encrypt")
    ids = pdf.trailer.get("/ID")
    r.need(isinstance(ids, pikepdf.Array) and len(ids) == 2 and all(len(bytes(i)) > 0 for i in ids),
           "the trailer has no /ID of two strings")


def xmp_values(root):
    """The properties of the packet by qualified name: text, or a list for a
    Seq or Bag, or the x-default item of an Alt."""
    values = {}
    for desc in root.iter("{%s}Description" % NS["rdf"]):
        for name, value in desc.attrib.items():
            if not name.startswith("{%s}" % NS["rdf"]):
                values[name] = value
        for prop in desc:
            alt = prop.find("rdf:Alt", NS)
            seq = prop.find("rdf:Seq", NS)
            if alt is None:
                seq = seq if seq is not None else prop.find("rdf:Bag", NS)
            if alt is not None:
                items = {li.get(XML_LANG): li.text or "" for li in alt.findall("rdf:li", NS)}
                values[prop.tag] = items.get("x-default")
            elif seq is not None:
                values[prop.tag] = [li.text or "" for li in seq.findall("rdf:li", NS)]
            else:
                values[prop.tag] = prop.text or ""
    return values


def q(prefix, name):
    return "{%s}%s" % (NS[prefix], name)


def check_metadata(pdf, part, expect, r):
    meta = pdf.Root.get("/Metadata")
    if not r.need(isinstance(meta, pikepdf.Stream), "the catalog has no /Metadata stream"):
        return
    r.need(meta.get("/Type") == "/Metadata" and meta.get("/Subtype") == "/XML",
           "the metadata stream is not /Type /Metadata /Subtype /XML")
    r.need("/Filter" not in meta, "the metadata stream is filtered")
    data = meta.read_raw_bytes()
    head = re.match(rb"<\?xpacket ([^?]*)\?>", data)
    if r.need(head is not None, "the XMP has no xpacket header"):
        r.need(b"bytes=" not in head.group(1) and b"encoding=" not in head.group(1),
               "the xpacket header has bytes or encoding")
    r.need(re.search(rb"<\?xpacket end=\"[rw]\"\?>\s*$", data) is not None, "the XMP has no xpacket end")
    try:
        root = ET.fromstring(data)
    except ET.ParseError as e:
        r.need(False, "the XMP is not well-formed XML: %s" % e)
        return
    x = xmp_values(root)
    r.need(x.get(q("pdfaid", "part")) == str(part), "pdfaid:part is %r, not %d" % (x.get(q("pdfaid", "part")), part))
    r.need(x.get(q("pdfaid", "conformance")) == "B",
           "pdfaid:conformance is %r, not B" % x.get(q("pdfaid", "conformance")))

    info = pdf.trailer.get("/Info")
    info = {} if info is None else {k: str(v) for k, v in info.items()}
    # Every Info key PDF/A ties to the XMP says the same there.
    text_pairs = [("/Title", q("dc", "title")), ("/Subject", q("dc", "description")),
                  ("/Creator", q("xmp", "CreatorTool")), ("/Producer", q("pdf", "Producer"))]
    for key, prop in text_pairs:
        if key in info:
            r.need(x.get(prop) == info[key], "Info %s %r and XMP %s %r differ" % (key, info[key], prop, x.get(prop)))
    if "/Author" in info:
        r.need(x.get(q("dc", "creator")) == [info["/Author"]],
               "Info /Author %r and dc:creator %r differ" % (info["/Author"], x.get(q("dc", "creator"))))
    for key, prop in [("/CreationDate", q("xmp", "CreateDate")), ("/ModDate", q("xmp", "ModifyDate"))]:
        if key in info:
            a, b = pdf_date(info[key]), xmp_date(x.get(prop, ""))
            r.need(a is not None, "Info %s %r is not a PDF date with its time zone" % (key, info[key]))
            r.need(b is not None, "XMP %s %r is not an ISO 8601 date with its time zone" % (prop, x.get(prop)))
            r.need(a is None or b is None or a == b, "Info %s and XMP %s are not the same instant" % (key, prop))
    for prop in ("CreateDate", "ModifyDate", "MetadataDate"):
        r.need(xmp_date(x.get(q("xmp", prop), "")) is not None, "no xmp:%s with its time zone" % prop)

    wanted = [("title", "/Title", q("dc", "title")), ("author", "/Author", q("dc", "creator")),
              ("subject", "/Subject", q("dc", "description"))]
    for field, key, prop in wanted:
        value = getattr(expect, field)
        if value is None:
            continue
        r.need(info.get(key) == value, "Info %s is %r, not %r" % (key, info.get(key), value))
        got = x.get(prop)
        r.need(got == value or got == [value], "XMP %s is %r, not %r" % (prop, got, value))
    if expect.source is not None:
        r.need(str(x.get(q("dc", "source"), "")).startswith(expect.source),
               "dc:source %r does not name %r" % (x.get(q("dc", "source")), expect.source))


CHANNELS = {b"GRAY": 1, b"RGB ": 3, b"CMYK": 4}


def check_profile(stream, part, r):
    """The DestOutputProfile's header and tag table; returns its colour
    space, or None."""
    data = stream.read_bytes()
    if not r.need(len(data) >= 132, "the output profile is %d bytes" % len(data)):
        return None
    size = int.from_bytes(data[0:4], "big")
    r.need(size == len(data), "the output profile says %d bytes and has %d" % (size, len(data)))
    r.need(data[36:40] == b"acsp", "the output profile has no acsp signature")
    major = data[8]
    r.need(major == 2 if part == 1 else major in (2, 4),
           "the output profile is ICC version %d.%d" % (major, data[9] >> 4))
    r.need(data[12:16] in (b"mntr", b"prtr", b"scnr", b"spac"),
           "the output profile's class %r cannot be an output intent" % data[12:16])
    space = data[16:20]
    r.need(space in CHANNELS, "the output profile's colour space %r" % space)
    r.need(data[20:24] in (b"XYZ ", b"Lab "), "the output profile's connection space %r" % data[20:24])
    r.need(stream.get("/N") == CHANNELS.get(space), "the output profile's /N does not match its colour space")
    count = int.from_bytes(data[128:132], "big")
    r.need(132 + 12 * count <= len(data), "the output profile's tag table runs past its end")
    tags = {}
    for i in range(min(count, (len(data) - 132) // 12)):
        at = 132 + 12 * i
        sig, offset, length = data[at:at + 4], int.from_bytes(data[at + 4:at + 8], "big"), int.from_bytes(
            data[at + 8:at + 12], "big")
        r.need(offset + length <= len(data), "tag %r runs past the profile's end" % sig)
        tags[sig] = (offset, length)
    needed = [b"desc", b"cprt", b"wtpt"] + ([b"rXYZ", b"gXYZ", b"bXYZ", b"rTRC", b"gTRC", b"bTRC"]
                                            if space == b"RGB " else [b"kTRC"] if space == b"GRAY" else [])
    for sig in needed:
        r.need(sig in tags, "the output profile has no %s tag" % sig.decode())
    # littlecms must take it as a whole.
    try:
        profile = ImageCms.ImageCmsProfile(io.BytesIO(data))
        r.need(profile.profile.xcolor_space.strip() == space.decode().strip(),
               "littlecms reads the profile's colour space as %r" % profile.profile.xcolor_space)
        # An output intent's profile must convert to the device (BToA).
        r.need(ImageCms.isIntentSupported(profile, ImageCms.Intent.RELATIVE_COLORIMETRIC, ImageCms.Direction.OUTPUT) == 1,
               "littlecms cannot use the profile for output")
    except Exception as e:  # noqa: BLE001 -- any refusal is the finding
        r.need(False, "littlecms refuses the output profile: %s" % e)
    return space


def check_intents(pdf, part, r):
    intents = pdf.Root.get("/OutputIntents")
    if not r.need(isinstance(intents, pikepdf.Array) and len(intents) > 0, "the catalog has no /OutputIntents"):
        return None
    spaces, profiles = [], set()
    for intent in intents:
        if intent.get("/S") != "/GTS_PDFA1":
            continue
        r.need(isinstance(intent.get("/OutputConditionIdentifier"), pikepdf.String),
               "a PDF/A output intent without /OutputConditionIdentifier")
        profile = intent.get("/DestOutputProfile")
        if r.need(isinstance(profile, pikepdf.Stream), "a PDF/A output intent without /DestOutputProfile"):
            profiles.add(profile.objgen)
            spaces.append(check_profile(profile, part, r))
    r.need(len(spaces) > 0, "no output intent is /GTS_PDFA1")
    r.need(len(profiles) <= 1, "PDF/A output intents with different profiles")
    return spaces[0] if spaces else None


def colour_space_ok(cs, intent, r, where):
    """Whether the colour space `cs` may be used under an intent of colour
    space `intent` (DeviceGray under any; DeviceRGB and DeviceCMYK only
    under their own)."""
    if isinstance(cs, pikepdf.Name):
        name = str(cs)
        if name == "/DeviceGray":
            return True
        if name == "/DeviceRGB":
            return r.need(intent == b"RGB ", "%s: DeviceRGB under a %r output intent" % (where, intent))
        if name == "/DeviceCMYK":
            return r.need(intent == b"CMYK", "%s: DeviceCMYK under a %r output intent" % (where, intent))
        return r.need(False, "%s: colour space %s" % (where, name))
    if isinstance(cs, pikepdf.Array) and len(cs) > 0:
        family = str(cs[0])
        if family == "/Indexed":
            return colour_space_ok(cs[1], intent, r, where + " (Indexed base)")
        if family == "/ICCBased":
            return True
        return r.need(family in ("/CalGray", "/CalRGB", "/Lab"), "%s: colour space %s" % (where, family))
    return r.need(False, "%s: no colour space" % where)


def check_images(pdf, part, intent, r):
    for n, page in enumerate(pdf.pages, 1):
        where = "page %d" % n
        group = page.obj.get("/Group")
        r.need(group is None or group.get("/S") != "/Transparency", where + ": a transparency group")
        box = [float(v) for v in page.obj.MediaBox]
        for side in (box[2] - box[0], box[3] - box[1]):
            r.need(3 <= side <= 14400, "%s: a page side of %g units, outside 3 to 14400" % (where, side))
        if part == 1:
            r.need(all(abs(v) <= 32767 for v in box), where + ": a real past 32767")
        xobjects = page.obj.Resources.get("/XObject", {})
        for key, xo in xobjects.items():
            at = "%s %s" % (where, key)
            if xo.get("/Subtype") != "/Image":
                continue
            filters = xo.get("/Filter")
            names = [] if filters is None else [str(f) for f in (filters if isinstance(filters, pikepdf.Array)
                                                                 else [filters])]
            r.need("/LZWDecode" not in names, at + ": LZW")
            r.need("/Crypt" not in names, at + ": a Crypt filter")
            if part == 1:
                r.need("/JPXDecode" not in names, at + ": JPEG 2000 in PDF/A-1")
            r.need(not bool(xo.get("/Interpolate", False)), at + ": /Interpolate true")
            r.need(int(xo.get("/BitsPerComponent", 0)) in (1, 2, 4, 8) or part != 1,
                   at + ": BitsPerComponent %s" % xo.get("/BitsPerComponent"))
            r.need("/SMask" not in xo, at + ": a soft mask")
            r.need("/Alternates" not in xo and "/OPI" not in xo, at + ": /Alternates or /OPI")
            r.need("/SMaskInData" not in xo or int(xo.SMaskInData) == 0, at + ": /SMaskInData")
            colour_space_ok(xo.get("/ColorSpace"), intent, r, at)


def check_catalog(pdf, part, r):
    root = pdf.Root
    r.need("/AA" not in root and "/OpenAction" not in root or part != 1, "the catalog has actions")
    names = root.get("/Names")
    r.need(names is None or "/JavaScript" not in names, "the catalog names JavaScript")
    if part < 3:
        r.need(names is None or "/EmbeddedFiles" not in names, "embedded files in PDF/A-%d" % part)
    if part == 1:
        r.need("/OCProperties" not in root, "optional content in PDF/A-1")


def main(argv):
    parser = argparse.ArgumentParser()
    parser.add_argument("file")
    parser.add_argument("part", choices=["1b", "2b", "3b"])
    for name in ("--title", "--author", "--subject", "--source"):
        parser.add_argument(name)
    args = parser.parse_args(argv)
    part = int(args.part[0])
    r = Report()
    with open(args.file, "rb") as f:
        raw = f.read()
    check_header(raw, part, r)
    with pikepdf.open(args.file) as pdf:
        check_trailer(pdf, r)
        check_metadata(pdf, part, args, r)
        intent = check_intents(pdf, part, r)
        check_images(pdf, part, intent, r)
        check_catalog(pdf, part, r)
    for line in r.missed:
        print("%s: %s" % (args.file, line))
    return 1 if r.missed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
