/*
 * Opens a plain X11 window for a test and reads single pixels back from the server. open sets the
 * display and window that the other methods use; the display is kept as void* and cast back here.
 */
#include "XTestWindow.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

bool XTestWindow::open(int width, int height)
{
    ::Display* x = XOpenDisplay(nullptr);
    if (!x)
        return false;
    display = x;
    window = XCreateSimpleWindow(x, DefaultRootWindow(x), 0, 0, static_cast<unsigned>(width),
                                 static_cast<unsigned>(height), 0, 0, 0);
    XMapWindow(x, window);
    // Waits until the server has handled the requests so far, the mapping included.
    XSync(x, False);
    return true;
}

void XTestWindow::sync()
{
    if (display)
        XSync(static_cast<::Display*>(display), False);
}

long XTestWindow::pixel(int px, int py)
{
    auto* x = static_cast<::Display*>(display);
    XImage* img = XGetImage(x, window, px, py, 1, 1, AllPlanes, ZPixmap);
    if (!img)
        return -1;
    const long v = static_cast<long>(XGetPixel(img, 0, 0) & 0xFFFFFF);
    XDestroyImage(img);
    return v;
}

void XTestWindow::close()
{
    if (!display)
        return;
    auto* x = static_cast<::Display*>(display);
    XDestroyWindow(x, window);
    XCloseDisplay(x);
    display = nullptr;
}
