// The reference for velk's desktop figures: the smallest FLTK program that
// shows one window (same library, same display).
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Window.H>

int main()
{
    Fl_Window win(300, 200, "minimal");
    Fl_Box box(20, 20, 260, 160, "Hello");
    win.end();
    win.show();
    return Fl::run();
}
