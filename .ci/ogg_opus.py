"""Reads Ogg Opus streams as they arrive, for the radio's checks: the pages,
each logical stream's tags, and how much audio the pages carry."""
import struct

RATE = 48000


def pages(data):
    """Yields (offset, end, serial, granule, flags, body) for each whole page
    of `data`, which may begin or end in the middle of one."""
    at = data.find(b'OggS')
    while at >= 0 and at + 27 <= len(data):
        flags = data[at + 5]
        granule, serial = struct.unpack_from('<qI', data, at + 6)
        count = data[at + 26]
        if at + 27 + count > len(data):
            return
        size = sum(data[at + 27:at + 27 + count])
        end = at + 27 + count + size
        if end > len(data):
            return
        yield at, end, serial, granule, flags, data[at + 27 + count:end]
        at = data.find(b'OggS', end)


def _checksum_entry(byte):
    value = byte << 24
    for _ in range(8):
        value = (value << 1 ^ 0x104c11db7) if value & 0x80000000 else value << 1
    return value


_CHECKSUMS = [_checksum_entry(byte) for byte in range(256)]


def checksum(page):
    """The Ogg checksum of `page`, its checksum field zeroed."""
    value = 0
    for byte in page:
        value = (value << 8 & 0xffffffff) ^ _CHECKSUMS[value >> 24 ^ byte]
    return value


def tags(body):
    """The fields of an OpusTags packet, as (NAME, value) pairs."""
    if not body.startswith(b'OpusTags'):
        return []
    at = 8
    vendor, = struct.unpack_from('<I', body, at)
    at += 4 + vendor
    count, = struct.unpack_from('<I', body, at)
    at += 4
    fields = []
    for _ in range(count):
        length, = struct.unpack_from('<I', body, at)
        at += 4
        name, _, value = body[at:at + length].decode('utf-8').partition('=')
        fields.append((name.upper(), value))
        at += length
    return fields


def links(data):
    """The logical streams of a whole chained file, in order: for each, its
    serial, its tags, its pre-skip and its last granule position."""
    found = []
    for _, _, serial, granule, flags, body in pages(data):
        if flags & 2:
            found.append({'serial': serial, 'tags': [], 'pre_skip': 0, 'granule': 0,
                          'ended': False})
        link = found[-1]
        if body.startswith(b'OpusHead'):
            link['pre_skip'], = struct.unpack_from('<H', body, 10)
        elif body.startswith(b'OpusTags'):
            link['tags'] = tags(body)
        elif granule >= 0:
            link['granule'] = granule
        if flags & 4:
            link['ended'] = True
    return found
