#!/usr/bin/env python3
"""Looks inside what the Windows build ships, as the tests need it:
  inspect.py installer-texts SETUP_EXE   the texts of the installer's script and languages
  inspect.py shortcut-description LNK    the description a shortcut carries
  inspect.py same-icons ICO ICON...      whether the icon images (.ico files as 7z takes
                                         them out of a program) are exactly those of ICO
"""
import lzma
import struct
import sys


def installer_texts(path):
    data = open(path, 'rb').read()
    # The first header follows the stub: flags, a signature, its length, then the solid
    # LZMA stream that begins with the script's header.
    at = data.find(b'\xef\xbe\xad\xdeNullsoftInst')
    if at < 4:
        sys.exit('%s: no installer header' % path)
    header_length = struct.unpack_from('<I', data, at + 16)[0]
    start = at + 24
    props = data[start]
    dict_size = struct.unpack_from('<I', data, start + 1)[0]
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[{
        'id': lzma.FILTER_LZMA1, 'dict_size': dict_size,
        'lc': props % 9, 'lp': props // 9 % 5, 'pb': props // 45}])
    header = decoder.decompress(data[start + 5:], max_length=header_length + 4)
    # Strings are UTF-16 in a Unicode installer; one line each.
    for shift in (0, 1):
        text = header[shift:len(header) - (len(header) - shift) % 2].decode('utf-16le', 'replace')
        sys.stdout.write(text.replace('\0', '\n') + '\n')


def shortcut_description(path):
    data = open(path, 'rb').read()
    if struct.unpack_from('<I', data, 0)[0] != 0x4C:
        sys.exit('%s: not a shortcut' % path)
    flags = struct.unpack_from('<I', data, 20)[0]
    at = 76
    if flags & 0x01:  # the target's item list
        at += 2 + struct.unpack_from('<H', data, at)[0]
    if flags & 0x02:  # the link information
        at += struct.unpack_from('<I', data, at)[0]
    if not flags & 0x04:  # no description
        return
    count = struct.unpack_from('<H', data, at)[0]
    unicode = flags & 0x80
    raw = data[at + 2:at + 2 + count * (2 if unicode else 1)]
    print(raw.decode('utf-16le' if unicode else 'latin-1'))


def icon_images(path):
    data = open(path, 'rb').read()
    count = struct.unpack_from('<H', data, 4)[0]
    images = []
    for i in range(count):
        size, offset = struct.unpack_from('<II', data, 6 + 16 * i + 8)
        images.append(data[offset:offset + size])
    return images


def same_icons(expected, found):
    want = sorted(icon_images(expected))
    got = sorted(image for path in found for image in icon_images(path))
    if want != got:
        sys.exit('the icon images differ from %s: %d expected, %d found' % (expected, len(want), len(got)))


if __name__ == '__main__':
    command = sys.argv[1] if len(sys.argv) > 1 else ''
    if command == 'installer-texts' and len(sys.argv) == 3:
        installer_texts(sys.argv[2])
    elif command == 'shortcut-description' and len(sys.argv) == 3:
        shortcut_description(sys.argv[2])
    elif command == 'same-icons' and len(sys.argv) >= 4:
        same_icons(sys.argv[2], sys.argv[3:])
    else:
        sys.exit(__doc__)
