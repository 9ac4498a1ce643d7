// Drops a URI list onto an X window the way a file manager does (the XDND protocol), through a
// small Xlib client built on first use.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { run } from './window-harness.mjs';

const source = String.raw`
#include <X11/Xlib.h>
#include <X11/Xatom.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static Display *dpy;
static Window src, target;

static void send(Atom type, long l1, long l2, long l3, long l4) {
    XEvent ev;
    memset(&ev, 0, sizeof ev);
    ev.xclient.type = ClientMessage;
    ev.xclient.window = target;
    ev.xclient.message_type = type;
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = (long)src;
    ev.xclient.data.l[1] = l1;
    ev.xclient.data.l[2] = l2;
    ev.xclient.data.l[3] = l3;
    ev.xclient.data.l[4] = l4;
    XSendEvent(dpy, target, False, NoEventMask, &ev);
    XFlush(dpy);
}

int main(int argc, char **argv) {
    if (argc != 3) return 2;
    alarm(10);
    dpy = XOpenDisplay(NULL);
    if (!dpy) return 3;
    target = (Window)strtoul(argv[1], NULL, 0);
    const char *uris = argv[2];
    Atom aware = XInternAtom(dpy, "XdndAware", False), enter = XInternAtom(dpy, "XdndEnter", False);
    Atom position = XInternAtom(dpy, "XdndPosition", False), status = XInternAtom(dpy, "XdndStatus", False);
    Atom drop = XInternAtom(dpy, "XdndDrop", False), finished = XInternAtom(dpy, "XdndFinished", False);
    Atom leave = XInternAtom(dpy, "XdndLeave", False), selection = XInternAtom(dpy, "XdndSelection", False);
    Atom copy = XInternAtom(dpy, "XdndActionCopy", False), uriList = XInternAtom(dpy, "text/uri-list", False);

    Atom type; int format; unsigned long count, after; unsigned char *data = NULL;
    if (XGetWindowProperty(dpy, target, aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) != Success || !count) {
        fprintf(stderr, "the target is not XdndAware\n");
        return 4;
    }
    XFree(data);

    src = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(dpy, src, PropertyChangeMask);
    // A real server timestamp, from a property change on our own window.
    XChangeProperty(dpy, src, XA_WM_NAME, XA_STRING, 8, PropModeReplace, (unsigned char *)"xdnd", 4);
    XEvent ev;
    do XNextEvent(dpy, &ev); while (ev.type != PropertyNotify);
    Time now = ev.xproperty.time;
    XSetSelectionOwner(dpy, selection, src, now);

    XWindowAttributes attributes;
    XGetWindowAttributes(dpy, target, &attributes);
    int x, y; Window child;
    XTranslateCoordinates(dpy, target, DefaultRootWindow(dpy), attributes.width / 2, attributes.height / 2, &x, &y, &child);

    send(enter, 5L << 24, (long)uriList, 0, 0);
    send(position, 0, ((long)x << 16) | y, (long)now, (long)copy);
    int accepted = -1;
    for (;;) {
        XNextEvent(dpy, &ev);
        if (ev.type == ClientMessage && ev.xclient.message_type == status) {
            if (accepted < 0) {
                accepted = ev.xclient.data.l[1] & 1;
                if (!accepted) { send(leave, 0, 0, 0, 0); printf("refused\n"); return 5; }
                send(drop, 0, (long)now, 0, 0);
            }
        } else if (ev.type == SelectionRequest) {
            XSelectionRequestEvent *request = &ev.xselectionrequest;
            XEvent reply;
            memset(&reply, 0, sizeof reply);
            reply.xselection.type = SelectionNotify;
            reply.xselection.requestor = request->requestor;
            reply.xselection.selection = request->selection;
            reply.xselection.target = request->target;
            reply.xselection.time = request->time;
            reply.xselection.property = None;
            if (request->target == uriList) {
                XChangeProperty(dpy, request->requestor, request->property, uriList, 8, PropModeReplace,
                                (const unsigned char *)uris, (int)strlen(uris));
                reply.xselection.property = request->property;
            }
            XSendEvent(dpy, request->requestor, False, NoEventMask, &reply);
            XFlush(dpy);
        } else if (ev.type == ClientMessage && ev.xclient.message_type == finished) {
            printf("finished\n");
            return 0;
        }
    }
}
`;

let built;

function dropTool() {
  if (built) return built;
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vexbloom-xdnd-'));
  fs.writeFileSync(path.join(dir, 'xdnd-drop.c'), source);
  execFileSync('cc', ['-O1', '-o', path.join(dir, 'xdnd-drop'), path.join(dir, 'xdnd-drop.c'), '-lX11']);
  built = path.join(dir, 'xdnd-drop');
  return built;
}

// Drops the URIs (an array of strings) onto the middle of the window; resolves with the tool's output.
export function dropUris(windowId, uris) {
  return run(dropTool(), [windowId, uris.map((u) => `${u}\r\n`).join('')], { timeout: 15000 });
}
