#!/usr/bin/python3
"""Checks that the program's icon is the executable's only icon group. The shell (Explorer,
the taskbar, Alt+Tab, shortcuts) shows an executable's first icon group, so any other group
would compete with it; glyphs are kept as bitmaps instead.

    check_icon_group.py EXE ICO   ICO: the program's icon as the build drew it
"""
import struct
import sys

import pefile

RT_ICON = pefile.RESOURCE_TYPE["RT_ICON"]
RT_GROUP_ICON = pefile.RESOURCE_TYPE["RT_GROUP_ICON"]


def resources(pe, kind):
    """{name or id: bytes} of one resource type (first language of each)."""
    found = {}
    for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries:
        if entry.id != kind:
            continue
        for item in entry.directory.entries:
            data = item.directory.entries[0].data.struct
            found[str(item.name) if item.name else item.id] = pe.get_data(data.OffsetToData, data.Size)
    return found


def ico_images(path):
    """The images of an .ico file, in file order."""
    data = open(path, "rb").read()
    _, _, count = struct.unpack_from("<HHH", data)
    images = []
    for i in range(count):
        size, offset = struct.unpack_from("<II", data, 6 + 16 * i + 8)
        images.append(data[offset:offset + size])
    return images


def main(exe, ico):
    pe = pefile.PE(exe)
    groups = resources(pe, RT_GROUP_ICON)
    if list(groups) != ["MAINICON"]:
        print("FAIL: icon groups %s; expected MAINICON alone" % sorted(map(str, groups)))
        return 1
    group = groups["MAINICON"]
    _, _, count = struct.unpack_from("<HHH", group)
    icons = resources(pe, RT_ICON)
    images = [icons.get(struct.unpack_from("<H", group, 6 + 14 * i + 12)[0]) for i in range(count)]
    if images != ico_images(ico):
        print("FAIL: the icon group's images differ from %s" % ico)
        return 1
    print("ok: MAINICON is the only icon group, %d images, the program's icon" % count)
    return 0


if __name__ == "__main__":
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(main(sys.argv[1], sys.argv[2]))
