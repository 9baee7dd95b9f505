// X11 side of the start-up benchmark.
//
//   x11_probe frame [--grab FILE.ppm]
//       Prints "ready", then waits for the first frame drawn into a mapped
//       top-level window of any client: "frame MONO_NS map MONO_NS window ID
//       pid PID rss_kb N hwm_kb N". The window is watched with the DAMAGE
//       extension from its creation on, so the time is that of the first
//       pixels the program puts on screen, not of the map request. Memory and
//       the CPU time the program has used so far (all its threads, "cpu_ms":
//       it does not grow while the program waits for a busy machine) are read
//       from /proc at that moment. --grab saves that first frame.
//   x11_probe tray
//       Owns the system tray selection until killed (the icon is never
//       embedded): enough for a program to see a tray and hide in it.
//   x11_probe close PID
//       Sends WM_DELETE_WINDOW to the mapped main window(s) of PID.
//   x11_probe mapped PID
//       Prints how many main windows of PID are mapped.
//
// "Main window": a top-level window at least 200 px wide (a tray icon or a
// tooltip is smaller). Times are CLOCK_MONOTONIC in nanoseconds.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xdamage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace {

long long monoNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

int ignoreErrors(Display *, XErrorEvent *) {
    return 0; // windows come and go while we look at them
}

long windowPid(Display *dpy, Window w) {
    const Atom pidAtom = XInternAtom(dpy, "_NET_WM_PID", False);
    Atom type = None;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char *data = nullptr;
    long pid = -1;
    if (XGetWindowProperty(dpy, w, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        data && count == 1 && format == 32)
        pid = static_cast<long>(*reinterpret_cast<unsigned long *>(data));
    if (data) XFree(data);
    return pid;
}

long statusField(long pid, const char *field) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    const size_t n = std::strlen(field);
    while (std::getline(in, line)) {
        if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':')
            return std::atol(line.c_str() + n + 1);
    }
    return -1;
}

double cpuMs(long pid) {
    const std::string base = "/proc/" + std::to_string(pid) + "/task";
    DIR *d = opendir(base.c_str());
    if (!d) return -1;
    double total = 0;
    while (dirent *e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::ifstream in(base + "/" + e->d_name + "/schedstat");
        long long ns = 0;
        if (in >> ns) total += ns / 1e6;
    }
    closedir(d);
    return total;
}

void savePpm(Display *dpy, Window w, const char *path) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy, w, &a)) return;
    XImage *img = XGetImage(dpy, w, 0, 0, a.width, a.height, AllPlanes, ZPixmap);
    if (!img) return;
    FILE *f = std::fopen(path, "wb");
    if (f) {
        std::fprintf(f, "P6\n%d %d\n255\n", a.width, a.height);
        for (int y = 0; y < a.height; ++y)
            for (int x = 0; x < a.width; ++x) {
                const unsigned long p = XGetPixel(img, x, y);
                const unsigned char rgb[3] = {static_cast<unsigned char>((p >> 16) & 0xff),
                                              static_cast<unsigned char>((p >> 8) & 0xff),
                                              static_cast<unsigned char>(p & 0xff)};
                std::fwrite(rgb, 1, 3, f);
            }
        std::fclose(f);
    }
    XDestroyImage(img);
}

int frame(Display *dpy, const char *grab) {
    int damageEvent = 0, damageError = 0;
    if (!XDamageQueryExtension(dpy, &damageEvent, &damageError)) {
        std::fprintf(stderr, "x11_probe: the X server has no DAMAGE extension\n");
        return 2;
    }
    const Window root = DefaultRootWindow(dpy);
    XSelectInput(dpy, root, SubstructureNotifyMask);
    XSync(dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);
    std::map<Window, long long> mappedAt;
    for (;;) {
        XEvent ev;
        XNextEvent(dpy, &ev);
        const long long now = monoNs();
        if (ev.type == CreateNotify && ev.xcreatewindow.parent == root) {
            XDamageCreate(dpy, ev.xcreatewindow.window, XDamageReportNonEmpty);
        } else if (ev.type == MapNotify && ev.xmap.event == root) {
            mappedAt[ev.xmap.window] = now;
        } else if (ev.type == damageEvent + XDamageNotify) {
            const auto *d = reinterpret_cast<XDamageNotifyEvent *>(&ev);
            auto it = mappedAt.find(d->drawable);
            if (it == mappedAt.end()) {
                XDamageSubtract(dpy, d->damage, None, None);
                continue;
            }
            const long pid = windowPid(dpy, d->drawable);
            const long rss = pid > 0 ? statusField(pid, "VmRSS") : -1;
            const long hwm = pid > 0 ? statusField(pid, "VmHWM") : -1;
            const double cpu = pid > 0 ? cpuMs(pid) : -1;
            std::printf("frame %lld map %lld window %lu pid %ld rss_kb %ld hwm_kb %ld cpu_ms %.1f\n", now,
                        it->second, d->drawable, pid, rss, hwm, cpu);
            std::fflush(stdout);
            if (grab) savePpm(dpy, d->drawable, grab);
            return 0;
        }
    }
}

int tray(Display *dpy) {
    const Window root = DefaultRootWindow(dpy);
    const int screen = DefaultScreen(dpy);
    const Window owner = XCreateSimpleWindow(dpy, root, -1, -1, 1, 1, 0, 0, 0);
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    const Atom selection = XInternAtom(dpy, name.c_str(), False);
    XSetSelectionOwner(dpy, selection, owner, CurrentTime);
    if (XGetSelectionOwner(dpy, selection) != owner) {
        std::fprintf(stderr, "x11_probe: another tray owns %s\n", name.c_str());
        return 2;
    }
    XEvent ev{};
    ev.xclient.type = ClientMessage;
    ev.xclient.window = root;
    ev.xclient.message_type = XInternAtom(dpy, "MANAGER", False);
    ev.xclient.format = 32;
    ev.xclient.data.l[0] = CurrentTime;
    ev.xclient.data.l[1] = static_cast<long>(selection);
    ev.xclient.data.l[2] = static_cast<long>(owner);
    XSendEvent(dpy, root, False, StructureNotifyMask, &ev);
    XSync(dpy, False);
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        XNextEvent(dpy, &ev); // dock requests are read and ignored
}

std::vector<Window> mainWindows(Display *dpy, long pid, bool mappedOnly) {
    std::vector<Window> out;
    Window rootRet = 0, parent = 0, *children = nullptr;
    unsigned int n = 0;
    if (!XQueryTree(dpy, DefaultRootWindow(dpy), &rootRet, &parent, &children, &n)) return out;
    for (unsigned int i = 0; i < n; ++i) {
        XWindowAttributes a{};
        if (!XGetWindowAttributes(dpy, children[i], &a)) continue;
        if (a.override_redirect || a.width < 200) continue;
        if (mappedOnly && a.map_state != IsViewable) continue;
        if (windowPid(dpy, children[i]) == pid) out.push_back(children[i]);
    }
    if (children) XFree(children);
    return out;
}

int closeWindows(Display *dpy, long pid) {
    const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    const Atom del = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    int sent = 0;
    for (Window w : mainWindows(dpy, pid, true)) {
        XEvent ev{};
        ev.xclient.type = ClientMessage;
        ev.xclient.window = w;
        ev.xclient.message_type = protocols;
        ev.xclient.format = 32;
        ev.xclient.data.l[0] = static_cast<long>(del);
        ev.xclient.data.l[1] = CurrentTime;
        XSendEvent(dpy, w, False, NoEventMask, &ev);
        ++sent;
    }
    XSync(dpy, False);
    std::printf("%d\n", sent);
    return sent > 0 ? 0 : 1;
}

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: x11_probe frame [--grab F] | tray | close PID | mapped PID\n");
        return 2;
    }
    Display *dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "x11_probe: cannot open the display\n");
        return 2;
    }
    XSetErrorHandler(ignoreErrors);
    const std::string mode = argv[1];
    if (mode == "frame")
        return frame(dpy, argc > 3 && std::strcmp(argv[2], "--grab") == 0 ? argv[3] : nullptr);
    if (mode == "tray") return tray(dpy);
    if (mode == "close" && argc > 2) return closeWindows(dpy, std::atol(argv[2]));
    if (mode == "mapped" && argc > 2) {
        std::printf("%zu\n", mainWindows(dpy, std::atol(argv[2]), true).size());
        return 0;
    }
    std::fprintf(stderr, "x11_probe: unknown mode %s\n", mode.c_str());
    return 2;
}
