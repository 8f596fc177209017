#!/usr/bin/python3
"""Reads and drives the launcher's window from outside, for the end-to-end test.

The page's elements are read through the desktop's accessibility tree (AT-SPI), which WebKitGTK
fills from the page's DOM: every element with an id appears with that id as an attribute, so the
test reads the same texts the user sees and presses the same buttons, without any help from the
launcher itself. Screenshots come from the framebuffer file that Xvfb keeps (XWD format).

  ui.py values PID                       every element with an id: its text, as JSON
  ui.py tree PID                         the whole accessibility tree, for finding out why
  ui.py wait PID SECONDS ID=REGEX...     until each element's text matches its pattern in full
  ui.py press PID ID                     the element's first action (a click for a button)
  ui.py shot XWD X Y W H OUT.png [S]     a rectangle of the screen as PNG, once it stops changing
                                         (or after S seconds, 15 unless given)
  ui.py share XWD X Y W H RRGGBB         the percentage of the rectangle's pixels in that colour
"""
import json
import re
import struct
import sys
import time
import warnings
import zlib

warnings.simplefilter('ignore', DeprecationWarning)


def atspi():
    import gi
    gi.require_version('Atspi', '2.0')
    from gi.repository import Atspi
    return Atspi


def find_app(Atspi, pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def raw_text(acc, depth=0):
    """The element's text with each embedded object (U+FFFC) replaced by that child's text."""
    text = ''
    try:
        iface = acc.get_text_iface()
        if iface is not None:
            text = iface.get_text(0, iface.get_character_count())
    except Exception:
        pass
    if '\ufffc' in text and depth < 20:
        parts = text.split('\ufffc')
        children = []
        try:
            children = [acc.get_child_at_index(i) for i in range(acc.get_child_count())]
        except Exception:
            pass
        out = parts[0]
        for i, rest in enumerate(parts[1:]):
            out += (raw_text(children[i], depth + 1) if i < len(children) else '') + rest
        text = out
    if not text.strip():
        try:
            text = acc.get_name() or ''
        except Exception:
            text = ''
    return text


def text_of(acc):
    # The page's double spaces collapse when rendered; compare texts with single spaces.
    return re.sub(r'\s+', ' ', raw_text(acc)).strip()


def walk(acc, out, depth=0):
    if acc is None or depth > 60:
        return
    try:
        element_id = (acc.get_attributes() or {}).get('id')
    except Exception:
        element_id = None
    if element_id and element_id not in out:
        out[element_id] = acc
    try:
        count = acc.get_child_count()
    except Exception:
        return
    for i in range(count):
        try:
            walk(acc.get_child_at_index(i), out, depth + 1)
        except Exception:
            continue


def elements(Atspi, pid):
    app = find_app(Atspi, pid)
    if app is None:
        return {}
    try:
        app.clear_cache()
    except Exception:
        pass
    found = {}
    walk(app, found)
    return found


def describe(Atspi, acc):
    info = {'text': text_of(acc)}
    try:
        info['enabled'] = acc.get_state_set().contains(Atspi.StateType.ENABLED)
    except Exception:
        pass
    return info


def values(Atspi, pid):
    return {k: describe(Atspi, v) for k, v in elements(Atspi, pid).items()}


def cmd_values(pid):
    Atspi = atspi()
    print(json.dumps(values(Atspi, int(pid)), ensure_ascii=False, indent=1, sort_keys=True))
    return 0


def cmd_tree(pid):
    Atspi = atspi()

    def show(acc, depth):
        try:
            attrs = acc.get_attributes() or {}
            line = f"{'  ' * depth}{acc.get_role_name()} name={acc.get_name()!r} text={raw_text(acc)!r}"
            if attrs.get('id'):
                line += f" id={attrs['id']}"
            print(line)
            for i in range(acc.get_child_count()):
                show(acc.get_child_at_index(i), depth + 1)
        except Exception as e:
            print(f"{'  ' * depth}({e})")
    app = find_app(Atspi, int(pid))
    if app is None:
        print(f'ui.py: no application with process id {pid}', file=sys.stderr)
        return 1
    show(app, 0)
    return 0


def cmd_wait(pid, seconds, *wanted):
    Atspi = atspi()
    patterns = []
    for item in wanted:
        key, _, pattern = item.partition('=')
        patterns.append((key, re.compile(pattern)))
    deadline = time.monotonic() + float(seconds)
    seen = {}
    while True:
        seen = values(Atspi, int(pid))
        if all(k in seen and p.fullmatch(seen[k]['text']) for k, p in patterns):
            print(json.dumps(seen, ensure_ascii=False, sort_keys=True))
            return 0
        if time.monotonic() >= deadline:
            break
        time.sleep(0.5)
    print('ui.py: timed out; wanted ' + ', '.join(wanted), file=sys.stderr)
    print('ui.py: the page shows ' + json.dumps(seen, ensure_ascii=False, sort_keys=True), file=sys.stderr)
    return 1


def cmd_press(pid, element_id):
    Atspi = atspi()
    acc = elements(Atspi, int(pid)).get(element_id)
    if acc is None:
        print(f'ui.py: no element {element_id}', file=sys.stderr)
        return 1
    action = acc.get_action_iface()
    if action is None or action.get_n_actions() < 1 or not action.do_action(0):
        print(f'ui.py: {element_id} has no action that works', file=sys.stderr)
        return 1
    return 0


def read_xwd(path):
    """Gives (width, height, rows of RGB bytes) of a ZPixmap XWD file of depth 24 or 32."""
    data = open(path, 'rb').read()
    header_size, version = struct.unpack('>II', data[:8])
    order = '<' if header_size > 0xFFFF else '>'  # the header is in the writer's byte order
    fields = struct.unpack(order + '25I', data[:100])
    (header_size, version, pixmap_format, depth, width, height, _xoffset, byte_order,
     _unit, _bit_order, _pad, bits_per_pixel, bytes_per_line, _visual, red_mask, green_mask,
     blue_mask, _bits_rgb, _cmap_entries, ncolors, _ww, _wh, _wx, _wy, _border) = fields
    if version != 7 or pixmap_format != 2 or bits_per_pixel != 32:
        raise ValueError(f'unsupported XWD: version {version}, format {pixmap_format}, {bits_per_pixel} bpp')
    start = header_size + ncolors * 12
    pixel_order = '<' if byte_order == 0 else '>'

    def shift(mask):
        s = 0
        while mask and not (mask >> s) & 1:
            s += 1
        return s
    rs, gs, bs = shift(red_mask), shift(green_mask), shift(blue_mask)

    def row(y):
        line = data[start + y * bytes_per_line: start + y * bytes_per_line + width * 4]
        px = struct.unpack(f'{pixel_order}{width}I', line)
        out = bytearray(width * 3)
        for x, p in enumerate(px):
            out[3 * x] = (p & red_mask) >> rs
            out[3 * x + 1] = (p & green_mask) >> gs
            out[3 * x + 2] = (p & blue_mask) >> bs
        return bytes(out)
    return width, height, row


def write_png(path, width, height, rows):
    def chunk(kind, body):
        c = struct.pack('>I', len(body)) + kind + body
        return c + struct.pack('>I', zlib.crc32(kind + body) & 0xffffffff)
    raw = b''.join(b'\0' + r for r in rows)
    png = b'\x89PNG\r\n\x1a\n'
    png += chunk(b'IHDR', struct.pack('>IIBBBBB', width, height, 8, 2, 0, 0, 0))
    png += chunk(b'IDAT', zlib.compress(raw, 9))
    png += chunk(b'IEND', b'')
    with open(path, 'wb') as f:
        f.write(png)


def crop(path, x, y, w, h):
    width, height, row = read_xwd(path)
    if x < 0 or y < 0 or w <= 0 or h <= 0 or x + w > width or y + h > height:
        raise ValueError(f'{w}x{h}+{x}+{y} is not inside the {width}x{height} screen')
    return [row(y + i)[3 * x: 3 * (x + w)] for i in range(h)]


def cmd_shot(xwd, x, y, w, h, out, settle='15'):
    # The web view paints a moment after its DOM changes: wait until the picture stays the same
    # for a second (at most `settle` s), so the shot shows what the accessibility tree just
    # reported. A page with a moving progress bar never stays the same: give it a short settle.
    x, y, w, h = int(x), int(y), int(w), int(h)
    deadline = time.monotonic() + float(settle)
    time.sleep(0.5)
    rows, steady = crop(xwd, x, y, w, h), 0
    while steady < 2 and time.monotonic() < deadline:
        time.sleep(0.5)
        now = crop(xwd, x, y, w, h)
        steady = steady + 1 if now == rows else 0
        rows = now
    write_png(out, w, h, rows)
    return 0


def cmd_share(xwd, x, y, w, h, colour):
    """Prints the percentage of the rectangle's pixels that have exactly the colour RRGGBB."""
    rows = crop(xwd, int(x), int(y), int(w), int(h))
    want = bytes.fromhex(colour)
    hits = sum(r[i:i + 3] == want for r in rows for i in range(0, len(r), 3))
    print(100 * hits // (int(w) * int(h)))
    return 0


COMMANDS = {'values': cmd_values, 'tree': cmd_tree, 'wait': cmd_wait, 'press': cmd_press, 'shot': cmd_shot,
            'share': cmd_share}

if __name__ == '__main__':
    if len(sys.argv) < 2 or sys.argv[1] not in COMMANDS:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    sys.exit(COMMANDS[sys.argv[1]](*sys.argv[2:]))
