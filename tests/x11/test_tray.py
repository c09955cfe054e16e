#!/usr/bin/python3
"""The smallest system tray (freedesktop System Tray Protocol over XEmbed),
for the tray tests: takes _NET_SYSTEM_TRAY_S0, says so with MANAGER on the
root window, embeds each SYSTEM_TRAY_REQUEST_DOCK in a panel of SIZE px at
the screen's top left with the background RRGGBB, and writes one line each
to standard output: "ready", "docked WINDOW", "gone WINDOW".
Usage: test_tray.py SIZE RRGGBB"""
import sys

from Xlib import X, Xatom, display
from Xlib.protocol import event

SIZE, BACKGROUND = int(sys.argv[1]), int(sys.argv[2], 16)
d = display.Display()
screen = d.screen()
root = screen.root
atom = lambda name: d.intern_atom(name)
SELECTION, OPCODE, MANAGER, XEMBED = (atom(n) for n in ('_NET_SYSTEM_TRAY_S0', '_NET_SYSTEM_TRAY_OPCODE', 'MANAGER',
                                                          '_XEMBED'))
ORIENTATION = atom('_NET_SYSTEM_TRAY_ORIENTATION')

panel = root.create_window(0, 0, SIZE * 4, SIZE, 0, screen.root_depth, background_pixel=BACKGROUND,
                           event_mask=X.SubstructureNotifyMask, override_redirect=True)
panel.change_property(ORIENTATION, Xatom.CARDINAL, 32, [0])
panel.map()
panel.set_selection_owner(SELECTION, X.CurrentTime)
root.send_event(event.ClientMessage(window=root, client_type=MANAGER,
                                    data=(32, [X.CurrentTime, SELECTION, panel.id, 0, 0])),
                event_mask=X.StructureNotifyMask)
d.flush()
print('ready', flush=True)
icons = []
while True:
    e = d.next_event()
    if e.type == X.ClientMessage and e.client_type == OPCODE and e.data[1][1] == 0:
        icon = d.create_resource_object('window', e.data[1][2])
        icon.change_save_set(X.SetModeInsert)
        icon.reparent(panel, SIZE * len(icons), 0)
        icon.configure(width=SIZE, height=SIZE)
        icon.map()
        # XEMBED_EMBEDDED_NOTIFY, version 0.
        icon.send_event(event.ClientMessage(window=icon, client_type=XEMBED,
                                            data=(32, [X.CurrentTime, 0, 0, panel.id, 0])))
        d.flush()
        icons.append(icon.id)
        print('docked 0x%x' % icon.id, flush=True)
    elif e.type == X.DestroyNotify and e.window.id in icons:
        icons.remove(e.window.id)
        print('gone 0x%x' % e.window.id, flush=True)
