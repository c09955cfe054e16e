// Input in ncurses mode: keys, mouse, resizes; every wait is a ppoll on the
// terminal (and what a box or dialog serves) that signals can break.
#include <cerrno>
#include <csignal>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include "platform/tty/tty.h"
#include "platform/events.h"

static void FitSize()
{
    winsize ws;
    if (ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 && ws.ws_col > 0)
        resizeterm(ws.ws_row, ws.ws_col);
}

// The terminal has gone away (hang-up, end of input): as a SIGHUP.
[[noreturn]] static void HungUp()
{
    raise(SIGHUP);  // blocked: only marks it
    for (;;) {
        TtyLeave();  // re-raises
        _exit(128 + SIGHUP);
    }
}

static int Mouse(TtyEvent *ev)
{
    MEVENT me;
    if (getmouse(&me) != OK)
        return 0;
    ev->kind = EV_MOUSE;
    ev->row = me.y;
    ev->col = me.x;
    if (me.bstate & BUTTON1_CLICKED)
        ev->button = MOUSE_CLICK;
    else if (me.bstate & BUTTON1_PRESSED)
        ev->button = MOUSE_PRESS;
    else if (me.bstate & BUTTON1_RELEASED)
        ev->button = MOUSE_RELEASE;
    else if (me.bstate & REPORT_MOUSE_POSITION)
        ev->button = MOUSE_MOVE;
    else
        return 0;
    return 1;
}

// One key or character already read by ncurses; 0 when there is none.
static int Take(TtyEvent *ev)
{
    wint_t wc;
    int r = get_wch(&wc);
    if (r == ERR)
        return 0;
    *ev = TtyEvent{};
    if (r == KEY_CODE_YES) {
        if (wc == KEY_MOUSE)
            return Mouse(ev);
        if (wc == KEY_RESIZE) {
            ev->kind = EV_RESIZE;
            return 1;
        }
        ev->kind = EV_KEY;
        ev->key = wc == KEY_ENTER ? K_ENTER : static_cast<int>(wc);
        return 1;
    }
    if (wc == 27) {
        // Escape alone, or Alt with the next character.
        wint_t next;
        int n = get_wch(&next);
        if (n == OK && next >= 0x20 && next != 0x7F) {
            ev->kind = EV_CHAR, ev->ch = next, ev->alt = 1;
            return 1;
        }
        if (n != ERR)
            unget_wch(next);
        ev->kind = EV_KEY, ev->key = K_ESC;
        return 1;
    }
    if (wc == '\r' || wc == '\n') {
        ev->kind = EV_KEY, ev->key = K_ENTER;
    } else if (wc == '\t') {
        ev->kind = EV_KEY, ev->key = K_TAB;
    } else if (wc == 0x7F || wc == 8) {
        ev->kind = EV_KEY, ev->key = KEY_BACKSPACE;
    } else if (wc < 0x20 || (wc >= 0x80 && wc < 0xA0)) {
        return 0;  // other control characters mean nothing here
    } else {
        ev->kind = EV_CHAR, ev->ch = wc;
    }
    return 1;
}

int TtyNextEvent(TtyEvent *ev, long timeoutMs)
{
    long end = timeoutMs < 0 ? -1 : NowMs() + timeoutMs;
    for (;;) {
        if (TtyPendingSignal())
            TtyLeave();  // re-raises: does not return
        *ev = TtyEvent{};
        if (TtyTakeResize()) {
            FitSize();
            ev->kind = EV_RESIZE;
            return ev->kind;
        }
        if (Take(ev))
            return ev->kind;
        *ev = TtyEvent{};
        if (TtyPointerTick())
            return EV_TIMEOUT;  // the screen changed (or left ncurses mode)
        long now = NowMs();
        if (end >= 0 && now >= end)
            return EV_TIMEOUT;
        long wait = end < 0 ? -1 : end - now;
        long ptr = TtyPointerLeftMs();
        if (ptr >= 0 && (wait < 0 || ptr < wait))
            wait = ptr;
        // The terminal, and what the box or dialog serves besides (events.h).
        constexpr int MAX_SERVED = 4;
        pollfd pfd[1 + MAX_SERVED] = {{0, POLLIN, 0}};
        int served[MAX_SERVED];
        int ns = WaitServedFds(served, MAX_SERVED);
        for (int i = 0; i < ns; i++)
            pfd[1 + i] = {served[i], POLLIN, 0};
        wait = WaitServedMs(wait);
        timespec ts = {wait / 1000, (wait % 1000) * 1000000};
        int n = ppoll(pfd, static_cast<nfds_t>(1 + ns), wait < 0 ? nullptr : &ts, TtyWaitMask());
        if (n < 0 && errno != EINTR)
            HungUp();
        int avail = 0;
        if (n > 0 && pfd[0].revents &&
            ((pfd[0].revents & (POLLHUP | POLLERR | POLLNVAL)) || (ioctl(0, FIONREAD, &avail) == 0 && avail == 0)))
            HungUp();
        int ready = 0;
        for (int i = 0; i < ns; i++)
            ready |= pfd[1 + i].revents != 0;
        if ((ready || WaitServedMs(-1) == 0) && WaitServe()) {
            ev->kind = EV_CLOSE;
            return ev->kind;
        }
    }
}
